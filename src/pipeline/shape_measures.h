#pragma once

// Small measures that the card searches take of outlines, in the precision the searches use.

#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/contours.h"
#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// Euclidean distance of two points, in 32-bit floats.
float point_distance(const cv::Point2f& a, const cv::Point2f& b);

// `k`, or `k` + 1 when it is even: the side of a morphology element with a centre.
int odd_side(int k);

// The outer contours of a binary image (RETR_EXTERNAL, CHAIN_APPROX_SIMPLE), in the order
// findContours gives them.
std::vector<Contour> find_outer_contours(const cv::Mat& binary);

// The minimum-area rectangle of `points`: its vertices in boxPoints order (consecutive vertices
// adjacent) and the longer and shorter of the sides box[0]-box[1] and box[1]-box[2].
struct MinAreaBox {
    Corners box;
    float long_side = 0;
    float short_side = 0;
};
MinAreaBox min_area_box(const Contour& points);

}  // namespace tessavo::pipeline
