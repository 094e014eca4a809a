#include "pipeline/validate.h"

#include <algorithm>
#include <cmath>

#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {

constexpr float kMinSidePx = 20.0f;

}  // namespace

std::optional<Corners> _validate_idcard_corners(const Corners& corners, const cv::Mat& image_bgr) {
    Corners rect = order_points_by_role(corners);
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;

    // Each pair of opposite sides is represented by its longer side.
    const float bw = std::max(point_distance(rect[0], rect[1]), point_distance(rect[3], rect[2]));
    const float bh = std::max(point_distance(rect[0], rect[3]), point_distance(rect[1], rect[2]));
    if (bh < kMinSidePx || bw < kMinSidePx) return std::nullopt;

    const float ar = bw / bh;
    const double ar_norm = ar >= 1.0f ? static_cast<double>(ar) : 1.0 / static_cast<double>(ar);
    if (ar_norm < kMinCardAspect || ar_norm > kMaxCardAspect) return std::nullopt;

    // An upright document stays as it is: turning its corners about their centre would move them
    // off the document's edges, and the warp that follows orders the corners itself.

    return clip_into_image(rect, w, h);
}

std::optional<Corners> _validate_idcard_corners(const std::vector<cv::Point2f>& corners,
                                                const cv::Mat& image_bgr) {
    if (corners.size() != 4) return std::nullopt;
    return _validate_idcard_corners(Corners{corners[0], corners[1], corners[2], corners[3]}, image_bgr);
}

Corners _rotate_corners_90(const Corners& corners, const std::string& direction) {
    float sx = 0.0f, sy = 0.0f;
    for (const cv::Point2f& p : corners) {
        sx += p.x;
        sy += p.y;
    }
    const float cx = sx / 4.0f;
    const float cy = sy / 4.0f;
    const bool cw = direction == "cw";
    Corners out;
    for (int i = 0; i < 4; ++i) {
        const float dx = corners[i].x - cx;
        const float dy = corners[i].y - cy;
        out[i] = cw ? cv::Point2f(cx + dy, cy - dx) : cv::Point2f(cx - dy, cy + dx);
    }
    return out;
}

}  // namespace tessavo::pipeline
