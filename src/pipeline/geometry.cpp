#include "pipeline/image_processor.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "pipeline/numeric.h"

namespace tessavo::pipeline {

namespace {

constexpr float kInsetPx = 1.0f;
// Bilinear interpolation reads the pixel after the one a coordinate falls in, and the warp's
// fixed-point coordinates may round a little below it.
constexpr double kSourceMarginPx = 3.0;

// The index of the point in each role: smallest x + y, smallest y - x, largest x + y, largest
// y - x. Each role is chosen on its own; strict comparisons keep the first point on ties.
template <typename Pt>
std::array<int, 4> role_indices(const std::array<Pt, 4>& pts) {
    int tl = 0, br = 0, tr = 0, bl = 0;
    for (int i = 1; i < 4; ++i) {
        auto s = pts[i].x + pts[i].y;
        auto d = pts[i].y - pts[i].x;
        if (s < pts[tl].x + pts[tl].y) tl = i;
        if (s > pts[br].x + pts[br].y) br = i;
        if (d < pts[tr].y - pts[tr].x) tr = i;
        if (d > pts[bl].y - pts[bl].x) bl = i;
    }
    return {tl, tr, br, bl};
}

template <typename Pt>
Corners order_impl(const std::array<Pt, 4>& pts) {
    const auto [tl, tr, br, bl] = role_indices(pts);
    auto f = [&](int i) {
        return cv::Point2f(static_cast<float>(pts[i].x), static_cast<float>(pts[i].y));
    };
    if (tl != tr && tl != br && tl != bl && tr != br && tr != bl && br != bl) {
        return {f(tl), f(tr), f(br), f(bl)};
    }
    // A quadrilateral turned near 45 degrees can give one point two roles, which would collapse
    // the warp into a triangle: go round the centre clockwise instead, from the top-left point.
    double cx = 0, cy = 0;
    for (const auto& p : pts) {
        cx += p.x / 4.0;
        cy += p.y / 4.0;
    }
    std::array<double, 4> bearing;
    for (int i = 0; i < 4; ++i) bearing[i] = std::atan2(pts[i].y - cy, pts[i].x - cx);
    std::array<int, 4> ring = {0, 1, 2, 3};
    std::stable_sort(ring.begin(), ring.end(), [&](int a, int b) { return bearing[a] < bearing[b]; });
    int start = 0;
    for (int k = 1; k < 4; ++k) {
        if (pts[ring[k]].x + pts[ring[k]].y < pts[ring[start]].x + pts[ring[start]].y) start = k;
    }
    return {f(ring[start]), f(ring[(start + 1) % 4]), f(ring[(start + 2) % 4]), f(ring[(start + 3) % 4])};
}

// The matrix that four_point_transform warps with: the ordered (and shrunk) corners onto a w x h
// image, one pixel inside its border.
cv::Mat warp_matrix(const Corners& pts, int w, int h, double shrink_px) {
    Corners rect = order_points(pts);

    if (shrink_px > 0) {
        const float shrink = static_cast<float>(shrink_px);
        float cx = (rect[0].x + rect[1].x + rect[2].x + rect[3].x) / 4.0f;
        float cy = (rect[0].y + rect[1].y + rect[2].y + rect[3].y) / 4.0f;
        Corners shrunk = rect;
        for (int i = 0; i < 4; ++i) {
            float dx = rect[i].x - cx;
            float dy = rect[i].y - cy;
            float dist = std::sqrt(dx * dx + dy * dy);
            if (dist > 0) {
                shrunk[i].x = rect[i].x - shrink * dx / dist;
                shrunk[i].y = rect[i].y - shrink * dy / dist;
            }
        }
        rect = shrunk;
    }

    const float right = static_cast<float>(w) - 1.0f - kInsetPx;
    const float bottom = static_cast<float>(h) - 1.0f - kInsetPx;
    cv::Point2f dst[4] = {{kInsetPx, kInsetPx}, {right, kInsetPx}, {right, bottom}, {kInsetPx, bottom}};
    return cv::getPerspectiveTransform(rect.data(), dst);
}

}  // namespace

int mm2px(double mm, std::optional<double> dpi) {
    double d = dpi.value_or(OUTPUT_DPI);
    return round_half_even_int(mm * d / 25.4);
}

double px2mm(double px, std::optional<double> dpi) {
    double d = dpi.value_or(OUTPUT_DPI);
    return px * 25.4 / d;
}

Corners order_points(const Corners& pts) { return order_impl(pts); }
Corners order_points(const CornersD& pts) { return order_impl(pts); }

Corners order_points_by_role(const Corners& pts) {
    const std::array<int, 4> roles = role_indices(pts);
    return {pts[roles[0]], pts[roles[1]], pts[roles[2]], pts[roles[3]]};
}

cv::Mat four_point_transform(const cv::Mat& image, const Corners& pts, std::optional<int> target_w,
                             std::optional<int> target_h, double shrink_px, double edge_crop) {
    const int w = target_w.value_or(CARD_STANDARD_W);
    const int h = target_h.value_or(CARD_STANDARD_H);
    const cv::Mat m = warp_matrix(pts, w, h, shrink_px);
    cv::Mat warped;
    cv::warpPerspective(image, warped, m, cv::Size(w, h));

    if (edge_crop > 0 && w > 2 * edge_crop && h > 2 * edge_crop) {
        // Python slicing with a fractional bound would fail; the crop is a whole number of pixels.
        const int crop = static_cast<int>(edge_crop);
        cv::Mat inner = warped(cv::Rect(crop, crop, w - 2 * crop, h - 2 * crop));
        cv::Mat resized;
        cv::resize(inner, resized, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);
        warped = resized;
    }
    return warped;
}

std::optional<cv::Rect> four_point_source_region(const Corners& pts, cv::Size image_size,
                                                 int target_w, int target_h) {
    for (const cv::Point2f& p : pts) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    }
    cv::Mat inverse;
    try {
        cv::invert(warp_matrix(pts, target_w, target_h, 0), inverse);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    // The output's pixels come from the image of its rectangle, the quadrilateral spanned by its
    // corners' sources as long as the projective divisor keeps one sign over it.
    const double* m = inverse.ptr<double>();
    double x_min = HUGE_VAL, x_max = -HUGE_VAL, y_min = HUGE_VAL, y_max = -HUGE_VAL;
    int positive = 0;
    for (const double x : {0.0, target_w - 1.0}) {
        for (const double y : {0.0, target_h - 1.0}) {
            const double w = m[6] * x + m[7] * y + m[8];
            const double sx = (m[0] * x + m[1] * y + m[2]) / w;
            const double sy = (m[3] * x + m[4] * y + m[5]) / w;
            if (w == 0 || !std::isfinite(sx) || !std::isfinite(sy)) return std::nullopt;
            positive += w > 0;
            x_min = std::min(x_min, sx);
            x_max = std::max(x_max, sx);
            y_min = std::min(y_min, sy);
            y_max = std::max(y_max, sy);
        }
    }
    if (positive != 0 && positive != 4) return std::nullopt;
    const auto clamped = [](double v, int limit) {
        return static_cast<int>(std::min(std::max(v, 0.0), static_cast<double>(limit)));
    };
    const int x0 = clamped(std::floor(x_min - kSourceMarginPx), image_size.width);
    const int x1 = clamped(std::ceil(x_max + kSourceMarginPx) + 1, image_size.width);
    const int y0 = clamped(std::floor(y_min - kSourceMarginPx), image_size.height);
    const int y1 = clamped(std::ceil(y_max + kSourceMarginPx) + 1, image_size.height);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace tessavo::pipeline
