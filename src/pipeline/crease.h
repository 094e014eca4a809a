#pragma once

// The binding's fold near the top side of a register page.

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The photo row of the topmost strong horizontal fold in the band from 15 % of the page height
// above the page's top side to 20 % below it, or none (band too small, no strong row, or the paper
// looks the same above and below it). `pts` are TL, TR, BR, BL and are not reordered.
std::optional<int> _find_binding_crease(const cv::Mat& image_bgr, const Corners& pts);

}  // namespace tessavo::pipeline
