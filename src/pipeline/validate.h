#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The one gate for a candidate quadrilateral: ordered, sides of at least 20 px, an aspect in the
// card's band, clipped into the image; or none.
std::optional<Corners> _validate_idcard_corners(const Corners& corners, const cv::Mat& image_bgr);

}  // namespace tessavo::pipeline
