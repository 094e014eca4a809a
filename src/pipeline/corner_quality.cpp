/*
 * Measures what share of points sampled along a quadrilateral's sides has an edge pixel nearby.
 * The edge map comes from Canny with thresholds tied to the photo's median grey, then the ordered
 * corners are walked side by side and the hits are summed per side and overall. A side that is too
 * short, or a sample outside the image, ends the whole evaluation, not just that side. The public
 * function wraps this so that a standard exception also becomes a zero-score result with a reason.
 */
#include "pipeline/corner_quality.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "pipeline/debug_log.h"
#include "pipeline/numeric.h"
#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {

constexpr int kSamplesPerSide = 4;
constexpr int kRadiusPx = 2;
constexpr double kMinSideLenPx = 1.0;

struct Side {
    const char* name;
    int from;  // indices into the ordered corners
    int to;
};
// The order here is also the order of `edge_scores`. The bottom side runs from corner 3 to 2, so
// both horizontal sides go left to right and both vertical ones top to bottom.
constexpr Side kSides[] = {{"上", 0, 1}, {"右", 1, 2}, {"下", 3, 2}, {"左", 0, 3}};

// Leaves `edge_scores` and `hits` unset, which tells an abandoned evaluation from one that sampled
// every side and hit nothing.
CornerQuality early(std::string reason) {
    CornerQuality q;
    q.reason = std::move(reason);
    return q;
}

CornerQuality evaluate(const Corners& corners, const cv::Mat& image_bgr, double min_score) {
    cv::Mat gray;
    cv::cvtColor(image_bgr, gray, cv::COLOR_BGR2GRAY);
    const double v = percentile_u8(gray, 50.0);
    // A median of 100 gives thresholds 70 and 130; at 200 they are 140 and 255, as 260 is capped.
    const int lower = static_cast<int>(std::max(0.0, 0.7 * v));
    const int upper = static_cast<int>(std::min(255.0, 1.3 * v));
    cv::Mat edges;
    cv::Canny(gray, edges, lower, upper, 3);
    const int h_img = edges.rows;
    const int w_img = edges.cols;

    const Corners ordered = order_points_by_role(corners);
    int total_hits = 0;
    int total_samples = 0;
    std::array<double, 4> edge_scores {};
    for (int s = 0; s < 4; ++s) {
        const Side& side = kSides[s];
        const cv::Point2f p1 = ordered[side.from];
        const cv::Point2f edge_vec = ordered[side.to] - p1;
        const float edge_len = point_distance(p1, ordered[side.to]);
        if (edge_len < kMinSideLenPx) return early(std::string(side.name) + "边长过短");
        int edge_hits = 0;
        int edge_samples = 0;
        for (int i = 1; i <= kSamplesPerSide; ++i) {
            // Fractions 0.2, 0.4, 0.6 and 0.8 keep samples off the corners: a side from x = 100 to
            // 200 is read at 120, 140, 160 and 180.
            const float t = static_cast<float>(i / 5.0);
            const cv::Point2f sample(p1.x + t * edge_vec.x, p1.y + t * edge_vec.y);
            const int px = round_half_even_int(sample.x);
            const int py = round_half_even_int(sample.y);
            if (!(0 <= px && px < w_img && 0 <= py && py < h_img)) {
                return early(std::string(side.name) + "边采样点超出图像范围");
            }
            // Range ends are exclusive, hence the + 1. Near a border the window shrinks: `px` = 1
            // covers columns 0 to 3.
            const int y0 = std::max(0, py - kRadiusPx), y1 = std::min(h_img, py + kRadiusPx + 1);
            const int x0 = std::max(0, px - kRadiusPx), x1 = std::min(w_img, px + kRadiusPx + 1);
            const int hit = cv::countNonZero(edges(cv::Range(y0, y1), cv::Range(x0, x1))) > 0 ? 1 : 0;
            edge_hits += hit;
            total_hits += hit;
            ++edge_samples;
            ++total_samples;
        }
        edge_scores[s] = std::nearbyint(static_cast<double>(edge_hits) / std::max(edge_samples, 1) * 1000.0) / 1000.0;
    }

    CornerQuality q;
    q.score = static_cast<double>(total_hits) / std::max(total_samples, 1);
    q.edge_scores = edge_scores;
    q.hits = std::to_string(total_hits) + "/" + std::to_string(total_samples);
    // A score equal to the threshold passes, so 8/16 is enough for 0.5.
    if (q.score < min_score) {
        q.reason = "命中率 " + std::to_string(total_hits) + "/" + std::to_string(total_samples) + "=" +
                   format_fixed(q.score, 2) + " < 阈值 " + format_float(min_score);
    } else {
        q.reason = "ok";
    }
    return q;
}

}  // namespace

CornerQuality _evaluate_corner_quality(const Corners& corners, const cv::Mat& image_bgr, double min_score) {
    try {
        // OpenCV's exceptions derive from std::exception, so an empty image rejected by cvtColor
        // ends in the handler below.
        return evaluate(corners, image_bgr, min_score);
    } catch (const std::exception& e) {
        _log(std::string("[_evaluate_corner_quality] 评分失败: ") + e.what());
        return early(std::string("异常: ") + e.what());
    }
}

}  // namespace tessavo::pipeline
