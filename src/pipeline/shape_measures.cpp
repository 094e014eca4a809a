/*
 * Stateless helpers over OpenCV outlines, where the box measure takes its side lengths from the
 * same 32-bit distance function that callers use.
 */
#include "pipeline/shape_measures.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

float point_distance(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// 4 becomes 5, 5 stays 5 and 0 becomes 1.
int odd_side(int k) { return k % 2 == 0 ? k + 1 : k; }

std::vector<Contour> find_outer_contours(const cv::Mat& binary) {
    std::vector<Contour> contours;
    cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

MinAreaBox min_area_box(const Contour& points) {
    MinAreaBox out;
    // Writes four vertices through the pointer, so the box must hold four points.
    cv::minAreaRect(points).points(out.box.data());
    // Opposite sides are equal, so two adjacent ones give both lengths.
    const float side1 = point_distance(out.box[0], out.box[1]);
    const float side2 = point_distance(out.box[1], out.box[2]);
    out.long_side = std::max(side1, side2);
    out.short_side = std::min(side1, side2);
    return out;
}

}  // namespace tessavo::pipeline
