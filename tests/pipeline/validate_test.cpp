/*
 * Tests the check that turns four card corners into an ordered, clipped quadrilateral or refuses
 * them, and the helper that turns corners by 90 degrees. The validation tests pass corners with
 * one shared blank image and read the returned optional, which is empty for a refusal. Accepted
 * corners come back as top left, top right, bottom right, bottom left. The size and aspect cases
 * look only at acceptance, the ordering and clipping cases at exact coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "pipeline/validate.h"

namespace tp = tessavo::pipeline;

namespace {

// cv::Mat takes rows before columns, so the image is 600 wide and 400 high, and the last valid
// position is x = 599, y = 399.
const cv::Mat kImage(400, 600, CV_8UC3, cv::Scalar::all(0));

tp::Corners rect(float x, float y, float w, float h) { return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}}; }

TEST(ValidateCorners, WrongPointCountGivesNone) {
    const std::vector<cv::Point2f> three = {{10, 10}, {300, 10}, {300, 200}};
    const std::vector<cv::Point2f> five = {{10, 10}, {300, 10}, {300, 200}, {10, 200}, {5, 5}};
    EXPECT_FALSE(tp::_validate_idcard_corners(std::vector<cv::Point2f> {}, kImage));
    EXPECT_FALSE(tp::_validate_idcard_corners(three, kImage));
    EXPECT_FALSE(tp::_validate_idcard_corners(five, kImage));
    const std::vector<cv::Point2f> four = {{10, 10}, {310, 10}, {310, 199}, {10, 199}};
    EXPECT_TRUE(tp::_validate_idcard_corners(four, kImage));
}

TEST(ValidateCorners, AnyInputOrderGivesTheSameOrderedResult) {
    const tp::Corners canon = {{{20.5f, 30}, {330, 42}, {322, 230}, {15, 220}}};
    std::array<int, 4> idx = {0, 1, 2, 3};
    // next_permutation visits all 24 orders only because idx starts out ascending. Some orders
    // make the outline cross itself, so the validator cannot rely on neighbours in the input being
    // neighbours on the card.
    do {
        const tp::Corners in = {canon[idx[0]], canon[idx[1]], canon[idx[2]], canon[idx[3]]};
        auto out = tp::_validate_idcard_corners(in, kImage);
        ASSERT_TRUE(out);
        // The comparison is exact: ordering may move points between slots but must not alter a
        // coordinate.
        EXPECT_EQ(*out, canon);
    } while (std::next_permutation(idx.begin(), idx.end()));
}

struct ShapeCase {
    const char* name;
    tp::Corners corners;
    bool accepted;
};

TEST(ValidateCorners, SizeAndAspectBand) {
    // Aspect is judged regardless of orientation: 189 x 300 passes as 300 / 189 = 1.59. The 13 and
    // 19.9 high cards have aspects of 1.54 and 1.51, inside the band, so only their height refuses
    // them.
    const ShapeCase cases[] = {
        {"card 300 x 189", rect(10, 10, 300, 189), true},
        {"square", rect(10, 10, 200, 200), false},
        {"portrait card in band", rect(100, 20, 189, 300), true},
        {"13 high", rect(10, 10, 20, 13), false},
        {"exactly 20 high", rect(10, 10, 40, 20), true},                   // aspect 2.0
        {"19.9 high", rect(10, 10, 30, 19.9f), false},
        // The top side is 15 px, the bottom 30: each pair is represented by its longer side.
        {"trapezoid with a 15 px top", {{{17.5f, 10}, {32.5f, 10}, {40, 30}, {10, 30}}}, true},
        {"aspect just inside the low end", rect(10, 10, 110.97f, 100), true},
        {"aspect just below the low end", rect(10, 10, 110.95f, 100), false},
        {"aspect just inside the high end", rect(10, 10, 206.07f, 100), true},
        {"aspect just above the high end", rect(10, 10, 206.08f, 100), false},
        {"degenerate", rect(10, 10, 0, 0), false},
        // Two points take two roles each: the figure has no height, however its points lie.
        {"very skewed sliver", {{{0, 0}, {100, 0}, {200, 5}, {300, 5}}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tp::_validate_idcard_corners(c.corners, kImage).has_value(), c.accepted) << c.name;
    }
}

TEST(ValidateCorners, BandEndsAreTheDoubleProducts) {
    // Equality on doubles catches a limit computed in float, which the cases above are too coarse
    // to notice.
    EXPECT_EQ(tp::kMinCardAspect, 1.1096296296296295);
    EXPECT_EQ(tp::kMaxCardAspect, 2.0607407407407408);
}

TEST(ValidateCorners, PortraitStaysOnTheDocumentsEdges) {
    // An upright card is ordered and clipped, not turned about its centre.
    const tp::Corners upright = {{{300, 350}, {100, 20}, {289, 20}, {111, 350}}};
    auto out = tp::_validate_idcard_corners(upright, kImage);
    ASSERT_TRUE(out);
    const tp::Corners expected = {{{100, 20}, {289, 20}, {300, 350}, {111, 350}}};
    EXPECT_EQ(*out, expected);
}

TEST(ValidateCorners, ClipsToLastColumnAndRowKeepingFractions) {
    const tp::Corners in = {{{-3.5f, 12.25f}, {300, 8}, {305, 410}, {12.25f, 402}}};
    const tp::Corners before = in;
    auto out = tp::_validate_idcard_corners(in, kImage);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0], cv::Point2f(0, 12.25f));
    EXPECT_EQ((*out)[1], cv::Point2f(300, 8));
    EXPECT_EQ((*out)[2], cv::Point2f(305, 399));
    EXPECT_EQ((*out)[3], cv::Point2f(12.25f, 399));
    EXPECT_EQ(in, before);

    // Corners outside the image on all four sides are pulled in, not refused. The aspect is in the
    // band both before clipping (710 / 510 = 1.39) and after it (599 / 399 = 1.50).
    const tp::Corners wide = {{{-10, -10}, {700, -10}, {700, 500}, {-10, 500}}};
    auto clipped = tp::_validate_idcard_corners(wide, kImage);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(*clipped, (tp::Corners {{{0, 0}, {599, 0}, {599, 399}, {0, 399}}}));
}

TEST(RotateCorners90, BothDirections) {
    // The centre is the origin, so the default maps (x, y) to (y, -x) and "ccw" maps it to (-y,
    // x).
    const tp::Corners cross = {{{10, 0}, {0, 10}, {-10, 0}, {0, -10}}};
    EXPECT_EQ(tp::_rotate_corners_90(cross), (tp::Corners {{{0, -10}, {10, 0}, {0, 10}, {-10, 0}}}));
    EXPECT_EQ(tp::_rotate_corners_90(cross, "cw"), tp::_rotate_corners_90(cross));
    EXPECT_EQ(tp::_rotate_corners_90(cross, "ccw"), (tp::Corners {{{0, 10}, {-10, 0}, {0, -10}, {10, 0}}}));
    EXPECT_EQ(tp::_rotate_corners_90(cross, "anything"), tp::_rotate_corners_90(cross, "ccw"));
}

TEST(RotateCorners90, KeepsCentreAndDistances) {
    const tp::Corners quad = {{{110, 40}, {300, 52}, {290, 170}, {100, 160}}};
    const tp::Corners turned = tp::_rotate_corners_90(quad);
    cv::Point2f c0(0, 0), c1(0, 0);
    for (int i = 0; i < 4; ++i) {
        c0 += quad[i] / 4;
        c1 += turned[i] / 4;
    }
    EXPECT_NEAR(cv::norm(c0 - c1), 0.0, 1e-3);
    // Distances are compared index by index. Merely shifting the corners round by one slot would
    // also satisfy the cross above, but here the distances differ per corner, so it would fail.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cv::norm(quad[i] - c0), cv::norm(turned[i] - c1), 1e-3);
}

}  // namespace
