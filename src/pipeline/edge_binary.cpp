#include "pipeline/edge_binary.h"

#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

cv::Mat edge_map_to_u8(const cv::Mat& edge_map) {
    CV_Assert(edge_map.type() == CV_32FC1);
    cv::Mat out(edge_map.size(), CV_8UC1);
    for (int r = 0; r < edge_map.rows; ++r) {
        const float* src = edge_map.ptr<float>(r);
        std::uint8_t* dst = out.ptr<std::uint8_t>(r);
        for (int c = 0; c < edge_map.cols; ++c) {
            const float v = src[c] * 255.0f;
            // !(v > 0) also catches NaN.
            dst[c] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

cv::Mat otsu_edge_binary(const cv::Mat& edge_map) {
    cv::Mat binary;
    cv::threshold(edge_map_to_u8(edge_map), binary, 0, 255, cv::THRESH_BINARY + cv::THRESH_OTSU);
    return binary;
}

}  // namespace tessavo::pipeline
