#pragma once

// Closing and opening by large squares in time that does not grow with the square's side.

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

// The same image, pixel for pixel, as cv::morphologyEx(src, dst, op, a ksize x ksize rectangle,
// centred anchor, iterations) with OpenCV's default border (pixels outside the image take no part)
// gives, for a CV_8UC1 `src`, `op` MORPH_CLOSE or MORPH_OPEN and an odd `ksize`. Each pass is a
// running maximum or minimum along rows and then columns (van Herk / Gil-Werman).
cv::Mat morph_rect(const cv::Mat& src, int op, int ksize, int iterations = 1);

}  // namespace tessavo::pipeline
