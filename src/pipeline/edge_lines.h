#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/contours.h"
#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The corners of an outline as the meeting points of Huber lines fitted to the hull points
// nearest each side of its minimum-area rectangle, ordered TL, TR, BR, BL, in the outline's own
// pixels and unclipped. None when the hull has fewer than 8 points, a side gets fewer than 3, or
// two neighbouring lines are parallel. OpenCV errors (an empty outline) reach the caller.
std::optional<Corners> _find_corners_via_edge_lines(const Contour& contour);

}  // namespace tessavo::pipeline
