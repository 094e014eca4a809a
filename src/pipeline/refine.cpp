#include "pipeline/refine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/canny_probe.h"
#include "pipeline/debug_log.h"
#include "pipeline/edge_network.h"
#include "pipeline/numeric.h"
#include "pipeline/shape_measures.h"
#include "pipeline/validate.h"

namespace tessavo::pipeline {

namespace {

constexpr double HIT_THRESHOLD = 0.5;
constexpr int kCannySearchPx = 15;
constexpr double kCannyLow = 50;
constexpr double kCannyHigh = 150;
constexpr float kMaxLineDevPx = 5.0f;  // max_line_dev
constexpr float kSampleFracs[3] = {0.25f, 0.5f, 0.75f};

struct Side {
    cv::Point2f start;
    cv::Point2f end;
};

// Corner k is the intersection of sides kCornerPairs[k] (TL: left x top, TR, BR, BL).
constexpr int kCornerPairs[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};

cv::Point2f unit_normal(const cv::Point2f& edge_vec, float edge_len) {
    const cv::Point2f dir(edge_vec.x / edge_len, edge_vec.y / edge_len);
    return {-dir.y, dir.x};
}

bool inside(int x, int y, int w, int h) { return x >= 0 && x < w && y >= 0 && y < h; }

// Fraction of the side's four sample points (20..80 %) that have a Canny pixel within 15 px
// along the normal; samples outside the image count neither way.
double canny_score(const Side& side, const CannyProbe& canny, cv::Size size) {
    const cv::Point2f edge_vec = side.end - side.start;
    const float edge_len = point_distance(side.start, side.end);
    if (edge_len < 1.0f) return 0.0;
    const cv::Point2f normal = unit_normal(edge_vec, edge_len);
    const int w = size.width, h = size.height;
    int hits = 0, samples_count = 0;
    for (int i = 1; i <= 4; ++i) {
        const float frac = static_cast<float>(i / 5.0);
        const cv::Point2f sample = side.start + frac * edge_vec;
        const int px = round_half_even_int(sample.x);
        const int py = round_half_even_int(sample.y);
        if (!inside(px, py, w, h)) continue;
        std::vector<cv::Point> along;
        for (int offset = -kCannySearchPx; offset <= kCannySearchPx; ++offset) {
            const cv::Point2f p = sample + static_cast<float>(offset) * normal;
            const int nx = round_half_even_int(p.x);
            const int ny = round_half_even_int(p.y);
            if (inside(nx, ny, w, h)) along.emplace_back(nx, ny);
        }
        const std::vector<bool> edges = canny.edges_at(along);
        if (std::find(edges.begin(), edges.end(), true) != edges.end()) ++hits;
        ++samples_count;
    }
    return static_cast<double>(hits) / std::max(samples_count, 1);
}

// A score as the log shows it: rounded to two decimals, then in shortest form.
std::string score_text(double v) {
    const std::string fixed = format_fixed(v, 2);
    double rounded = v;
    std::from_chars(fixed.data(), fixed.data() + fixed.size(), rounded);
    return format_float(rounded);
}

template <typename T, typename Fn>
std::string list_text(const T& items, Fn fn) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += fn(items[i]);
    }
    return out + "]";
}

cv::Vec4f fit_line(const std::vector<cv::Point2f>& pts) {
    cv::Vec4f line;
    cv::fitLine(pts, line, cv::DIST_HUBER, 0, 0.01, 0.01);
    return line;
}

using NormalSamples = std::array<std::vector<cv::Point>, 3>;

// The pixels along the normal of the side p1 -> p2 (within +-window, inside a map of `map_size`)
// at each sample of the side, in their order; none for a side shorter than 1 px.
std::optional<NormalSamples> normal_samples(const cv::Point2f& p1, const cv::Point2f& p2, cv::Size map_size,
                                           int window) {
    const int h = map_size.height, w = map_size.width;
    const cv::Point2f edge_vec = p2 - p1;
    const float edge_len = point_distance(p1, p2);
    if (edge_len < 1.0f) return std::nullopt;
    const cv::Point2f normal = unit_normal(edge_vec, edge_len);
    NormalSamples samples;
    for (int k = 0; k < 3; ++k) {
        const cv::Point2f sample = p1 + kSampleFracs[k] * edge_vec;
        for (int offset = -window; offset <= window; ++offset) {
            const cv::Point2f pt = sample + static_cast<float>(offset) * normal;
            const int px = round_half_even_int(pt.x);
            const int py = round_half_even_int(pt.y);
            if (inside(px, py, w, h)) samples[k].emplace_back(px, py);
        }
    }
    return samples;
}

