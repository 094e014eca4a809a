#pragma once

// The black-and-white edge mask that the searches on the learned edge map start from.

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

// Edge strengths (CV_32FC1, 0..1) x 255 in 32-bit floats, saturated to 0..255 and truncated to
// 8 bits. Values outside 0..1 are saturated rather than wrapped; NaN becomes 0.
cv::Mat edge_map_to_u8(const cv::Mat& edge_map);

// edge_map_to_u8 thresholded by Otsu's method: 255 on edges, 0 elsewhere.
cv::Mat otsu_edge_binary(const cv::Mat& edge_map);

}  // namespace tessavo::pipeline
