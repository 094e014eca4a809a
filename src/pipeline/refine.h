#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// Detector corners whose sides are poorly supported by Canny edges moved onto the borders of the
// learned edge map; none when nothing needed or could be refined.
std::optional<Corners> _refine_corners_by_pidinet(const Corners& corners, const cv::Mat& image_bgr,
                                                  int window = 35, double min_edge_score = 0.18);

// The strongest edge-map pixel along the normal of the side p1 -> p2 (within +-window) at 25, 50
// and 75 % of the side, as whole-pixel points in that order; none when the side is shorter than
// 1 px, a sample finds no value of at least min_edge_score, or the middle point lies more than
// 5 px off the line through the outer two. Writes the debug log. `edge_map` is CV_32FC1.
std::optional<std::array<cv::Point2f, 3>> _sample_edge_and_search(const cv::Point2f& p1,
                                                                  const cv::Point2f& p2,
                                                                  const cv::Mat& edge_map,
                                                                  int window = 35,
                                                                  double min_edge_score = 0.18);

// The intersection of two fitLine results (vx, vy, x0, y0); none when the lines are nearly
// parallel (|sin| < 1e-6).
std::optional<cv::Point2f> _line_intersection(const cv::Vec4f& line1, const cv::Vec4f& line2);

}  // namespace tessavo::pipeline