// _sample_edge_and_search over a side's normal samples (none for a side too short), whose values
// come from `values_of` (pixels in, values out in their order).
template <typename ValuesOf>
std::optional<std::array<cv::Point2f, 3>> search_side(const std::optional<NormalSamples>& samples,
                                                      double min_edge_score, ValuesOf values_of) {
    if (!samples) return std::nullopt;

    std::array<cv::Point2f, 3> found_points;
    for (int k = 0; k < 3; ++k) {
        const float frac = kSampleFracs[k];
        const std::vector<cv::Point>& pixels = (*samples)[k];
        const std::vector<float> scores = values_of(pixels);
        double best_score = -1.0;
        std::optional<cv::Point2f> best_pt;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const double score = scores[i];
            if (score > best_score) {  // strict: the smallest offset wins among equal maxima
                best_score = score;
                best_pt = cv::Point2f(static_cast<float>(pixels[i].x), static_cast<float>(pixels[i].y));
            }
        }
        if (!best_pt || best_score < min_edge_score) {
            _log("  [_sample_edge_and_search] 采样失败 frac=" + format_float(frac) + " best_score=" +
                 format_fixed(best_score, 3) + " < " + format_float(min_edge_score));
            return std::nullopt;
        }
        _log("  [_sample_edge_and_search] 采样成功 frac=" + format_float(frac) + " best_score=" +
             format_fixed(best_score, 3) + " pt=(" + format_fixed(best_pt->x, 0) + "," +
             format_fixed(best_pt->y, 0) + ")");
        found_points[k] = *best_pt;
    }

    const cv::Point2f v = found_points[2] - found_points[0];
    const float v_len = point_distance(found_points[0], found_points[2]);
    if (v_len < 1.0f) {
        _log("  [_sample_edge_and_search] 共线性校验失败: P2=P4");
        return std::nullopt;
    }
    const cv::Point2f w_vec = found_points[1] - found_points[0];
    const float cross = std::abs(v.x * w_vec.y - v.y * w_vec.x);
    const float dist = cross / v_len;
    if (dist > kMaxLineDevPx) {
        _log("  [_sample_edge_and_search] 共线性校验失败: P3 偏离 P2-P4 直线 " + format_fixed(dist, 1) + "px > " +
             format_float(kMaxLineDevPx) + "px");
        return std::nullopt;
    }
    _log("  [_sample_edge_and_search] 共线性校验通过: P3 偏离 " + format_fixed(dist, 1) + "px");
    return found_points;
}

