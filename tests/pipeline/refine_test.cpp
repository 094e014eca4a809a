#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_network.h"
#include "pipeline/refine.h"
#include "support/fakes.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

cv::Point2f unit(cv::Point2f v) { return v / float(cv::norm(v)); }

// Every test runs in its own working directory with no edge network unless it sets one.
class Refine : public ::testing::Test {
protected:
    void TearDown() override { tp::set_edge_network_override(nullptr); }

    tt::ScopedWorkingDir cwd_;
    tt::ScopedEdgeModelDir no_model_ {cwd_.path() + "/models"};
    const cv::Size size_ {800, 560};
    const tp::Corners truth_ = tt::centred_quad(size_, tp::CARD_RATIO, 0.7, 3.0);
    const tt::Photo photo_ = tt::place_document(tt::render_card(), size_, truth_);

    // The truth with its right side moved `px` outward along the top and bottom sides.
    tp::Corners right_side_shifted(float px) const {
        tp::Corners c = truth_;
        c[1] += px * unit(truth_[1] - truth_[0]);
        c[2] += px * unit(truth_[2] - truth_[3]);
        return c;
    }
};

TEST_F(Refine, CornersOnStrongBordersNeedNothing) {
    int calls = 0;
    tp::set_edge_network_override(tt::fake_edge_network(size_, truth_, {}, &calls));
    EXPECT_FALSE(tp::_refine_corners_by_pidinet(truth_, photo_.image));
    EXPECT_EQ(calls, 0);
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 2u);
    // A thin Canny line can slip between two steps of the walk along a slanted normal, so one
    // sample of a side may miss; the side still counts as supported.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  \[_refine\] Canny 评分: \[(1\.0|0\.75), (1\.0|0\.75), (1\.0|0\.75), (1\.0|0\.75)\], 精修: \[False, False, False, False\])"))) << lines[0];
    EXPECT_EQ(lines[1], "  [_refine] 所有边 Canny 评分都 ≥ 0.5，跳过 PiDiNet 精修");
}

TEST_F(Refine, AShiftedSideMovesBackOntoTheBorder) {
    int calls = 0;
    tp::set_edge_network_override(tt::fake_edge_network(size_, truth_, {}, &calls));
    auto refined = tp::_refine_corners_by_pidinet(right_side_shifted(20), photo_.image, 35, 0.18);
    ASSERT_TRUE(refined);
    EXPECT_EQ(calls, 1);
    EXPECT_LE(tt::worst_corner_error(*refined, truth_), 2.0);
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  \[_refine\] Canny 评分: \[\S+, 0\.0, \S+, \S+\], 精修: \[False, True, False, False\])"))) << lines[0];
    EXPECT_EQ(lines[1].rfind("  [_sample_edge_and_search] 采样成功 frac=0.25 best_score=0.", 0), 0u) << lines[1];
    EXPECT_EQ(lines[4].rfind("  [_sample_edge_and_search] 共线性校验通过: P3 偏离 0.", 0), 0u) << lines[4];
}

TEST_F(Refine, NoEdgeNetworkGivesNoneAfterTheScores) {
    EXPECT_FALSE(tp::_refine_corners_by_pidinet(right_side_shifted(20), photo_.image));
    EXPECT_EQ(tt::debug_log_messages().size(), 1u);
}

TEST_F(Refine, AFailedSearchKeepsThatSidesOwnLine) {
    // The bottom is shifted outward too, but the edge map has a gap where it is searched.
    const cv::Point2f down = unit(truth_[3] - truth_[0]);
    tp::Corners start = right_side_shifted(20);
    start[2] += 20.0f * down;
    start[3] += 20.0f * down;
    tt::OutlineEdges edges;
    edges.gaps = {{2, 0.1, 0.9}};
    tp::set_edge_network_override(tt::fake_edge_network(size_, truth_, edges));
    auto refined = tp::_refine_corners_by_pidinet(start, photo_.image);
    ASSERT_TRUE(refined);
    tp::Corners expected = truth_;
    expected[2] += 20.0f * down;
    expected[3] += 20.0f * down;
    EXPECT_LE(tt::worst_corner_error(*refined, expected), 2.0);
    const auto lines = tt::debug_log_messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(.*精修: \[False, True, True, False\])"))) << lines[0];
    EXPECT_EQ(lines.back(), "  [_sample_edge_and_search] 采样失败 frac=0.25 best_score=0.000 < 0.18");
}

