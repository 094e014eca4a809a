/*
 * Finds a page by way of the table printed on it. The photo is shrunk, the edge network's map is
 * binarized and dilated, and the convex hull around each outer contour is scored by how near its
 * rectangle comes to TABLE_RATIO and by its area. The best rectangle returns to photo pixels and
 * is ordered, then its sides are pushed outward along their normals. The widened shape is clamped
 * into the photo and is returned only when its aspect lies near HUKOU_RATIO.
 */
#include "pipeline/table_contour.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_binary.h"
#include "pipeline/edge_network.h"
#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {

constexpr int kMaxDimPx = 640;
constexpr double TABLE_RATIO = 1.61;
// These limits are shares of the working image, not percentages: at 640 x 480 a hull must cover
// 30720 to 261120 square pixels.
constexpr double kMinHullPct = 0.1;
constexpr double kMaxHullPct = 0.85;
constexpr double kMinShortSidePx = 20.0;
constexpr double kMaxTableDev = 0.15;
constexpr double kMinRectFill = 0.5;
constexpr double kFullSizeHullPct = 0.5;
constexpr float EXPAND_TOP = 50.0f;
constexpr float EXPAND_BOTTOM = 50.0f;
constexpr float EXPAND_LEFT = 30.0f;
constexpr float EXPAND_RIGHT = 30.0f;
constexpr double kMaxPageDev = 0.3;

cv::Point2f unit_or(cv::Point2f v, cv::Point2f fallback) {
    const float len = point_distance({0.0f, 0.0f}, v);
    return len > 0 ? cv::Point2f(v.x / len, v.y / len) : fallback;
}

// Perpendiculars of the sides' directions, turned to point away from the table.
cv::Point2f up_normal(cv::Point2f d) {  // top side; (-dy, dx), made to point up
    // For a level top side d = (1, 0), n starts as (0, 1), which points down in image coordinates,
    // so it is flipped to (0, -1).
    cv::Point2f n(-d.y, d.x);
    return n.y > 0 ? -n : n;
}
cv::Point2f down_normal(cv::Point2f d) {  // bottom side; (-dy, dx), made to point down
    cv::Point2f n(-d.y, d.x);
    return n.y < 0 ? -n : n;
}
cv::Point2f left_normal(cv::Point2f d) {  // left side; (dy, -dx), made to point left
    cv::Point2f n(d.y, -d.x);
    return n.x > 0 ? -n : n;
}
cv::Point2f right_normal(cv::Point2f d) {  // right side; (dy, -dx), made to point right
    cv::Point2f n(d.y, -d.x);
    return n.x < 0 ? -n : n;
}

}  // namespace

