/*
 * Finds a card's four corners in a photo by running an edge network on reduced copies and looking
 * for a card-shaped rectangle in the thresholded result. Control goes from the smaller working
 * size to the larger and stops at the first hit, so the texture search runs only when both sizes
 * give nothing. Within one size the inner-region search takes precedence, and contour scoring is
 * its fallback. Contour corners are measured in working pixels and divided by the scale just
 * before they are returned.
 */
#include "pipeline/learned_edge_search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_binary.h"
#include "pipeline/edge_lines.h"
#include "pipeline/edge_network.h"
#include "pipeline/inner_region.h"
#include "pipeline/shape_measures.h"
#include "pipeline/texture_variance.h"

namespace tessavo::pipeline {

namespace {

constexpr int kWorkingSizesPx[] = {640, 960};
constexpr int kFramePx = 2;
constexpr int kDilatePerPx = 80;
constexpr float kMinShortSidePx = 20.0f;
constexpr double kMinAreaShare = 0.05;
constexpr double kMaxAreaShare = 0.95;
constexpr float kMinBoxAreaPx = 500.0f;
constexpr double kFullSpanShare = 0.97;
constexpr float kMinRectFill = 0.3f;
constexpr float kMaxAspectDev = 0.35f;

CornersD widen(const Corners& c) {
    CornersD out;
    for (int i = 0; i < 4; ++i) out[i] = cv::Point2d(c[i].x, c[i].y);
    return out;
}

// The best-scoring contour that looks like a card, in working pixels (32-bit, like its box).
std::optional<Corners> best_scored_contour(const std::vector<Contour>& all_contours, int sh, int sw, double card_ratio) {
    const float img_area = static_cast<float>(sh) * static_cast<float>(sw);
    const float ratio_f = static_cast<float>(card_ratio);
    float best_score = -1.0f;
    std::optional<Corners> best;
    for (const auto& contour : all_contours) {
        Contour hull;
        cv::convexHull(contour, hull);
        const MinAreaBox rect = min_area_box(hull);
        const Corners& box = rect.box;
        const float rect_w = rect.long_side, rect_h = rect.short_side;
        // This test must stay ahead of the divisions below: it keeps rect_h and bbox_area above
        // zero.
        if (rect_h < kMinShortSidePx) continue;

        const float bbox_area = rect_w * rect_h;
        const float bbox_pct = bbox_area / img_area;
        // On a 640x480 working image (307200 px) the shares admit boxes from 15360 to 291840 px.
        // The fixed floor on the next line matters only for images under 10000 px, where 5 percent
        // is less than 500.
        if (bbox_pct < kMinAreaShare || bbox_pct > kMaxAreaShare) continue;
        if (bbox_area < kMinBoxAreaPx) continue;

        float min_x = box[0].x, max_x = box[0].x, min_y = box[0].y, max_y = box[0].y;
        for (const cv::Point2f& p : box) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
        // A box spanning the whole working image is the frame, not a card.
        if (max_x - min_x > sw * kFullSpanShare && max_y - min_y > sh * kFullSpanShare) continue;

        const float rect_fill = static_cast<float>(cv::contourArea(hull)) / bbox_area;
        if (rect_fill < kMinRectFill) continue;
        // The deviation is relative to the wanted ratio: with 1.585 the limit of 0.35 admits boxes
        // from about 1.03 to 2.14.
        const float ratio_dev = std::abs(rect_w / rect_h - ratio_f) / ratio_f;
        if (ratio_dev > kMaxAspectDev) continue;

        // Shape dominates the score. A box of ratio 1.5 against 1.585 deviates by 0.054, so with a
        // 5 percent area share and 0.9 fill it scores 0.946 * 0.7 + 0.5 * 0.15 + 0.9 * 0.15, about
        // 0.87. Area stops earning more at a 10 percent share.
        const float ratio_score = 1.0f - ratio_dev;
        const float area_score = bbox_pct >= 0.1 ? 1.0f : bbox_pct / 0.1f;
        const float score = ratio_score * 0.7f + area_score * 0.15f + rect_fill * 0.15f;
        if (score > best_score) {  // strict: the earlier contour keeps a tie
            best_score = score;
            // The line fit runs for every new leader, not only the final winner.
            best = _find_corners_via_edge_lines(hull);
            // The plain box stands in when the line fit gives nothing, so a leader always has
            // corners to return.
            if (!best) best = box;
        }
    }
    return best;
}

}  // namespace

std::optional<CornersD> _detect_card_by_learned_edges(const cv::Mat& image_bgr, double card_ratio) {
    if (!_ensure_pidinet()) return std::nullopt;
    for (int max_dim : kWorkingSizesPx) {
        if (auto corners = _detect_at_scale(image_bgr, card_ratio, max_dim)) return corners;
    }
    auto corners = _detect_by_texture_variance(image_bgr, card_ratio);
    if (!corners) return std::nullopt;
    return widen(*corners);
}

std::optional<CornersD> _detect_at_scale(const cv::Mat& image_bgr, double card_ratio, int max_dim) {
    const int h = image_bgr.rows, w = image_bgr.cols;
    double scale = 1.0;
    cv::Mat img_s = image_bgr;
    if (std::max(h, w) > max_dim) {
        scale = static_cast<double>(max_dim) / std::max(h, w);
        // Fractions dropped: a longer side of 1077 works at 639, not 640.
        cv::resize(image_bgr, img_s, cv::Size(static_cast<int>(w * scale), static_cast<int>(h * scale)));
    }
    const std::optional<cv::Mat> edge_map = _pidinet_edge_detect(img_s);
    // A missing or mismatched map throws instead of returning none, because none would read as "no
    // card at this size" and let the search move on.
    if (!edge_map) throw std::runtime_error("the edge network gave no edge map");
    if (edge_map->type() != CV_32FC1 || edge_map->size() != img_s.size()) {
        throw std::runtime_error("the edge map does not match its image");
    }
    return _find_card_in_edge_map(*edge_map, card_ratio, scale);
}

std::optional<CornersD> _find_card_in_edge_map(const cv::Mat& edge_map, double card_ratio, double scale) {
    const int sh = edge_map.rows, sw = edge_map.cols;
    cv::Mat edge_clean = otsu_edge_binary(edge_map);
    // Clear a 2 px frame: the network answers along the image border too.
    const int fy = std::min(kFramePx, sh), fx = std::min(kFramePx, sw);
    // The ranges are views, so setTo writes into edge_clean itself. Clearing has to precede the
    // dilation, which would otherwise spread border responses inward. The clamped fy and fx keep
    // the ranges valid on an image narrower than the frame.
    edge_clean.rowRange(0, fy).setTo(0);
    edge_clean.rowRange(sh - fy, sh).setTo(0);
    edge_clean.colRange(0, fx).setTo(0);
    edge_clean.colRange(sw - fx, sw).setTo(0);

    // The kernel grows with the image: a short side of 480 gives 6 before odd_side, and below 240
    // the minimum of 3 applies.
    const int dilate_k = odd_side(std::max(3, std::min(sh, sw) / kDilatePerPx));
    cv::Mat dilated;
    cv::dilate(edge_clean, dilated, cv::Mat::ones(dilate_k, dilate_k, CV_8UC1));

    std::vector<Contour> all_contours = find_outer_contours(edge_clean);
    const std::vector<Contour> contours_dil = find_outer_contours(dilated);
    // Contours of the undilated map come first, so they win ties against their thickened
    // counterparts in best_scored_contour.
    all_contours.insert(all_contours.end(), contours_dil.begin(), contours_dil.end());

    if (auto inner = _detect_inner_region(edge_clean, sh, sw, card_ratio, scale)) return inner;

    const std::optional<Corners> best = best_scored_contour(all_contours, sh, sw, card_ratio);
    if (!best) return std::nullopt;
    Corners corners = *best;
    // Working pixels become photo pixels by division: x = 320 at scale 0.5 is 640 in the photo.
    if (scale != 1.0) {
        const float s = static_cast<float>(scale);
        for (cv::Point2f& p : corners) p = cv::Point2f(p.x / s, p.y / s);
    }
    return widen(corners);
}

}  // namespace tessavo::pipeline
