/*
 * Checks how outlines are extracted from a mask and how one outline is rated as a card candidate.
 * The extraction tests draw filled rectangles and compare the returned order with a direct
 * findContours run. The scoring tests pass polygons with exact corners and an image area that
 * gives the wanted area share, then expect a weighted sum: half for the side ratio, a quarter each
 * for area share and solidity. An outline refused for its short side or its ratio scores -1 and
 * has no box, but keeps its area share.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pipeline/contours.h"

namespace tp = tessavo::pipeline;

namespace {

// The far corners are x + w and y + h, not the last pixel inside, so contourArea gives exactly w *
// h.
tp::Contour rect(int x, int y, int w, int h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }

TEST(ExtractContours, EmptyMaskGivesNothing) {
    EXPECT_TRUE(tp::_extract_contours_from_mask(cv::Mat::zeros(50, 80, CV_8UC1)).empty());
}

TEST(ExtractContours, LargestFirstAndEqualAreasKeepTheirOrder) {
    cv::Mat mask = cv::Mat::zeros(200, 300, CV_8UC1);
    // The fill values 255, 7 and 1 all count as foreground, because findContours treats non-zero
    // pixels alike.
    cv::rectangle(mask, cv::Rect(10, 10, 30, 20), cv::Scalar(255), cv::FILLED);    // small
    cv::rectangle(mask, cv::Rect(100, 20, 40, 40), cv::Scalar(7), cv::FILLED);     // equal A
    cv::rectangle(mask, cv::Rect(60, 120, 150, 60), cv::Scalar(255), cv::FILLED);  // largest
    cv::rectangle(mask, cv::Rect(220, 30, 40, 40), cv::Scalar(1), cv::FILLED);     // equal B

    std::vector<tp::Contour> raw;
    cv::findContours(mask.clone(), raw, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<int> equal_in_raw_order;
    for (const auto& c : raw) {
        // A traced outline runs through the centres of the border pixels, so a 40 x 40 block
        // encloses 39 * 39 = 1521. Integer corners make the area exact, so == works here.
        if (cv::contourArea(c) == 39.0 * 39.0) equal_in_raw_order.push_back(cv::boundingRect(c).x);
    }
    ASSERT_EQ(equal_in_raw_order.size(), 2u);

    const auto sorted = tp::_extract_contours_from_mask(mask);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(cv::boundingRect(sorted[0]).x, 60);
    EXPECT_EQ(cv::boundingRect(sorted[1]).x, equal_in_raw_order[0]);
    EXPECT_EQ(cv::boundingRect(sorted[2]).x, equal_in_raw_order[1]);
    EXPECT_EQ(cv::boundingRect(sorted[3]).x, 10);
}

TEST(ScoreContour, CardShapedConvexContourAtFortyPercentScoresOne) {
    const tp::Contour card = rect(20, 30, 856, 540);
    const double area = 856.0 * 540.0;
    // The second argument is the image area: 462240 / 0.4 = 1155600 puts the card at the share
    // where the area part peaks.
    const tp::ContourScore s = tp::_score_contour(card, area / 0.4);
    EXPECT_NEAR(s.score, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(s.area_pct, 0.4);
    ASSERT_TRUE(s.box.has_value());
    // The box is the rectangle itself, consecutive points adjacent.
    cv::Rect2f bounds = cv::boundingRect(std::vector<cv::Point2f>(s.box->begin(), s.box->end()));
    EXPECT_NEAR(bounds.x, 20, 1e-3);
    EXPECT_NEAR(bounds.y, 30, 1e-3);
    EXPECT_NEAR(bounds.width, 856, 1e-3);
    EXPECT_NEAR(bounds.height, 540, 1e-3);
    for (int i = 0; i < 4; ++i) {
        // Neighbouring corners differ in one coordinate; a crossed order would give a step such as
        // (856, 540).
        const cv::Point2f d = (*s.box)[(i + 1) % 4] - (*s.box)[i];
        EXPECT_TRUE(std::abs(d.x) < 1e-3 || std::abs(d.y) < 1e-3) << "side " << i << " is a diagonal";
    }
}

TEST(ScoreContour, AreaScoreFollowsDistanceFromFortyPercent) {
    const tp::Contour card = rect(0, 0, 856, 540);
    const double area = 856.0 * 540.0;
    struct Case {
        double area_pct;
        double area_score;
    };
    // The area part is 1 - |share - 0.4| / 0.4, cut off at 0: a share of 0.2 gives 0.5, while 0.85
    // would give -0.125 and counts as 0.
    for (const Case c : {Case{0.2, 0.5}, Case{0.6, 0.5}, Case{0.85, 0.0}, Case{0.4, 1.0}}) {
        const tp::ContourScore s = tp::_score_contour(card, area / c.area_pct);
        // ratio and solidity are perfect, so the score is 0.75 + 0.25 * area_score.
        EXPECT_NEAR(s.score, 0.75 + 0.25 * c.area_score, 1e-6) << c.area_pct;
    }
}

TEST(ScoreContour, BoundariesAreScoredAndJustBeyondRejected) {
    const double area = 856.0 * 540.0;
    const tp::Contour card = rect(0, 0, 856, 540);
    // Area share exactly 0.05 and 0.9.
    EXPECT_GT(tp::_score_contour(card, area * 20).score, 0);
    EXPECT_GT(tp::_score_contour(card, area * 10 / 9).score, 0);
    // One unit of image area is enough to cross a limit: 462240 / 9244800 is 0.05, and dividing by
    // 9244801 falls just below it.
    EXPECT_EQ(tp::_score_contour(card, area * 20 + 1).score, -1);
    EXPECT_EQ(tp::_score_contour(card, area * 10 / 9 - 1).score, -1);

    // Solidity exactly 0.6: a notch of 40 % of the rectangle cut from the top.
    const tp::Contour notched = {{0, 0}, {214, 0}, {214, 432}, {642, 432}, {642, 0},
                                 {856, 0}, {856, 540}, {0, 540}};
    // The hull is the full rectangle, so solidity is (462240 - 428 * 432) / 462240 = 0.6, and the
    // area share is the same. The score is 0.5 + 0.125 + 0.15 = 0.775.
    const tp::ContourScore at_limit = tp::_score_contour(notched, area);
    EXPECT_GT(at_limit.score, 0);
    EXPECT_NEAR(at_limit.score, 0.5 + 0.25 * (1.0 - std::abs(0.6 - 0.4) / 0.4) + 0.25 * 0.6, 1e-6);
    const tp::Contour deeper = {{0, 0}, {214, 0}, {214, 433}, {642, 433}, {642, 0},
                                {856, 0}, {856, 540}, {0, 540}};
    // One more row of notch leaves 276916 / 462240, about 0.599. That is still an accepted area
    // share, so solidity causes the rejection.
    EXPECT_EQ(tp::_score_contour(deeper, area).score, -1);

    // Short side exactly 20 passes; 19 is rejected, after the rectangle was found.
    EXPECT_GT(tp::_score_contour(rect(0, 0, 32, 20), 1600).score, 0);
    // 570 / 1425 keeps the share at 0.4 and 30 : 19 is close to a card, so the short side alone
    // decides.
    const tp::ContourScore thin = tp::_score_contour(rect(0, 0, 30, 19), 1425);
    EXPECT_EQ(thin.score, -1);
    EXPECT_FALSE(thin.box.has_value());
    EXPECT_DOUBLE_EQ(thin.area_pct, 0.4);

    // Aspect deviation exactly 0.35 (2.6 against 4.0) passes; 2.59 is rejected.
    EXPECT_GT(tp::_score_contour(rect(0, 0, 260, 100), 260 * 100 / 0.4, 4.0).score, 0);
    const tp::ContourScore off = tp::_score_contour(rect(0, 0, 259, 100), 259 * 100 / 0.4, 4.0);
    EXPECT_EQ(off.score, -1);
    EXPECT_FALSE(off.box.has_value());
    EXPECT_NEAR(off.area_pct, 0.4, 1e-12);
}

TEST(ScoreContour, SquareIsTooFarFromACard) {
    // A ratio of 1 against 856 / 540 = 1.585 deviates by about 0.37, beyond the 0.35 limit, while
    // a share of 0.3 would pass.
    const tp::ContourScore s = tp::_score_contour(rect(0, 0, 500, 500), 500.0 * 500 / 0.3);
    EXPECT_EQ(s.score, -1);
    EXPECT_FALSE(s.box.has_value());
    EXPECT_NEAR(s.area_pct, 0.3, 1e-12);
}

}  // namespace
