/*
 * Finds a card by flooding outward from the image centre until closed edges stop the flood, then
 * judging the flooded shape by aspect, size and distance from the border. The public function
 * tries two ways of closing gaps in the edges and returns the first result. Within a pass, the
 * flooded region only locates the card. Unless it nearly fills the image, the corners come from
 * the closed edges around it, so both images must share the same working-pixel coordinates.
 */
#include "pipeline/inner_region.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {

constexpr int kMinCloseK = 7;
constexpr int kMinBigK = 25;
constexpr int kFillValue = 128;
constexpr int kMinBoxSidePx = 20;
constexpr double kMinAreaShare = 0.05;
constexpr double kMaxAreaShare = 0.8;
constexpr int kMarginPx = 3;
constexpr double kMaxDev = 0.2;
constexpr double kFullFrameShare = 0.75;
constexpr int kMinPadPx = 5;
constexpr double kMinRoiShare = 0.1;
constexpr double kMaxRoiShare = 0.95;

cv::Mat close_with(const cv::Mat& src, cv::Size element) {
    cv::Mat out;
    cv::morphologyEx(src, out, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, element));
    return out;
}

}  // namespace

std::optional<CornersD> _detect_inner_region(const cv::Mat& edge_binary, int sh, int sw, double card_ratio,
                                             double scale) {
    // Turns working pixels back into photo pixels: at scale 0.5, sx is 2 and column 100 becomes
    // 200. A scale of 0 is not handled, so it must be nonzero.
    const double sx = scale != 1.0 ? 1.0 / scale : 1.0;
    for (int pass_idx : {0, 1}) {
        if (auto corners = _inner_region_pass(edge_binary, sh, sw, card_ratio, scale, sx, pass_idx)) return corners;
    }
    return std::nullopt;
}

std::optional<CornersD> _inner_region_pass(const cv::Mat& edge_binary, int sh, int sw, double card_ratio,
                                           double /*scale*/, double sx, int pass_idx) {
    const int close_k = odd_side(std::max(kMinCloseK, std::min(sh, sw) / 50));
    cv::Mat closed;
    if (pass_idx == 0) {
        // A bar bridges gaps shorter than itself along its own direction, so straight sides are
        // mended without thickening the edges as a square would.
        closed = close_with(close_with(edge_binary, {3 * close_k, 1}), {1, 3 * close_k});
    } else {
        const int big_k = odd_side(std::max(2 * close_k, kMinBigK));
        closed = close_with(edge_binary, {big_k, big_k});
    }

    cv::Mat inv;
    cv::bitwise_not(closed, inv);
    // floodFill requires a mask one pixel larger than the image on each side.
    cv::Mat mask = cv::Mat::zeros(sh + 2, sw + 2, CV_8UC1);
    // Zero tolerance and 4-connectivity keep the fill from slipping diagonally through a thin
    // slanted edge. The inverted image holds only 0 and 255, so 128 marks filled pixels alone.
    cv::floodFill(inv, mask, cv::Point(sw / 2, sh / 2), cv::Scalar(kFillValue), nullptr, cv::Scalar(0, 0, 0),
                  cv::Scalar(0, 0, 0), 4);
    cv::Mat inner;
    cv::compare(inv, cv::Scalar(kFillValue), inner, cv::CMP_EQ);

    const auto contours = find_outer_contours(inner);
    if (contours.empty()) return std::nullopt;

    std::optional<cv::Rect> best_bbox;
    double best_dev = 1.0;
    const double img_area = static_cast<double>(sh) * sw;
    for (const auto& c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        if (std::min(r.width, r.height) < kMinBoxSidePx) continue;
        const double ar = static_cast<double>(std::max(r.width, r.height)) / std::min(r.width, r.height);
        const double dev = std::abs(ar - card_ratio) / card_ratio;
        const double area_pct = cv::contourArea(c) / img_area;
        if (area_pct < kMinAreaShare || area_pct > kMaxAreaShare) continue;
        // A region this close to the border usually means that the flood escaped through a gap in
        // the outline.
        if (r.x < kMarginPx || r.y < kMarginPx || r.x + r.width > sw - kMarginPx || r.y + r.height > sh - kMarginPx) {
            continue;
        }
        if (dev < best_dev) {  // strict: the earlier contour keeps a tie
            best_dev = dev;
            best_bbox = r;
        }
    }
    // For a card_ratio of 1.585, aspects from about 1.27 to 1.90 pass.
    if (!best_bbox || best_dev > kMaxDev) return std::nullopt;

    const int bx = best_bbox->x, by = best_bbox->y, bw = best_bbox->width, bh = best_bbox->height;
    if (bw < 0.5 * bh) return std::nullopt;

    if (bw > kFullFrameShare * sw && bh > kFullFrameShare * sh) {
        // The box's own corners; right and bottom lie one past the box's last pixel.
        const float fsx = static_cast<float>(sx);
        const float l = static_cast<float>(bx), t = static_cast<float>(by);
        const float r = static_cast<float>(bx + bw), b = static_cast<float>(by + bh);
        return CornersD {{{l * fsx, t * fsx}, {r * fsx, t * fsx}, {r * fsx, b * fsx}, {l * fsx, b * fsx}}};
    }

    // The flooded region stops short of the edges, so the box is padded to take them in: 400 x 250
    // gets 25 pixels per side.
    const int pad = std::max(kMinPadPx, std::min(bw, bh) / 10);
    const int x1 = std::max(0, bx - pad), y1 = std::max(0, by - pad);
    const int x2 = std::min(sw, bx + bw + pad), y2 = std::min(sh, by + bh + pad);
    const cv::Mat roi_edges = closed(cv::Range(y1, y2), cv::Range(x1, x2)).clone();
    const auto roi_contours = find_outer_contours(roi_edges);
    if (roi_contours.empty()) return std::nullopt;

    const Contour& card_cnt = roi_contours[largest_contour_index(roi_contours)];
    const double cnt_area = cv::contourArea(card_cnt);
    const double roi_area = static_cast<double>(x2 - x1) * (y2 - y1);
    if (cnt_area < kMinRoiShare * roi_area || cnt_area > kMaxRoiShare * roi_area) return std::nullopt;

    cv::Point2f box[4];
    cv::minAreaRect(card_cnt).points(box);
    CornersD corners;
    for (int i = 0; i < 4; ++i) {
        // The crop's offset is in working pixels and must be added before scaling: 10 in the crop
        // with x1 = 90 and sx = 2 gives 200.
        corners[i] = cv::Point2d((static_cast<double>(box[i].x) + x1) * sx, (static_cast<double>(box[i].y) + y1) * sx);
    }
    return corners;
}

}  // namespace tessavo::pipeline
