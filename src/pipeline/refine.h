#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// Detector corners whose sides are poorly supported by Canny edges moved onto the borders of the
// learned edge map; none when nothing needed or could be refined.
std::optional<Corners> _refine_corners_by_pidinet(const Corners& corners, const cv::Mat& image_bgr,
                                                  int window = 35, double min_edge_score = 0.18);

}  // namespace tessavo::pipeline