std::optional<Corners> _refine_page_by_color(const cv::Mat& image_bgr) {
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;
    // Only shrinks: 2560 x 1920 gets 0.25 and becomes 640 x 480.
    const double scale = std::max(h, w) > kMaxDimPx ? static_cast<double>(kMaxDimPx) / std::max(h, w) : 1.0;
    cv::Mat img_s = image_bgr;
    if (scale < 1.0) {
        cv::resize(image_bgr, img_s, cv::Size(static_cast<int>(w * scale), static_cast<int>(h * scale)));
    }
    const int sh = img_s.rows;
    const int sw = img_s.cols;

    if (!_ensure_pidinet()) return std::nullopt;
    const std::optional<cv::Mat> edge_map = _pidinet_edge_detect(img_s);
    if (!edge_map) return std::nullopt;  // only a session lost since the check above
    const cv::Mat edge_binary = otsu_edge_binary(*edge_map);

    // Thickening joins broken edge lines, so that a frame can come out as one contour. With a
    // shorter side of 480, 480 / 80 = 6 goes to odd_side; below 240 the floor of 3 applies.
    const int dk = odd_side(std::max(3, std::min(sh, sw) / 80));
    cv::Mat dilated;
    cv::dilate(edge_binary, dilated, cv::Mat::ones(dk, dk, CV_8U), cv::Point(-1, -1), 1);

    const std::vector<Contour> contours = find_outer_contours(dilated);
    const double img_area = static_cast<double>(sh) * sw;
    std::optional<Corners> best_table;
    double best_table_score = -1.0;
    for (const auto& cnt : contours) {
        Contour hull;
        cv::convexHull(cnt, hull);
        const double hull_area = cv::contourArea(hull);
        const double hull_pct = hull_area / img_area;
        if (hull_pct < kMinHullPct || hull_pct > kMaxHullPct) continue;
        const MinAreaBox rect = min_area_box(hull);
        Corners box = rect.box;
        const double rw = rect.long_side, rh = rect.short_side;
        // Also keeps the division below from meeting a zero short side.
        if (rh < kMinShortSidePx) continue;
        // Relative deviation: 300 x 200 has ratio 1.5 and deviates by about 0.068, which passes;
        // 400 x 200 deviates by about 0.242 and is dropped.
        const double dev = std::abs(rw / rh - TABLE_RATIO) / TABLE_RATIO;
        if (dev > kMaxTableDev) continue;
        const double rect_fill = rw * rh > 0 ? hull_area / (rw * rh) : 0.0;
        if (rect_fill < kMinRectFill) continue;
        // Size counts in full from half the image on: a dev of 0.068 and a hull share of 0.25 give
        // 0.932 * 0.7 + 0.5 * 0.3, about 0.80.
        const double score = (1.0 - dev) * 0.7 + std::min(hull_pct / kFullSizeHullPct, 1.0) * 0.3;
        if (score > best_table_score) {
            best_table_score = score;
            // The margins added later are in photo pixels, so the box has to leave the working
            // scale first.
            if (scale != 1.0) {
                const float s = static_cast<float>(scale);
                for (auto& p : box) p = cv::Point2f(p.x / s, p.y / s);
            }
            best_table = box;
        }
    }
    if (!best_table) return std::nullopt;

    const Corners t = order_points(*best_table);
    const cv::Point2f tl = t[0], tr = t[1], br = t[2], bl = t[3];
    const cv::Point2f n_top = up_normal(unit_or(tr - tl, {1.0f, 0.0f}));
    const cv::Point2f n_bottom = down_normal(unit_or(bl - br, {-1.0f, 0.0f}));
    const cv::Point2f n_left = left_normal(unit_or(bl - tl, {0.0f, 1.0f}));
    const cv::Point2f n_right = right_normal(unit_or(tr - br, {0.0f, -1.0f}));

    // For an upright table with tl at (100, 200), the page's corner lands at (70, 150).
    Corners refined = {tl + n_top * EXPAND_TOP + n_left * EXPAND_LEFT,
                       tr + n_top * EXPAND_TOP + n_right * EXPAND_RIGHT,
                       br + n_bottom * EXPAND_BOTTOM + n_right * EXPAND_RIGHT,
                       bl + n_bottom * EXPAND_BOTTOM + n_left * EXPAND_LEFT};
    for (auto& p : refined) {
        p.x = std::clamp(p.x, 0.0f, static_cast<float>(w - 1));
        p.y = std::clamp(p.y, 0.0f, static_cast<float>(h - 1));
    }

    const double ref_w = (point_distance(refined[0], refined[1]) + point_distance(refined[3], refined[2])) / 2.0;
    const double ref_h = (point_distance(refined[0], refined[3]) + point_distance(refined[1], refined[2])) / 2.0;
    const double ref_ratio = ref_h > 0 ? ref_w / ref_h : 0.0;
    // Runs after the clamp, so a page cut too far by the photo's edge is refused. A zero height
    // gives ratio 0, a deviation of 1, and is refused too.
    if (std::abs(ref_ratio - HUKOU_RATIO) / HUKOU_RATIO > kMaxPageDev) return std::nullopt;
    return refined;
}

}  // namespace tessavo::pipeline
