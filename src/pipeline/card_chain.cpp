#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

std::optional<Corners> detect_id_card_contour(const cv::Mat&) {
    return std::nullopt;  // not built yet
}

}  // namespace tessavo::pipeline
