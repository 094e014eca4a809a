#pragma once

// The register page found from the frame of its printed table on the learned edge map.

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The page's corners (TL, TR, BR, BL, inside the photo): the most table-shaped convex region of
// the edge map at 640 px, pushed out 50 px above and below and 30 px left and right, clipped.
// None when the edge network is unavailable, no region passes, or the result is not page-shaped.
std::optional<Corners> _refine_page_by_color(const cv::Mat& image_bgr);

}  // namespace tessavo::pipeline
