#pragma once

// The value types every layer above shares: a document's corners and a file's bytes.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tessavo::core {

// Four corners in pixels of a stated image. After order_points: top-left, top-right,
// bottom-right, bottom-left.
using Corners = std::array<cv::Point2f, 4>;
using CornersD = std::array<cv::Point2d, 4>;
using Bytes = std::vector<std::uint8_t>;

}  // namespace tessavo::core
