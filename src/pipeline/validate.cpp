#include "pipeline/validate.h"

namespace tessavo::pipeline {

std::optional<Corners> _validate_idcard_corners(const Corners&, const cv::Mat&) {
    return std::nullopt;  // not built yet
}

}  // namespace tessavo::pipeline
