/*
 * Checks the rating of how well a quadrilateral's sides lie on edges of a photo. The tests draw
 * dark lines on flat grey and compare the total score, the scores per side, the hit count and the
 * reason. A side has four sample points, so hits count out of 16, and side scores run top, right,
 * bottom, left. A quadrilateral that cannot be sampled scores 0 without side scores or hits. An
 * OpenCV error becomes the reason and a log entry, so the error tests run in a working directory
 * of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <opencv2/imgproc.hpp>

#include "pipeline/corner_quality.h"
#include "support/scratch.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

const tp::Corners kBox = {{{40, 30}, {360, 30}, {360, 230}, {40, 230}}};

cv::Mat plain(int w = 400, int h = 260) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(200, 200, 200)); }

cv::Mat with_outline(const tp::Corners& quad) {
    cv::Mat img = plain();
    std::vector<cv::Point> poly;
    for (const auto& p : quad) poly.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::polylines(img, poly, true, cv::Scalar(30, 30, 30), 2);
    return img;
}

TEST(CornerQuality, QuadrilateralOnEdgesScoresOneInEveryOrder) {
    const cv::Mat img = with_outline(kBox);
    // next_permutation ends after the last ordering in sorted sequence, so the start at 0, 1, 2, 3
    // is what makes the loop cover all 24 corner orders.
    std::array<int, 4> idx = {0, 1, 2, 3};
    do {
        const tp::Corners in = {kBox[idx[0]], kBox[idx[1]], kBox[idx[2]], kBox[idx[3]]};
        const tp::CornerQuality q = tp::_evaluate_corner_quality(in, img);
        EXPECT_EQ(q.score, 1.0);
        ASSERT_TRUE(q.edge_scores.has_value());
        EXPECT_EQ(*q.edge_scores, (std::array<double, 4> {1.0, 1.0, 1.0, 1.0}));
        EXPECT_EQ(q.hits, "16/16");
        EXPECT_EQ(q.reason, "ok");
    } while (std::next_permutation(idx.begin(), idx.end()));
}

TEST(CornerQuality, QuadrilateralOffTheEdgesScoresZero) {
    const tp::CornerQuality q = tp::_evaluate_corner_quality(kBox, plain());
    EXPECT_EQ(q.score, 0.0);
    EXPECT_EQ(*q.edge_scores, (std::array<double, 4> {0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(q.hits, "0/16");
    EXPECT_EQ(q.reason, "命中率 0/16=0.00 < 阈值 0.5");
    // A hit rate equal to the threshold passes: 0.0 is not below 0.0.
    EXPECT_EQ(tp::_evaluate_corner_quality(kBox, plain(), 0.0).reason, "ok");
}

TEST(CornerQuality, HitRateAgainstTheThreshold) {
    // Only the top and bottom sides drawn: 8 of 16, which is not below 0.5.
    cv::Mat half = plain();
    cv::line(half, {40, 30}, {360, 30}, cv::Scalar(30, 30, 30), 2);
    cv::line(half, {40, 230}, {360, 230}, cv::Scalar(30, 30, 30), 2);
    tp::CornerQuality q = tp::_evaluate_corner_quality(kBox, half);
    EXPECT_EQ(q.score, 0.5);
    // The vertical sides get no hits although the drawn lines touch their ends, because the
    // samples lie inside a side and not on its corners.
    EXPECT_EQ(*q.edge_scores, (std::array<double, 4> {1.0, 0.0, 1.0, 0.0}));
    EXPECT_EQ(q.reason, "ok");
    EXPECT_EQ(tp::_evaluate_corner_quality(kBox, half, 0.75).reason, "命中率 8/16=0.50 < 阈值 0.75");

    // Two short marks under the top side's samples at x = 104 and 168: 2/16 rounds to 0.12.
    cv::Mat two = plain();
    // Samples divide a side into fifths: 40 + 320 / 5 = 104 and 40 + 2 * 320 / 5 = 168. Two of the
    // top side's four samples hit, so that side scores 0.5.
    cv::line(two, {100, 30}, {108, 30}, cv::Scalar(30, 30, 30), 2);
    cv::line(two, {164, 30}, {172, 30}, cv::Scalar(30, 30, 30), 2);
    q = tp::_evaluate_corner_quality(kBox, two);
    EXPECT_EQ(q.score, 0.125);
    EXPECT_EQ(*q.edge_scores, (std::array<double, 4> {0.5, 0.0, 0.0, 0.0}));
    EXPECT_EQ(q.hits, "2/16");
    // 0.125 is exact in binary, and formatting it to two places rounds the tie to the even digit,
    // hence 0.12 and not 0.13.
    EXPECT_EQ(q.reason, "命中率 2/16=0.12 < 阈值 0.5");
}

TEST(CornerQuality, DegenerateSidesAndSamplesOutsideTheImage) {
    struct Case {
        tp::Corners corners;
        const char* reason;
    };
    // When several sides fail, the reason names the earlier one: in the last case the right and
    // the bottom side both leave the 260-row image, and the right one is reported. With corners at
    // x = -12 the top side still passes, since its first sample lies at -12 + 112 / 5 = 10.4.
    const Case cases[] = {
        {{{{50, 50}, {50, 50}, {50, 50}, {50, 50}}}, "上边长过短"},
        {{{{10, 10}, {100, 10}, {100, 10.5f}, {10, 80}}}, "右边长过短"},
        // Four points on one line of the outline are no quadrilateral, edges or not.
        {{{{40, 30}, {140, 30}, {260, 30}, {360, 30}}}, "右边长过短"},
        {{{{40, 30}, {40, 100}, {40, 160}, {40, 230}}}, "上边长过短"},
        // Corners outside the image are fine as long as the samples lie inside.
        {{{{-12, 10}, {100, 10}, {100, 80}, {-12, 80}}}, "左边采样点超出图像范围"},
        {{{{20, 20}, {300, 20}, {300, 400}, {20, 400}}}, "右边采样点超出图像范围"},
    };
    const cv::Mat img = with_outline(kBox);
    for (const Case& c : cases) {
        const tp::CornerQuality q = tp::_evaluate_corner_quality(c.corners, img);
        EXPECT_EQ(q.reason, c.reason);
        EXPECT_EQ(q.score, 0.0);
        EXPECT_FALSE(q.edge_scores.has_value()) << c.reason;
        EXPECT_FALSE(q.hits.has_value()) << c.reason;
    }
}

TEST(CornerQuality, SamplesOnTheBorderUseAClippedWindow) {
    // The top side runs along row 0; the photo's only edge is a step two rows below it.
    cv::Mat img = plain(200, 100);
    // Rows 0 and 1 are dark, so the step lies between rows 1 and 2 while the samples sit on row 0.
    // A window centred there reaches above the image and has to be cut to fit.
    img.rowRange(0, 2).setTo(cv::Scalar(20, 20, 20));
    const tp::Corners quad = {{{20, 0}, {180, 0}, {180, 80}, {20, 80}}};
    const tp::CornerQuality q = tp::_evaluate_corner_quality(quad, img);
    ASSERT_TRUE(q.edge_scores.has_value()) << q.reason;
    EXPECT_EQ((*q.edge_scores)[0], 1.0);
    // The hits come from the top side alone; the samples of the vertical sides start at row 80 / 5
    // = 16, far from the step.
    EXPECT_EQ(q.hits, "4/16");
}

TEST(CornerQuality, ErrorIsCaughtLoggedAndReported) {
    tt::ScopedWorkingDir dir;
    // One channel makes an OpenCV call fail. kBox also extends past this 100 x 100 image, yet the
    // expected reason is the exception, so the failure comes before the range check of the
    // samples.
    const cv::Mat one_channel(100, 100, CV_8UC1, cv::Scalar(128));
    const tp::CornerQuality q = tp::_evaluate_corner_quality(kBox, one_channel);
    EXPECT_EQ(q.score, 0.0);
    EXPECT_EQ(q.reason.rfind("异常: ", 0), 0u) << q.reason;
    EXPECT_GT(q.reason.size(), std::string("异常: ").size());
    // One entry, whose text (an OpenCV error spans several lines) is the reason's message.
    const std::string message = q.reason.substr(std::string("异常: ").size());
    EXPECT_EQ(message.rfind("OpenCV", 0), 0u) << message;
    // The stamp "[HH:MM:SS] " takes 11 characters, which substr drops. Comparing the rest of the
    // file as one string shows that a message of several lines gets a single stamp.
    EXPECT_EQ(tt::file_contents("detect_debug.log").substr(11),
              "[_evaluate_corner_quality] 评分失败: " + message + "\n");
}

TEST(CornerQuality, UnwritableDebugLogChangesNothing) {
    tt::ScopedWorkingDir dir;
    // A directory takes the log's name, so the entry cannot be written; the caller must still get
    // the original error as the reason.
    tt::block_debug_log();
    const cv::Mat one_channel(100, 100, CV_8UC1, cv::Scalar(128));
    const tp::CornerQuality q = tp::_evaluate_corner_quality(kBox, one_channel);
    EXPECT_EQ(q.reason.rfind("异常: ", 0), 0u) << q.reason;
}

}  // namespace
