#include "pipeline/refine.h"

namespace tessavo::pipeline {

std::optional<Corners> _refine_corners_by_pidinet(const Corners&, const cv::Mat&, int, double) {
    return std::nullopt;  // not built yet
}

}  // namespace tessavo::pipeline
