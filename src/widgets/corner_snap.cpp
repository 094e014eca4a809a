/*
 * Moves a quadrilateral's sides onto strong brightness changes in a grey image and intersects them
 * to get new corners. Side i runs from corner i to corner i + 1, wrapping after 3. For each side,
 * three sample points search across it for the sharpest change and must lie nearly in line. The
 * full snap needs all four sides; the variant for a dragged corner tries the two sides that meet
 * there and is content with one.
 */
#include "widgets/corner_snap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessavo::widgets {

namespace {

constexpr double kSampleFractions[] = {0.25, 0.5, 0.75};
constexpr int kBorderMarginPx = 2;
constexpr int kMinEdgeStrength = 10;
constexpr double kStraightnessLimitPx = 5.0;
constexpr double kMinLengthPx = 1.0;
constexpr double kParallelLimit = 0.001;

// Nearest integer, halves to even (the default rounding mode).
int rnd(double v) { return static_cast<int>(std::nearbyint(v)); }

// Intersection of side i with side i + 1, clamped to [0, W] x [0, H]; none when parallel.
std::optional<SnapCorners> corners_from_side_lines(const std::array<SnapLine, 4>& lines, int w,
                                                   int h) {
    SnapCorners out;
    for (int i = 0; i < 4; ++i) {
        auto p = _line_intersect(lines[i], lines[(i + 1) % 4]);
        if (!p) return std::nullopt;
        out[i] = {std::max(0.0, std::min(static_cast<double>(w), p->x)),
                  std::max(0.0, std::min(static_cast<double>(h), p->y))};
    }
    return out;
}

}  // namespace

std::optional<SnapLine> _snap_edge_along(const cv::Mat& gray, int w, int h, const SnapPoint& c1,
                                         const SnapPoint& c2, int max_search) {
    const double ex = c2.x - c1.x;
    const double ey = c2.y - c1.y;
    const double e_len = std::sqrt(ex * ex + ey * ey);
    if (e_len < kMinLengthPx) return std::nullopt;
    const double ux = ex / e_len;
    const double uy = ey / e_len;
    // The side's direction turned by 90 degrees. For a side from (0, 0) to (100, 0) it is (0, 1),
    // so the search runs up and down.
    const double nx = -uy;
    const double ny = ux;

    cv::Point2d q[3];
    for (int s = 0; s < 3; ++s) {
        const double f = kSampleFractions[s];
        const double sx = c1.x + f * ex;
        const double sy = c1.y + f * ey;
        int best = -1;
        cv::Point2d best_pt(sx, sy);
        for (int d = -max_search; d <= max_search; ++d) {
            const int x = rnd(sx + nx * d);
            const int y = rnd(sy + ny * d);
            // The brightness reads below go one rounded pixel to either side without a bounds
            // check; this margin keeps them inside the image.
            if (x < kBorderMarginPx || x >= w - kBorderMarginPx || y < kBorderMarginPx ||
                y >= h - kBorderMarginPx)
                continue;
            const int xm = rnd(x - nx), ym = rnd(y - ny);
            const int xp = rnd(x + nx), yp = rnd(y + ny);
            const int g = std::abs(static_cast<int>(gray.at<std::uint8_t>(yp, xp)) -
                                   static_cast<int>(gray.at<std::uint8_t>(ym, xm)));
            if (g > best) {
                best = g;
                best_pt = {static_cast<double>(x), static_cast<double>(y)};
            }
        }
        // One weak sample rejects the whole side. best is still -1 when every position fell into
        // the margin, so that case ends here too.
        if (best < kMinEdgeStrength) return std::nullopt;
        q[s] = best_pt;
    }

    const double vx = q[2].x - q[0].x;
    const double vy = q[2].y - q[0].y;
    const double v_len = std::sqrt(vx * vx + vy * vy);
    if (v_len < kMinLengthPx) return std::nullopt;
    const double wx = q[1].x - q[0].x;
    const double wy = q[1].y - q[0].y;
    // Distance of the middle point from the line through the outer two. With (0, 0), (30, 6) and
    // (60, 0) it is 360 / 60 = 6, over the limit of 5, so the side is rejected.
    if (std::abs(vx * wy - vy * wx) / v_len > kStraightnessLimitPx) return std::nullopt;
    return _line_from_points(q[0], q[2]);
}

// Gives a, b, c of a*x + b*y + c = 0, not normalised. (0, 2) and (10, 2) give 0, -10, 20, which is
// y = 2.
SnapLine _line_from_points(const SnapPoint& p1, const SnapPoint& p2) {
    return {p2.y - p1.y, p1.x - p2.x, p2.x * p1.y - p1.x * p2.y};
}

// Cramer's rule. Two equal points make a line of zeros, whose determinant is 0, so that case
// returns none like parallel lines.
std::optional<SnapPoint> _line_intersect(const SnapLine& l1, const SnapLine& l2) {
    const double det = l1[0] * l2[1] - l2[0] * l1[1];
    if (std::abs(det) < kParallelLimit) return std::nullopt;
    return SnapPoint((l1[1] * l2[2] - l2[1] * l1[2]) / det, (l2[0] * l1[2] - l1[0] * l2[2]) / det);
}

std::optional<SnapCorners> snap_corners_to_edges(const cv::Mat& gray, const SnapCorners& corners,
                                                 int max_search) {
    // The pixel reads assume one 8-bit channel; any other layout would be misread.
    if (gray.type() != CV_8UC1) return std::nullopt;
    const int h = gray.rows;
    const int w = gray.cols;
    std::array<SnapLine, 4> lines;
    for (int i = 0; i < 4; ++i) {
        auto line = _snap_edge_along(gray, w, h, corners[i], corners[(i + 1) % 4], max_search);
        if (!line) return std::nullopt;
        lines[i] = *line;
    }
    return corners_from_side_lines(lines, w, h);
}

std::optional<SnapCorners> snap_corners_for_dragged(const cv::Mat& gray,
                                                    const SnapCorners& corners, int corner_idx,
                                                    int max_search) {
    if (gray.type() != CV_8UC1) return std::nullopt;
    const int h = gray.rows;
    const int w = gray.cols;
    if (corner_idx < 0 || corner_idx > 3 || gray.type() != CV_8UC1) return std::nullopt;
    const int k = corner_idx;
    // Adding 3 steps back by one without a negative remainder: corner 0 gives 3.
    const int prev = (k + 3) % 4;
    const int next = (k + 1) % 4;
    auto prev_line = _snap_edge_along(gray, w, h, corners[prev], corners[k], max_search);
    auto k_line = _snap_edge_along(gray, w, h, corners[k], corners[next], max_search);
    if (!prev_line && !k_line) return std::nullopt;

    std::array<SnapLine, 4> lines;
    // Every side starts as the line through its given corners, so a side that found no edge keeps
    // its place; the snapped lines then replace theirs.
    for (int i = 0; i < 4; ++i) lines[i] = _line_from_points(corners[i], corners[(i + 1) % 4]);
    if (k_line) lines[k] = *k_line;
    if (prev_line) lines[prev] = *prev_line;
    return corners_from_side_lines(lines, w, h);
}

}  // namespace tessavo::widgets
