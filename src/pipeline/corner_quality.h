#pragma once

// How well the sides of a quadrilateral lie on Canny edges of the photo.

#include <array>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

struct CornerQuality {
    double score = 0.0;  // share of the 16 side samples that hit an edge; 0.0 on every early return
    // Present only when every side was sampled: hit share per side (top, right, bottom, left),
    // rounded to 3 decimals, and "hits/samples".
    std::optional<std::array<double, 4>> edge_scores;
    std::optional<std::string> hits;
    std::string reason;  // "ok", the hit-rate message, a degenerate-side message or "异常: ..."
};

// Samples 4 points on each side of the ordered quadrilateral and counts those with a Canny edge
// pixel within 2 px. Errors are caught, logged to the debug log and reported in `reason`.
CornerQuality _evaluate_corner_quality(const Corners& corners, const cv::Mat& image_bgr,
                                       double min_score = 0.5);

}  // namespace tessavo::pipeline
