/*
 * Orders a mask's outer contours by area and rates a single contour against a target aspect ratio.
 * The functions share no state, and what the extraction returns can be passed to the scorer one
 * contour at a time. The scorer's tests must keep their order: the area and short-side tests also
 * keep later divisors above zero.
 */
#include "pipeline/contours.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {
constexpr double kMinAreaPct = 0.05;
constexpr double kMaxAreaPct = 0.9;
constexpr double kMinSolidity = 0.6;
constexpr double kMinShortSidePx = 20.0;
constexpr double kMaxRatioDev = 0.35;
constexpr double kBestAreaPct = 0.4;
}  // namespace

std::vector<Contour> _extract_contours_from_mask(const cv::Mat& binary_mask) {
    std::vector<Contour> contours = find_outer_contours(binary_mask);
    std::vector<double> areas;
    areas.reserve(contours.size());
    for (const auto& c : contours) areas.push_back(cv::contourArea(c));
    // Sorting indices leaves `contours` in place, so `areas[i]` still belongs to `contours[i]`;
    // each index occurs once, so no contour is moved from twice.
    std::vector<std::size_t> order(contours.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    std::vector<Contour> sorted;
    sorted.reserve(contours.size());
    for (std::size_t i : order) sorted.push_back(std::move(contours[i]));
    return sorted;
}

std::size_t largest_contour_index(const std::vector<Contour>& contours) {
    std::size_t best = 0;
    // `at(0)` throws std::out_of_range on an empty list.
    double best_area = cv::contourArea(contours.at(0));
    for (std::size_t i = 1; i < contours.size(); ++i) {
        const double a = cv::contourArea(contours[i]);
        if (a > best_area) {
            best_area = a;
            best = i;
        }
    }
    return best;
}

ContourScore _score_contour(const Contour& cnt, double img_area, double card_ratio) {
    ContourScore rejected;
    const double area = cv::contourArea(cnt);
    const double area_pct = area / img_area;
    rejected.area_pct = area_pct;
    if (area_pct < kMinAreaPct || area_pct > kMaxAreaPct) return rejected;

    Contour hull;
    cv::convexHull(cnt, hull);
    // The area test has left `area` above zero, and the hull is at least as large, so this cannot
    // divide by zero.
    const double solidity = area / cv::contourArea(hull);
    if (solidity < kMinSolidity) return rejected;

    const MinAreaBox rect = min_area_box(cnt);
    const double rect_w = rect.long_side;
    const double rect_h = rect.short_side;
    if (rect_h < kMinShortSidePx) return rejected;

    // Relative error: with a `card_ratio` of 1.6, a 200 by 100 box gives |2.0 - 1.6| / 1.6 = 0.25,
    // which passes.
    const double ratio_dev = std::abs(rect_w / rect_h - card_ratio) / card_ratio;
    if (ratio_dev > kMaxRatioDev) return rejected;

    const double ratio_score = 1.0 - ratio_dev;
    // A share of 0.2 scores 0.5 and 0.4 scores 1; from 0.8 up the cap holds the score at 0 instead
    // of letting it go negative.
    const double area_score = 1.0 - std::min(std::abs(area_pct - kBestAreaPct) / kBestAreaPct, 1.0);
    const double solidity_score = solidity;
    ContourScore result;
    result.score = ratio_score * 0.5 + area_score * 0.25 + solidity_score * 0.25;
    result.box = rect.box;
    result.area_pct = area_pct;
    return result;
}

}  // namespace tessavo::pipeline
