#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The card found from the learned edge map, first on a working copy of at most 640 px on its
// longer side, then 960, then by the texture-variance search; in photo pixels. None at once when
// the edge network cannot be had. Catches nothing: an error at any step ends the whole search.
// Corners held in double precision carry both the inner-region search's double result and the
// 32-bit results of the other searches exactly.
std::optional<CornersD> _detect_card_by_learned_edges(const cv::Mat& image_bgr,
                                                      double card_ratio = 1.585185185185185);

// One working size: the photo reduced to `max_dim` on its longer side (when larger), its edge map,
// then _find_card_in_edge_map. Corners in photo pixels, or none.
std::optional<CornersD> _detect_at_scale(const cv::Mat& image_bgr, double card_ratio, int max_dim);

// The card in the edge map (CV_32FC1) of a working image `scale` times the photo's size: the
// inner-region search on the Otsu-thresholded map with its 2 px frame cleared, else the best
// scored outer contour of that map and of its dilation. Corners in photo pixels, or none.
std::optional<CornersD> _find_card_in_edge_map(const cv::Mat& edge_map, double card_ratio, double scale);

}  // namespace tessavo::pipeline
