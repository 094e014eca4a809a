#include "pipeline/image_processor.h"

#include <stdexcept>

namespace tessavo::pipeline {

std::optional<Corners> detect_household_page(const cv::Mat&) {
    return std::nullopt;  // not built yet
}

ProcessedImage process_household_page(const Bytes&, const std::optional<Corners>&) {
    throw std::runtime_error("household pages are not supported yet");
}

}  // namespace tessavo::pipeline
