#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_lines.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

using Contour = std::vector<cv::Point>;

// The outer contour of a filled shape drawn by `draw` on a 500 x 400 canvas.
template <typename Draw>
Contour outline_of(Draw draw) {
    cv::Mat canvas(400, 500, CV_8UC1, cv::Scalar(0));
    draw(canvas);
    std::vector<Contour> contours;
    cv::findContours(canvas, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    EXPECT_EQ(contours.size(), 1u);
    return contours.at(0);
}

TEST(EdgeLines, FourCornerPointsAreTooFewForLines) {
    EXPECT_FALSE(tp::_find_corners_via_edge_lines({{10, 10}, {200, 10}, {200, 120}, {10, 120}}));
}

TEST(EdgeLines, RoundedCardGivesTheMeetingPointsOfItsSides) {
    // A card turned by 7 degrees whose corners are rounded with a radius of 25 px.
    const tp::Corners sharp = tt::centred_quad({500, 400}, tp::CARD_RATIO, 0.7, 7.0);
    const Contour outline = outline_of([&](cv::Mat& canvas) {
        tt::Document card = tt::render_card(350, 221);
        cv::Point2f src[4] = {{0, 0}, {350, 0}, {350, 221}, {0, 221}};
        cv::Mat m = cv::getPerspectiveTransform(src, sharp.data());
        cv::warpPerspective(card.mask, canvas, m, canvas.size(), cv::INTER_NEAREST);
    });
    auto corners = tp::_find_corners_via_edge_lines(outline);
    ASSERT_TRUE(corners);
    EXPECT_LE(tt::worst_corner_error(*corners, sharp), 1.5);
    // Ordered TL, TR, BR, BL, and beyond the arcs: no corner lies on the outline itself.
    EXPECT_EQ(*corners, tp::order_points(*corners));
    for (const cv::Point2f& c : *corners) EXPECT_LT(cv::pointPolygonTest(outline, c, true), -3.0);
}

TEST(EdgeLines, ASideWithTooFewHullPointsGivesNone) {
    // Three sides bulge slightly (so their points stay on the hull); the left side is straight,
    // so apart from the corners it has no hull points.
    Contour pts;
    for (int x = 100; x <= 400; x += 10) pts.emplace_back(x, 100 - int(std::lround(4 * std::sin(CV_PI * (x - 100) / 300.0))));
    for (int y = 110; y <= 290; y += 10) pts.emplace_back(400 + int(std::lround(4 * std::sin(CV_PI * (y - 100) / 200.0))), y);
    for (int x = 400; x >= 100; x -= 10) pts.emplace_back(x, 300 + int(std::lround(4 * std::sin(CV_PI * (x - 100) / 300.0))));
    EXPECT_FALSE(tp::_find_corners_via_edge_lines(pts));
    // With a bulge on the left as well the four lines meet.
    for (int y = 290; y >= 110; y -= 10) pts.emplace_back(100 - int(std::lround(4 * std::sin(CV_PI * (y - 100) / 200.0))), y);
    auto corners = tp::_find_corners_via_edge_lines(pts);
    ASSERT_TRUE(corners);
    EXPECT_LE(tt::worst_corner_error(*corners, {{{100, 100}, {400, 100}, {400, 300}, {100, 300}}}), 5.0);  // the bulges pull the lines out a little
}

TEST(EdgeLines, AnEmptyOutlineIsAnError) { EXPECT_ANY_THROW(tp::_find_corners_via_edge_lines({})); }

}  // namespace
