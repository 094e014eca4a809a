#include "pipeline/image_processor.h"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace tessavo::pipeline {

cv::Mat decode_photo(const Bytes& file_bytes) {
    if (file_bytes.empty()) return {};
    return cv::imdecode(file_bytes, cv::IMREAD_COLOR);
}

ProcessedImage process_card_image(const Bytes&, const std::optional<Corners>&) {
    throw std::runtime_error("not built yet");
}

}  // namespace tessavo::pipeline
