/*
 * Estimates the four corners of a roughly four-sided outline by extending its sides until they
 * meet, so a rounded or clipped corner can still be located beyond the outline itself. The hull's
 * points are shared out among the sides of a bounding box, and each group then yields its own
 * line.
 */
#include "pipeline/edge_lines.h"

#include <array>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

namespace {

constexpr std::size_t kMinHullPoints = 8;
constexpr std::size_t kMinSidePoints = 3;
constexpr float kEps = 1e-8f;

// Side i runs from box corner kEdgeStarts[i] to kEdgeEnds[i]: top, right, bottom, left.
constexpr int kEdgeStarts[4] = {0, 1, 2, 3};
constexpr int kEdgeEnds[4] = {1, 2, 3, 0};
// Corner k meets the lines of sides kPairs[k]: top x left, top x right, bottom x right, bottom x left.
constexpr int kPairs[4][2] = {{0, 3}, {0, 1}, {2, 1}, {2, 3}};

// Measures to the segment, not its endless line: for the side (0,0) to (10,0) and the point
// (13,4), t = 1.3 is clamped to 1 and the distance is 5. kEps keeps the division finite when both
// ends coincide.
float distance_to_side(const cv::Point2f& pt, const cv::Point2f& e1, const cv::Point2f& e2) {
    const cv::Point2f v = e2 - e1;
    const cv::Point2f w = pt - e1;
    const float vv = v.x * (v.x + kEps) + v.y * (v.y + kEps);
    float t = (w.x * v.x + w.y * v.y) / (vv + kEps);
    t = std::min(std::max(t, 0.0f), 1.0f);
    const cv::Point2f d = pt - (e1 + t * v);
    return std::sqrt(d.x * d.x + d.y * d.y);
}

}  // namespace

std::optional<Corners> _find_corners_via_edge_lines(const Contour& contour) {
    Contour hull;
    cv::convexHull(contour, hull);
    std::vector<cv::Point2f> hull_pts(hull.begin(), hull.end());
    if (hull_pts.size() < kMinHullPoints) return std::nullopt;

    Corners box;
    cv::minAreaRect(hull_pts).points(box.data());
    // The side and corner tables index this order, so it must be settled before grouping.
    const Corners box_ordered = order_points(box);

    std::array<std::vector<cv::Point2f>, 4> groups;
    for (const cv::Point2f& pt : hull_pts) {
        float best_dist = std::numeric_limits<float>::infinity();
        int best_side = 0;
        for (int i = 0; i < 4; ++i) {
            const float dist = distance_to_side(pt, box_ordered[kEdgeStarts[i]], box_ordered[kEdgeEnds[i]]);
            if (dist < best_dist) {  // strict: a tie goes to the lower-numbered side
                best_dist = dist;
                best_side = i;
            }
        }
        groups[best_side].push_back(pt);
    }

    std::array<cv::Vec4f, 4> lines;
    for (int i = 0; i < 4; ++i) {
        // Each point joins one group only, so passing here takes at least 12 hull points.
        if (groups[i].size() < kMinSidePoints) return std::nullopt;
        cv::fitLine(groups[i], lines[i], cv::DIST_HUBER, 0, 0.01, 0.01);
    }

    Corners corners;
    for (int k = 0; k < 4; ++k) {
        const cv::Vec4f& l1 = lines[kPairs[k][0]];
        const cv::Vec4f& l2 = lines[kPairs[k][1]];
        const float vx1 = l1[0], vy1 = l1[1], x1 = l1[2], y1 = l1[3];
        const float vx2 = l2[0], vy2 = l2[1], x2 = l2[2], y2 = l2[3];
        const float det = vx1 * vy2 - vy1 * vx2;
        // Both directions are unit vectors, so det is the sine of the angle between the lines.
        if (static_cast<double>(std::abs(det)) < 1e-8) return std::nullopt;
        // Lines through (2,0) along (1,0) and through (5,3) along (0,1) give det = 1, t1 = 3 and
        // the corner (5,0).
        const float t1 = ((x2 - x1) * vy2 - (y2 - y1) * vx2) / det;
        corners[k] = cv::Point2f(x1 + t1 * vx1, y1 + t1 * vy1);
    }
    return order_points(corners);
}

}  // namespace tessavo::pipeline
