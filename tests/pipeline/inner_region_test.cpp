#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/inner_region.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

constexpr int kW = 640, kH = 480;

cv::Mat blank() { return cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0)); }

// A closed outline through `corners`, `thickness` px wide, with the piece of side 0 (TL -> TR)
// between the fractions gap_from and gap_to left out.
cv::Mat outline(const tp::Corners& corners, int thickness = 2, double gap_from = 0, double gap_to = 0) {
    cv::Mat map = blank();
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f a = corners[i], b = corners[(i + 1) % 4];
        auto draw = [&](double f, double t) {
            cv::line(map, a + float(f) * (b - a), a + float(t) * (b - a), cv::Scalar(255), thickness);
        };
        if (i == 0 && gap_to > gap_from) {
            draw(0, gap_from);
            draw(gap_to, 1);
        } else {
            draw(0, 1);
        }
    }
    return map;
}

tp::Corners narrow(const tp::CornersD& c) {
    tp::Corners out;
    for (int i = 0; i < 4; ++i) out[i] = cv::Point2f(float(c[i].x), float(c[i].y));
    return out;
}

TEST(InnerRegion, AFullFrameBoxGivesItsOwnCornersScaledBack) {
    cv::Mat map = blank();
    cv::rectangle(map, cv::Point(40, 30), cv::Point(600, 450), cv::Scalar(255), 1);
    // The region inside runs from (41, 31) to (599, 449); right and bottom are one past it.
    const tp::CornersD expected = {{{41, 31}, {600, 31}, {600, 450}, {41, 450}}};
    auto same = tp::_detect_inner_region(map, kH, kW, tp::CARD_RATIO, 1.0);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, expected);
    auto doubled = tp::_detect_inner_region(map, kH, kW, tp::CARD_RATIO, 0.5);
    ASSERT_TRUE(doubled);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*doubled)[i], 2.0 * expected[i]);
}

TEST(InnerRegion, ASmallerCardGetsTheRectangleOfItsEdges) {
    const tp::Corners card = tt::centred_quad({kW, kH}, tp::CARD_RATIO, 0.5, 8.0);
    const cv::Mat map = outline(card);
    auto found = tp::_detect_inner_region(map, kH, kW, tp::CARD_RATIO, 1.0);
    ASSERT_TRUE(found);
    EXPECT_LE(tt::worst_corner_error(narrow(*found), card), 2.0);
    auto scaled = tp::_detect_inner_region(map, kH, kW, tp::CARD_RATIO, 0.25);
    ASSERT_TRUE(scaled);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cv::norm((*scaled)[i] - 4.0 * (*found)[i]), 0.0, 1e-9);
}

TEST(InnerRegion, NothingFencedInOrNoCardShapeGivesNone) {
    EXPECT_FALSE(tp::_detect_inner_region(blank(), kH, kW, tp::CARD_RATIO, 1.0));
    const tp::Corners square = {{{170, 90}, {470, 90}, {470, 390}, {170, 390}}};
    EXPECT_FALSE(tp::_detect_inner_region(outline(square), kH, kW, tp::CARD_RATIO, 1.0));
    // A card outline with a wide gap: the fill runs out to the border.
    const tp::Corners card = tt::centred_quad({kW, kH}, tp::CARD_RATIO, 0.5, 0.0);
    EXPECT_FALSE(tp::_detect_inner_region(outline(card, 2, 0.3, 0.5), kH, kW, tp::CARD_RATIO, 1.0));
}

TEST(InnerRegion, ARegionWithinThreePixelsOfTheBorderIsNoCandidate) {
    for (int left : {1, 2}) {
        cv::Mat map = blank();
        cv::rectangle(map, cv::Point(left, 60), cv::Point(left + 500, 400), cv::Scalar(255), 1);
        // The region inside starts at x = left + 1.
        EXPECT_EQ(tp::_detect_inner_region(map, kH, kW, tp::CARD_RATIO, 1.0).has_value(), left + 1 >= 3)
            << "outline at x = " << left;
    }
}

TEST(InnerRegion, PassZerosResultStands) {
    // A 28 px gap in a side slanted by 6 degrees: the bars of pass 0 still fence the card in, the
    // square of pass 1 does not; the search answers with pass 0 and never looks at pass 1.
    const tp::Corners card = tt::centred_quad({kW, kH}, tp::CARD_RATIO, 0.55, 6.0);
    const cv::Mat map = outline(card, 3, 0.45, 0.53);
    auto pass0 = tp::_inner_region_pass(map, kH, kW, tp::CARD_RATIO, 1.0, 1.0, 0);
    ASSERT_TRUE(pass0);
    EXPECT_FALSE(tp::_inner_region_pass(map, kH, kW, tp::CARD_RATIO, 1.0, 1.0, 1));
    auto found = tp::_detect_inner_region(map, kH, kW, tp::CARD_RATIO, 1.0);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *pass0);
    EXPECT_LE(tt::worst_corner_error(narrow(*found), card), 4.0);
}

}  // namespace
