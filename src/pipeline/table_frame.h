#pragma once

// The register page found as the ruled-off region around the photo's centre on the learned edge
// map, widened from the table out to the paper's edges.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// An upright rectangle TL, TR, BR, BL in photo pixels (right and bottom may equal the photo's
// width and height; not clipped), searched at 960 px and then at 1280 px; none when the edge
// network is unavailable or neither pass finds a page-shaped table. Catches nothing.
std::optional<Corners> _detect_household_by_table_border(const cv::Mat& image_bgr);

// One pass on the working image `img_s`, which is the photo scaled by `scale`; corners in photo
// pixels, or none.
std::optional<Corners> _detect_household_table_at_scale(const cv::Mat& img_s, double scale);

// "[[x, y], [x, y], [x, y], [x, y]]" with each coordinate in its shortest round-trip form, as the
// debug log writes corners.
std::string format_corner_list(const Corners& corners);

}  // namespace tessavo::pipeline
