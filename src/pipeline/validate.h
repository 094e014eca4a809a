#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// Lower and upper end of the accepted aspect band (long extent over short), both included.
constexpr double ID_RATIO = CARD_RATIO;
constexpr double kMinCardAspect = ID_RATIO * 0.7;  // 1.1096296296296295
constexpr double kMaxCardAspect = ID_RATIO * 1.3;  // 2.0607407407407408

// The one gate for a candidate quadrilateral: ordered, sides of at least 20 px, an aspect in the
// card's band, clipped into the image; or none. An upright (portrait) quadrilateral is kept on
// the document's edges: ordered and clipped, not turned.
std::optional<Corners> _validate_idcard_corners(const Corners& corners, const cv::Mat& image_bgr);

// The same gate for a point list of any length: none unless it holds exactly four points.
std::optional<Corners> _validate_idcard_corners(const std::vector<cv::Point2f>& corners,
                                                const cv::Mat& image_bgr);

// The four points turned a quarter about their centroid, in input order. "cw" maps a point right
// of the centroid to one above it (image coordinates, y down); any other text turns the other way.
Corners _rotate_corners_90(const Corners& corners, const std::string& direction = "cw");

}  // namespace tessavo::pipeline
