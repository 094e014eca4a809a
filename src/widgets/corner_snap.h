#pragma once

// Moves a quadrilateral's corners onto the strongest grey-level edges near its sides. Works in
// pixels of the grey image given; reads it only at the probed pixels.

#include <array>
#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::widgets {

using SnapPoint = cv::Point2d;
using SnapCorners = tessavo::pipeline::CornersD;  // four points in cyclic order
using SnapLine = std::array<double, 3>;           // a*x + b*y + c = 0, not normalised

constexpr int SNAP_MAX_SEARCH_PX = 15;

// All four corners snapped, or none when a side has no edge or two side lines are parallel.
// Element i is where side i meets side i+1, so the list runs one place ahead of the input.
std::optional<SnapCorners> snap_corners_to_edges(const cv::Mat& gray, const SnapCorners& corners,
                                                 int max_search = SNAP_MAX_SEARCH_PX);

// Re-snaps the two sides that meet at `corner_idx`; a side without an edge keeps the line through
// its current corners. None when neither side has an edge or an intersection is missing. The
// result runs one place ahead of the input (the dragged corner is element (idx + 3) % 4).
std::optional<SnapCorners> snap_corners_for_dragged(const cv::Mat& gray,
                                                    const SnapCorners& corners, int corner_idx,
                                                    int max_search = SNAP_MAX_SEARCH_PX);

// The line through the strongest edge along the side c1 -> c2, or none.
std::optional<SnapLine> _snap_edge_along(const cv::Mat& gray, int w, int h, const SnapPoint& c1,
                                         const SnapPoint& c2, int max_search = SNAP_MAX_SEARCH_PX);

// The line through two points: (y2 - y1, x1 - x2, x2*y1 - x1*y2).
SnapLine _line_from_points(const SnapPoint& p1, const SnapPoint& p2);

// Where two lines meet, or none when |det| < 0.001.
std::optional<SnapPoint> _line_intersect(const SnapLine& l1, const SnapLine& l2);

}  // namespace tessavo::widgets