TEST_F(Refine, AnEdgeNetworkErrorIsLoggedAndGivesNone) {
    tp::set_edge_network_override([](const cv::Mat&) -> std::optional<cv::Mat> {
        throw std::runtime_error("boom");
    });
    EXPECT_FALSE(tp::_refine_corners_by_pidinet(right_side_shifted(20), photo_.image));
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[_refine_corners_by_pidinet] 精修失败: boom");
}

TEST_F(Refine, AWrongEdgeMapTypeIsAnOrdinaryError) {
    tp::set_edge_network_override([](const cv::Mat& img) -> std::optional<cv::Mat> {
        return cv::Mat(img.size(), CV_8UC1, cv::Scalar(0));
    });
    EXPECT_FALSE(tp::_refine_corners_by_pidinet(right_side_shifted(20), photo_.image));
    const auto lines = tt::debug_log_messages();
    ASSERT_GE(lines.size(), 2u);  // OpenCV's message spans several lines
    EXPECT_EQ(lines[1].rfind("[_refine_corners_by_pidinet] 精修失败: ", 0), 0u);
}

TEST_F(Refine, AnUnwritableLogChangesNoResult) {
    tp::set_edge_network_override(tt::fake_edge_network(size_, truth_));
    auto with_log = tp::_refine_corners_by_pidinet(right_side_shifted(20), photo_.image);
    tt::block_debug_log();
    auto without_log = tp::_refine_corners_by_pidinet(right_side_shifted(20), photo_.image);
    ASSERT_TRUE(with_log);
    ASSERT_TRUE(without_log);
    EXPECT_EQ(*with_log, *without_log);
}

TEST_F(Refine, ARefinedQuadThatFailsValidationGivesNone) {
    // The true document is 320 x 300 (too square); the detector saw it 350 wide.
    cv::Mat img(600, 800, CV_8UC3, cv::Scalar::all(0));
    cv::rectangle(img, cv::Rect(100, 100, 320, 300), cv::Scalar::all(255), cv::FILLED);
    const tp::Corners doc = {{{100, 100}, {420, 100}, {420, 400}, {100, 400}}};
    const tp::Corners seen = {{{100, 100}, {450, 100}, {450, 400}, {100, 400}}};
    tp::set_edge_network_override(tt::fake_edge_network(img.size(), doc));
    EXPECT_FALSE(tp::_refine_corners_by_pidinet(seen, img));
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  [_refine] Canny 评分: [1.0, 0.0, 1.0, 1.0], 精修: [False, True, False, False]");
    EXPECT_EQ(lines[1], "  [_sample_edge_and_search] 采样成功 frac=0.25 best_score=0.900 pt=(420,175)");
}

TEST_F(Refine, SideScoresCountOnlySamplesInsideTheImage) {
    // Marks on the sample points (20, 40, 60, 80 % of each side) decide the Canny hits. The bottom
    // side lies below the image; the lowest samples of the left and right sides too.
    cv::Mat img(330, 700, CV_8UC3, cv::Scalar::all(0));
    auto mark = [&](int x, int y) { cv::rectangle(img, cv::Rect(x - 3, y - 3, 7, 7), cv::Scalar::all(255), cv::FILLED); };
    mark(200, 100);  // top: 2 of 4
    mark(300, 100);
    mark(600, 160);  // right: 1 of 3
    mark(100, 160);  // left: 2 of 3
    mark(100, 220);
    const tp::Corners quad = {{{100, 100}, {600, 100}, {600, 400}, {100, 400}}};
    EXPECT_FALSE(tp::_refine_corners_by_pidinet(quad, img));
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "  [_refine] Canny 评分: [0.5, 0.33, 0.0, 0.67], 精修: [False, True, True, False]");
}

// --- the search along one side ------------------------------------------------------------------

class SampleSearch : public ::testing::Test {
protected:
    tt::ScopedWorkingDir cwd_;
    cv::Mat map_ = cv::Mat(100, 120, CV_32FC1, cv::Scalar(0));
    // A horizontal side y = 50 from x = 0 to 100: samples at x = 25, 50, 75; the normal points down.
    std::optional<std::array<cv::Point2f, 3>> search(double min_score = 0.18) {
        return tp::_sample_edge_and_search({0, 50}, {100, 50}, map_, 35, min_score);
    }
};

