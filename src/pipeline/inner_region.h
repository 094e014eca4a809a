#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The card as the region that the closed edges fence in around the centre of `edge_binary`
// (CV_8UC1, 0/255, sh x sw), in photo pixels (working pixels / scale). Pass 0 closes with a
// horizontal and a vertical bar, pass 1 (only when pass 0 finds nothing) with a square. None when
// no region has the card's aspect (within 20 %) and size. The corners are the box's own (TL, TR,
// BR, BL) for a region wider and taller than 75 % of the image, else the vertices of the
// minimum-area rectangle of the edges inside the padded box, unclipped.
std::optional<CornersD> _detect_inner_region(const cv::Mat& edge_binary, int sh, int sw, double card_ratio,
                                             double scale);

// One pass of the search; `sx` maps working pixels to photo pixels, `scale` is not read.
std::optional<CornersD> _inner_region_pass(const cv::Mat& edge_binary, int sh, int sw, double card_ratio,
                                           double scale, double sx, int pass_idx);

}  // namespace tessavo::pipeline
