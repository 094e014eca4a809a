#pragma once

// Quarter turn of a portrait ID-card photo to landscape.

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

// A landscape or square image comes back as the same object. A portrait one comes back turned by
// 90 degrees: counter-clockwise when its most card-shaped bright textured region has its long side
// more than 45 degrees off the horizontal, clockwise otherwise (also when nothing card-shaped is
// found).
cv::Mat _auto_rotate_for_card(const cv::Mat& image_bgr);

}  // namespace tessavo::pipeline
