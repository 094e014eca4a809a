#include "pipeline/image_processor.h"

#include <stdexcept>

namespace tessavo::pipeline {

void save_image_with_dpi(const cv::Mat&, const std::string&, int, double) {
    throw std::runtime_error("not built yet");
}

}  // namespace tessavo::pipeline
