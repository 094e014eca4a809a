/*
 * Small image steps around an edge map: shrinking the photo beforehand, turning edge strengths
 * into a 0/255 mask, clearing its border, closing its gaps and finding the area around the centre.
 * The functions keep no state and leave their inputs unchanged, except clear_frame, which writes
 * into its argument.
 */
#include "pipeline/edge_binary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

namespace {
constexpr int kFillValue = 128;
}  // namespace

cv::Mat edge_map_to_u8(const cv::Mat& edge_map) {
    CV_Assert(edge_map.type() == CV_32FC1);
    cv::Mat out(edge_map.size(), CV_8UC1);
    for (int r = 0; r < edge_map.rows; ++r) {
        const float* src = edge_map.ptr<float>(r);
        std::uint8_t* dst = out.ptr<std::uint8_t>(r);
        for (int c = 0; c < edge_map.cols; ++c) {
            // A strength of 0.5 becomes 127.5 and is stored as 127.
            const float v = src[c] * 255.0f;
            // !(v > 0) also catches NaN.
            dst[c] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

cv::Mat otsu_edge_binary(const cv::Mat& edge_map) {
    cv::Mat binary;
    // With THRESH_OTSU the given threshold of 0 is ignored and computed from the histogram, which
    // needs the 8-bit map.
    cv::threshold(edge_map_to_u8(edge_map), binary, 0, 255, cv::THRESH_BINARY + cv::THRESH_OTSU);
    return binary;
}

WorkingImage reduce_to_side(const cv::Mat& image_bgr, int max_side_px) {
    const int h = image_bgr.rows, w = image_bgr.cols;
    WorkingImage out{image_bgr, 1.0};
    if (std::max(h, w) > max_side_px) {
        out.scale = static_cast<double>(max_side_px) / std::max(h, w);
        cv::resize(image_bgr, out.image,
                   cv::Size(static_cast<int>(w * out.scale), static_cast<int>(h * out.scale)));
    }
    return out;
}

void clear_frame(cv::Mat& binary, int frame_px) {
    // Limits the frame to the image, so that a small mask is cleared whole instead of giving an
    // invalid range.
    const int fy = std::min(frame_px, binary.rows), fx = std::min(frame_px, binary.cols);
    binary.rowRange(0, fy).setTo(0);
    binary.rowRange(binary.rows - fy, binary.rows).setTo(0);
    binary.colRange(0, fx).setTo(0);
    binary.colRange(binary.cols - fx, binary.cols).setTo(0);
}

cv::Mat close_with_bars(const cv::Mat& binary, int close_k) {
    cv::Mat closed;
    // With close_k 5 the bar is 15 pixels long and bridges gaps of up to 14 in a row. The vertical
    // pass then works on the rows already joined.
    cv::morphologyEx(binary, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3 * close_k, 1)));
    cv::morphologyEx(closed, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3 * close_k)));
    return closed;
}

cv::Mat centre_region(const cv::Mat& closed) {
    const int h = closed.rows, w = closed.cols;
    cv::Mat inv;
    cv::bitwise_not(closed, inv);
    // floodFill requires a mask one pixel larger on each side.
    cv::Mat mask = cv::Mat::zeros(h + 2, w + 2, CV_8UC1);
    // Zero tolerances keep the fill to pixels equal to the seed. The fill value is neither 0 nor
    // 255, so the comparison below picks out the filled pixels alone.
    cv::floodFill(inv, mask, cv::Point(w / 2, h / 2), cv::Scalar(kFillValue), nullptr,
                  cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), 4);
    cv::Mat inner;
    cv::compare(inv, cv::Scalar(kFillValue), inner, cv::CMP_EQ);
    return inner;
}

}  // namespace tessavo::pipeline