std::optional<Corners> refine_steps(const Corners& yolo_corners, const cv::Mat& image_bgr, int window,
                                    double min_edge_score) {
    // Canny runs only around the pixels the scores read.
    const CannyProbe canny(image_bgr, kCannyLow, kCannyHigh);

    const Corners c = order_points(yolo_corners);
    // Bottom and left run from their left or top end; the direction fixes the normal's side.
    const std::array<Side, 4> sides = {{{c[0], c[1]}, {c[1], c[2]}, {c[3], c[2]}, {c[0], c[3]}}};

    std::array<double, 4> edge_scores {};
    std::array<bool, 4> need_refine {};
    for (int i = 0; i < 4; ++i) {
        edge_scores[i] = canny_score(sides[i], canny, image_bgr.size());
        need_refine[i] = edge_scores[i] < HIT_THRESHOLD;
    }
    _log("  [_refine] Canny 评分: " + list_text(edge_scores, score_text) +
         ", 精修: " + list_text(need_refine, [](bool b) { return std::string(format_bool(b)); }));

    if (std::none_of(need_refine.begin(), need_refine.end(), [](bool b) { return b; })) {
        _log("  [_refine] 所有边 Canny 评分都 ≥ " + format_float(HIT_THRESHOLD) + "，跳过 PiDiNet 精修");
        return std::nullopt;
    }

    // Only the values along the searched normals are computed, from crops of the photo.
    std::array<std::optional<NormalSamples>, 4> samples;
    int expected_requests = 0;
    for (int i = 0; i < 4; ++i) {
        if (!need_refine[i]) continue;
        samples[i] = normal_samples(sides[i].start, sides[i].end, image_bgr.size(), window);
        if (samples[i]) expected_requests += static_cast<int>(samples[i]->size());
    }
    std::optional<EdgeMapProbe> edges = EdgeMapProbe::open(image_bgr, 2 * window + 1, expected_requests);
    if (!edges) return std::nullopt;
    const auto values_of = [&](const std::vector<cv::Point>& pixels) { return edges->values_at(pixels); };

    std::array<cv::Vec4f, 4> refined_lines;
    for (int i = 0; i < 4; ++i) {
        const Side& s = sides[i];
        std::optional<std::array<cv::Point2f, 3>> found;
        if (need_refine[i]) {
            found = search_side(samples[i], min_edge_score, values_of);
        }
        // A side that needs no refinement, or whose search failed, keeps the line through its corners.
        refined_lines[i] = found ? fit_line({(*found)[0], (*found)[1], (*found)[2]}) : fit_line({s.start, s.end});
    }

    Corners refined_corners;
    for (int k = 0; k < 4; ++k) {
        const std::optional<cv::Point2f> pt =
            _line_intersection(refined_lines[kCornerPairs[k][0]], refined_lines[kCornerPairs[k][1]]);
        if (!pt) return std::nullopt;
        refined_corners[k] = *pt;
    }
    return _validate_idcard_corners(refined_corners, image_bgr);
}

}  // namespace

std::optional<Corners> _refine_corners_by_pidinet(const Corners& corners, const cv::Mat& image_bgr, int window,
                                                  double min_edge_score) {
    try {
        return refine_steps(corners, image_bgr, window, min_edge_score);
    } catch (const std::exception& e) {
        // The caller keeps its own corners; the reason goes to the debug log.
        _log(std::string("[_refine_corners_by_pidinet] 精修失败: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::array<cv::Point2f, 3>> _sample_edge_and_search(const cv::Point2f& p1, const cv::Point2f& p2,
                                                                  const cv::Mat& edge_map, int window,
                                                                  double min_edge_score) {
    CV_Assert(edge_map.type() == CV_32FC1);
    return search_side(normal_samples(p1, p2, edge_map.size(), window), min_edge_score,
                       [&](const std::vector<cv::Point>& pixels) {
        std::vector<float> values;
        for (const cv::Point& p : pixels) values.push_back(edge_map.at<float>(p));
        return values;
    });
}

std::optional<cv::Point2f> _line_intersection(const cv::Vec4f& line1, const cv::Vec4f& line2) {
    const float vx1 = line1[0], vy1 = line1[1], x1 = line1[2], y1 = line1[3];
    const float vx2 = line2[0], vy2 = line2[1], x2 = line2[2], y2 = line2[3];
    const float det = vx1 * (-vy2) - (-vx2) * vy1;
    if (static_cast<double>(std::abs(det)) < 1e-06) return std::nullopt;

    // m * t = rhs with m = [[vx1, -vx2], [vy1, -vy2]], solved in single precision by elimination
    // with partial pivoting, as a general 2 x 2 solver does.
    float a00 = vx1, a01 = -vx2, a10 = vy1, a11 = -vy2;
    float b0 = x2 - x1, b1 = y2 - y1;
    if (std::abs(a10) > std::abs(a00)) {
        std::swap(a00, a10);
        std::swap(a01, a11);
        std::swap(b0, b1);
    }
    const float l = a10 / a00;
    const float u11 = a11 - l * a01;
    if (u11 == 0.0f) throw std::runtime_error("Singular matrix");
    const float t1 = (b1 - l * b0) / u11;
    const float t0 = (b0 - a01 * t1) / a00;
    return cv::Point2f(x1 + t0 * vx1, y1 + t0 * vy1);
}

}  // namespace tessavo::pipeline