TEST_F(SampleSearch, FindsWholePixelsAndAcceptsTheThreshold) {
    map_.at<float>(40, 25) = 0.18f;
    map_.at<float>(45, 50) = 0.5f;
    map_.at<float>(40, 75) = 0.7f;
    auto found = search(0.18f);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)[0], cv::Point2f(25, 40));
    EXPECT_EQ((*found)[1], cv::Point2f(50, 45));  // exactly 5 px off the line: accepted
    EXPECT_EQ((*found)[2], cv::Point2f(75, 40));
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "  [_sample_edge_and_search] 采样成功 frac=0.25 best_score=0.180 pt=(25,40)");
    EXPECT_EQ(lines[3], "  [_sample_edge_and_search] 共线性校验通过: P3 偏离 5.0px");
}

TEST_F(SampleSearch, RejectsAMiddlePointOffTheLine) {
    map_.at<float>(40, 25) = 1;
    map_.at<float>(46, 50) = 1;
    map_.at<float>(40, 75) = 1;
    EXPECT_FALSE(search());
    EXPECT_EQ(tt::debug_log_messages().back(), "  [_sample_edge_and_search] 共线性校验失败: P3 偏离 P2-P4 直线 6.0px > 5.0px");
}

TEST_F(SampleSearch, EqualMaximaGoToTheSmallestOffset) {
    for (int x : {25, 50, 75}) {
        map_.at<float>(30, x) = 0.6f;
        map_.at<float>(60, x) = 0.6f;
    }
    auto found = search();
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)[1], cv::Point2f(50, 30));
}

TEST_F(SampleSearch, WeakOrMissingSamplesFail) {
    map_.at<float>(40, 25) = 0.17f;
    EXPECT_FALSE(search());
    EXPECT_EQ(tt::debug_log_messages().back(), "  [_sample_edge_and_search] 采样失败 frac=0.25 best_score=0.170 < 0.18");
    // A side whose normals never meet the map.
    EXPECT_FALSE(tp::_sample_edge_and_search({-200, -200}, {-100, -200}, map_, 35, 0.18));
    EXPECT_EQ(tt::debug_log_messages().back(), "  [_sample_edge_and_search] 采样失败 frac=0.25 best_score=-1.000 < 0.18");
    // Shorter than a pixel: nothing is searched or logged.
    const auto before = tt::debug_log_messages().size();
    EXPECT_FALSE(tp::_sample_edge_and_search({10, 10}, {10.5f, 10.5f}, map_, 35, 0.18));
    EXPECT_EQ(tt::debug_log_messages().size(), before);
}

TEST_F(SampleSearch, OnePixelFoundThriceIsNoLine) {
    // A side of 1.2 px: the normals through its 25 and 75 % points both round to pixel (0, 1).
    map_.at<float>(1, 0) = 1;
    EXPECT_FALSE(tp::_sample_edge_and_search({0, 0}, {0.85f, 0.85f}, map_, 35, 0.18));
    EXPECT_EQ(tt::debug_log_messages().back(), "  [_sample_edge_and_search] 共线性校验失败: P2=P4");
}

// --- line intersection --------------------------------------------------------------------------

TEST(LineIntersection, CrossingNearlyParallelAndParallel) {
    auto p = tp::_line_intersection({1, 0, 0, 5}, {0, 1, 7, 0});
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, 7, 1e-5);
    EXPECT_NEAR(p->y, 5, 1e-5);

    const float s = 0.6f, c = 0.8f;  // a line through (10, 20) at an angle
    auto q = tp::_line_intersection({c, s, 10, 20}, {-s, c, 10 + 3 * c, 20 + 3 * s});
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->x, 10 + 3 * c, 1e-4);
    EXPECT_NEAR(q->y, 20 + 3 * s, 1e-4);

    EXPECT_FALSE(tp::_line_intersection({1, 0, 0, 0}, {1, 0, 0, 10}));
    EXPECT_FALSE(tp::_line_intersection({1, 0, 0, 0}, {1, 5e-7f, 0, 10}));  // sine below 1e-6
    EXPECT_TRUE(tp::_line_intersection({1, 0, 0, 0}, {1, 2e-6f, 0, 10}));
}

}  // namespace
