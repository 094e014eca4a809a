/*
 * Finds a page by flooding outward from the photo's centre until ruled lines stop the fill. Each
 * pass shrinks the photo to its limit, binarizes the edge network's map, closes gaps in the lines
 * and fills the region around the centre. The bounding rectangle of the largest filled contour
 * counts as the table if its area and aspect pass. It is then widened by shares of its own size
 * and scaled back to photo pixels, and the first pass that succeeds decides the result.
 */
#include "pipeline/table_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/contours.h"
#include "pipeline/debug_log.h"
#include "pipeline/edge_binary.h"
#include "pipeline/edge_network.h"
#include "pipeline/numeric.h"
#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {

constexpr int kPassMaxDimPx[] = {960, 1280};
constexpr int kClearedBorderPx = 2;
constexpr int kMinCloseK = 7;
constexpr int kCloseKDivisor = 50;
// Must differ from the values already in the flooded image, or the comparison after the fill would
// pick up pixels the fill never reached.
constexpr int kFillValue = 128;
constexpr double kMinAreaPct = 0.03;
constexpr double kMaxAspectDev = 0.3;
constexpr double kMarginVerticalShare = 0.2;
constexpr double kMarginHorizontalShare = 0.18;

}  // namespace

std::string format_corner_list(const Corners& corners) {
    std::string out = "[";
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (i) out += ", ";
        out += "[" + format_float(corners[i].x) + ", " + format_float(corners[i].y) + "]";
    }
    return out + "]";
}

std::optional<Corners> _detect_household_by_table_border(const cv::Mat& image_bgr) {
    if (!_ensure_pidinet()) return std::nullopt;
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;
    for (int max_dim : kPassMaxDimPx) {
        double scale = 1.0;
        cv::Mat img_s = image_bgr;
        if (std::max(h, w) > max_dim) {
            scale = static_cast<double>(max_dim) / std::max(h, w);
            cv::resize(image_bgr, img_s, cv::Size(static_cast<int>(w * scale), static_cast<int>(h * scale)));
        }
        // A pass that fails any test returns none, which leads on to the next, larger limit.
        if (auto result = _detect_household_table_at_scale(img_s, scale)) return result;
    }
    return std::nullopt;
}

