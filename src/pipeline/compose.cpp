#include "pipeline/image_processor.h"

#include <stdexcept>

namespace tessavo::pipeline {

cv::Mat create_a4_output(const cv::Mat&, const cv::Mat&, double, double) {
    throw std::runtime_error("not built yet");
}

cv::Mat create_a4_household(const cv::Mat&, const cv::Mat&, double, double) {
    throw std::runtime_error("not built yet");
}

}  // namespace tessavo::pipeline
