#include "pipeline/texture_variance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_lines.h"
#include "pipeline/rect_morphology.h"
#include "pipeline/shape_measures.h"
#include "pipeline/validate.h"

namespace tessavo::pipeline {

namespace {

constexpr int kKernelSize = 15;
constexpr int kStripeRows = 32;
constexpr float kNormGuard = 1e-08f;
constexpr double kMinAreaShare = 0.05;
constexpr double kMaxAreaShare = 0.85;
constexpr float kMinShortSidePx = 20.0f;
constexpr float kMaxAspectDev = 0.35f;
constexpr float kMinRectFill = 0.5f;
constexpr double kIdealAreaShare = 0.35;

// Runs `fn(y0, y1)` over stripes of the rows [0, rows) on OpenCV's worker threads.
template <typename Fn>
void for_row_stripes(int rows, Fn fn) {
    const int stripes = std::max(1, std::min(rows / kStripeRows, 64 * cv::getNumThreads()));
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) fn(rows * s / stripes, rows * (s + 1) / stripes);
    });
}

}  // namespace

cv::Mat local_variance_u8(const cv::Mat& image_bgr) {
    cv::Mat gray_u8;
    cv::cvtColor(image_bgr, gray_u8, cv::COLOR_BGR2GRAY);
    const int h = gray_u8.rows, w = gray_u8.cols;
    const int halo = kKernelSize / 2;
    const cv::Size window(kKernelSize, kKernelSize);

    // Stripe by stripe, each with the rows its window reaches beyond it: where a stripe meets the
    // photo's top or bottom the filter reflects at the photo's own edge, elsewhere it reads the
    // real neighbours, and since grey levels and their squares are whole numbers the filter's sums
    // are exact, so every stripe comes out as one pass over the whole photo would give it. Small
    // stripes keep the 32-bit working images small.
    cv::Mat variance(h, w, CV_32F);
    std::vector<float> stripe_max(static_cast<std::size_t>(std::max(1, h)), 0.0f);
    for_row_stripes(h, [&](int y0, int y1) {
        const int lo = std::max(0, y0 - halo), hi = std::min(h, y1 + halo);
        cv::Mat gray(hi - lo, w, CV_32F), gray_sq(hi - lo, w, CV_32F);
        for (int y = lo; y < hi; ++y) {
            const std::uint8_t* src = gray_u8.ptr<std::uint8_t>(y);
            float* g = gray.ptr<float>(y - lo);
            float* g2 = gray_sq.ptr<float>(y - lo);
            for (int x = 0; x < w; ++x) {
                g[x] = src[x];
                g2[x] = g[x] * g[x];
            }
        }
        cv::Mat mean, mean_sq;
        cv::blur(gray.rowRange(y0 - lo, y1 - lo), mean, window);
        cv::blur(gray_sq.rowRange(y0 - lo, y1 - lo), mean_sq, window);
        float top = 0.0f;
        for (int y = y0; y < y1; ++y) {
            const float* a = mean.ptr<float>(y - y0);
            const float* b = mean_sq.ptr<float>(y - y0);
            float* v = variance.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                const float d = b[x] - a[x] * a[x];
                v[x] = d < 0.0f ? 0.0f : d;
                top = std::max(top, v[x]);
            }
        }
        stripe_max[static_cast<std::size_t>(y0)] = top;
    });

    const float max_var = *std::max_element(stripe_max.begin(), stripe_max.end());
    const float denom = max_var + kNormGuard;
    cv::Mat out(variance.size(), CV_8UC1);
    for_row_stripes(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* src = variance.ptr<float>(y);
            std::uint8_t* dst = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < w; ++x) {
                const float v = src[x] / denom * 255.0f;
                dst[x] = v > 0.0f ? (v >= 255.0f ? 255 : static_cast<std::uint8_t>(v)) : 0;
            }
        }
    });
    return out;
}

std::optional<Corners> _detect_by_texture_variance(const cv::Mat& image_bgr, double card_ratio) {
    const int h = image_bgr.rows, w = image_bgr.cols;
    cv::Mat mask;
    // Smooth pixels (at or below Otsu's level) become 255.
    cv::threshold(local_variance_u8(image_bgr), mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);

    // The squares grow with the photo; their passes must not.
    const int close_k = odd_side(std::max(7, std::min(h, w) / 60));
    mask = morph_rect(mask, cv::MORPH_CLOSE, close_k, 2);
    const int open_k = odd_side(std::max(3, std::min(h, w) / 100));
    mask = morph_rect(mask, cv::MORPH_OPEN, open_k);

    const std::vector<Contour> contours = find_outer_contours(mask);
    if (contours.empty()) return std::nullopt;

    // The rectangle's measures are 32-bit, and so is the score built from them.
    const double img_area = static_cast<double>(h) * w;
    const float ratio_f = static_cast<float>(card_ratio);
    float best_score = -1.0f;
    std::optional<Corners> best_corners;
    for (const auto& contour : contours) {
        const double area_pct = cv::contourArea(contour) / img_area;
        if (area_pct < kMinAreaShare || area_pct > kMaxAreaShare) continue;

        const MinAreaBox rect = min_area_box(contour);
        const float rw = rect.long_side, rh = rect.short_side;
        if (rh < kMinShortSidePx) continue;

        const float ratio = rw / rh;
        const float dev = std::abs(ratio - ratio_f) / ratio_f;
        if (dev > kMaxAspectDev) continue;

        Contour hull;
        cv::convexHull(contour, hull);
        const float rect_fill = static_cast<float>(cv::contourArea(hull)) / (rw * rh);
        if (rect_fill < kMinRectFill) continue;

        const float ratio_score = 1.0f - dev;
        const double area_score = 1.0 - std::min(std::abs(area_pct - kIdealAreaShare) / kIdealAreaShare, 1.0);
        const float score = (0.5f * ratio_score + static_cast<float>(0.25 * area_score)) + 0.25f * rect_fill;
        if (score > best_score) {  // strict: the earlier contour keeps a tie
            best_score = score;
            // The fit runs for every new leader, as the search always did.
            best_corners = _find_corners_via_edge_lines(hull);
            if (!best_corners) best_corners = rect.box;
        }
    }
    if (!best_corners) return std::nullopt;
    return _validate_idcard_corners(*best_corners, image_bgr);
}

}  // namespace tessavo::pipeline