std::optional<Corners> _detect_household_table_at_scale(const cv::Mat& img_s, double scale) {
    const int sh = img_s.rows;
    const int sw = img_s.cols;
    const double sx = scale != 1.0 ? 1.0 / scale : 1.0;

    const std::optional<cv::Mat> edge_map = _pidinet_edge_detect(img_s);
    if (!edge_map) return std::nullopt;  // only a session lost since the caller's check
    cv::Mat edge_clean = otsu_edge_binary(*edge_map);
    // The minimum keeps the row and column ranges below valid on an image narrower or lower than
    // the border.
    const int b = std::min({kClearedBorderPx, sh, sw});
    edge_clean.rowRange(0, b).setTo(0);
    edge_clean.rowRange(sh - b, sh).setTo(0);
    edge_clean.colRange(0, b).setTo(0);
    edge_clean.colRange(sw - b, sw).setTo(0);

    // Two thin closings, along rows and then along columns, bridge breaks in ruled lines without
    // thickening them as a square kernel would. With a shorter side of 300, 300 / 50 = 6 loses to
    // the floor of 7.
    const int close_k = odd_side(std::max(kMinCloseK, std::min(sh, sw) / kCloseKDivisor));
    const cv::Mat h_kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3 * close_k, 1));
    const cv::Mat v_kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3 * close_k));
    cv::Mat closed;
    cv::morphologyEx(edge_clean, closed, cv::MORPH_CLOSE, h_kernel);
    cv::morphologyEx(closed, closed, cv::MORPH_CLOSE, v_kernel);

    cv::Mat inv;
    cv::bitwise_not(closed, inv);
    // floodFill requires a mask two pixels wider and higher than the image.
    cv::Mat mask = cv::Mat::zeros(sh + 2, sw + 2, CV_8UC1);
    // Zero tolerances limit the fill to connected pixels of the seed's own value, so closed lines
    // hold it in. A gap left in the frame lets it run out into the surroundings, which is why the
    // closings come first.
    cv::floodFill(inv, mask, cv::Point(sw / 2, sh / 2), cv::Scalar(kFillValue), nullptr, cv::Scalar(0, 0, 0),
                  cv::Scalar(0, 0, 0));
    cv::Mat inner = inv == kFillValue;

    const std::vector<Contour> contours = find_outer_contours(inner);
    if (contours.empty()) return std::nullopt;
    const cv::Rect box = cv::boundingRect(contours[largest_contour_index(contours)]);
    const int tx = box.x, ty = box.y, tw = box.width, th = box.height;

    const std::string i2s[] = {std::to_string(tx), std::to_string(ty), std::to_string(tw), std::to_string(th)};
    _log("检测到表格内部区域: x=" + i2s[0] + ", y=" + i2s[1] + ", w=" + i2s[2] + ", h=" + i2s[3] +
         ", img=" + std::to_string(sw) + "x" + std::to_string(sh) + ", scale=" + format_float(scale));
    // Measured on the bounding rectangle, not the filled pixels: 300 x 200 in a 1280 x 960 image
    // is about 0.049 and passes.
    const double area_pct = (static_cast<double>(tw) * th) / (static_cast<double>(sw) * sh);
    _log("面积占比: " + format_fixed(area_pct, 3) + ", 宽高比: " +
         format_fixed(static_cast<double>(tw) / std::max(th, 1), 3));
    if (area_pct < kMinAreaPct) {
        _log("面积太小, 跳过");
        return std::nullopt;
    }
    // Long side over short, so a table standing upright is judged like one lying flat.
    const double table_ar = static_cast<double>(std::max(tw, th)) / std::max(std::min(tw, th), 1);
    if (std::abs(table_ar - HUKOU_RATIO) / HUKOU_RATIO > kMaxAspectDev) {
        _log("宽高比验证失败: " + format_fixed(table_ar, 3) + " vs " + format_fixed(HUKOU_RATIO, 3) + ", 跳过");
        return std::nullopt;
    }

    // A 500 x 300 table gets 60 px above and below and 90 px on either side.
    const int margin_top = static_cast<int>(th * kMarginVerticalShare);
    const int margin_bottom = margin_top;
    const int margin_left = static_cast<int>(tw * kMarginHorizontalShare);
    const int margin_right = margin_left;
    _log("扩展量: top=" + std::to_string(margin_top) + ", bottom=" + std::to_string(margin_bottom) +
         ", left=" + std::to_string(margin_left) + ", right=" + std::to_string(margin_right));

    // The width and height keep their full margins when the left or top side is cut at 0.
    const int px = std::max(0, tx - margin_left);
    const int py = std::max(0, ty - margin_top);
    // With tx = 50, tw = 500 and margins of 90, px is 0 and pw is 680 if the image is that wide.
    // The cap at sw - px keeps the right edge inside.
    const int pw = std::min(sw - px, tw + margin_left + margin_right);
    const int ph = std::min(sh - py, th + margin_top + margin_bottom);
    _log("扩展前: (" + i2s[0] + "," + i2s[1] + "," + i2s[2] + "," + i2s[3] + ") -> 扩展后: (" +
         std::to_string(px) + "," + std::to_string(py) + "," + std::to_string(pw) + "," + std::to_string(ph) + ")");

    // At scale 0.5 the factor is 2, so a working x of 640 becomes 1280 in the photo.
    const float f = static_cast<float>(sx);
    const auto at = [f](int x, int y) { return cv::Point2f(static_cast<float>(x) * f, static_cast<float>(y) * f); };
    const Corners corners = {at(px, py), at(px + pw, py), at(px + pw, py + ph), at(px, py + ph)};
    _log("最终角点(原图坐标): " + format_corner_list(corners));
    return corners;
}

}  // namespace tessavo::pipeline
