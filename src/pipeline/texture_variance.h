#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The grey level's variance over a 15 x 15 window (box means, OpenCV's default border), negative
// values set to 0, over its largest value + 1e-8, x 255, truncated to CV_8UC1. Computed in 32-bit
// floats, in row stripes on several threads with the same result as one pass.
cv::Mat local_variance_u8(const cv::Mat& image_bgr);

// The card as the most card-shaped region of low local grey-level variance (15 x 15 window) in
// the full-resolution photo, its corners validated (ordered, checked, clipped); none when no
// region passes or the winner fails validation. OpenCV errors reach the caller.
std::optional<Corners> _detect_by_texture_variance(const cv::Mat& image_bgr, double card_ratio = 1.585185185185185);

}  // namespace tessavo::pipeline
