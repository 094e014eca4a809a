/*
 * Pins down tp::_detect_household_by_table_border, which takes the region around the centre of an
 * edge map as the table's interior, checks its area and aspect, widens it and scales it back to
 * photo pixels. A first pass works at a width of up to 960 and, if it finds nothing, a second at
 * up to 1280. BoxNetwork stands in for the edge network, with one box per working width and a
 * record of each call. The expected numbers are checked both in the corners and in the debug log,
 * which is read by position and so must be cleared between cases within a test.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/table_frame.h"
#include "support/fakes.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// A table interior (x, y, w, h) in working pixels, framed by one-pixel edge lines just outside it.
cv::Mat framed_box(cv::Size map_size, cv::Rect inside) {
    cv::Mat map = cv::Mat::zeros(map_size, CV_32FC1);
    // The rectangle grows by one pixel on each side so that the line stays out of the interior.
    // For (200, 150, 560, 420) the lines fall on columns 199 and 760 and rows 149 and 570, leaving
    // exactly 560 x 420 inside.
    cv::rectangle(map, cv::Rect(inside.x - 1, inside.y - 1, inside.width + 2, inside.height + 2), cv::Scalar(1.0), 1);
    return map;
}

// data is kept only to compare with the photo's own pointer, which tells whether a pass used the
// photo itself or a resized copy.
struct Call {
    cv::Size size;
    const void* data;
};

// An edge network that answers each working width with the box given for it (no edges for any
// other width) and records what it was asked.
class BoxNetwork {
public:
    // The installed lambda captures this, so a BoxNetwork must stay where it was built; a copy's
    // guard would still refer to the first object.
    explicit BoxNetwork(std::map<int, cv::Rect> boxes = {})
        : boxes_(std::move(boxes)),
          guard_([this](const cv::Mat& img) -> std::optional<cv::Mat> {
              calls.push_back({img.size(), img.data});
              const auto it = boxes_.find(img.cols);
              if (it == boxes_.end()) return cv::Mat(cv::Mat::zeros(img.size(), CV_32FC1));
              return framed_box(img.size(), it->second);
          }) {}
    std::vector<Call> calls;

private:
    std::map<int, cv::Rect> boxes_;
    // Declared last so that it is destroyed first: the network is uninstalled before the boxes and
    // the call list it uses go away.
    tt::ScopedEdgeNetwork guard_;
};


class TableFrame : public ::testing::Test {
protected:
    // Tests index the debug log from its first line, so none may start with entries left by
    // another.
    tt::ScopedWorkingDir cwd_;
};

TEST_F(TableFrame, WorkedExampleOnA4000By3000Photo) {
    const cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(200, 200, 200));
    // Only width 960 has a box. The first pass accepts it, so a second call would be an error.
    BoxNetwork net({{960, cv::Rect(200, 150, 560, 420)}});
    const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
    ASSERT_EQ(net.calls.size(), 1u);
    EXPECT_EQ(net.calls[0].size, cv::Size(960, 720));
    ASSERT_TRUE(corners.has_value());
    // Working to photo pixels at scale 960 / 4000 = 0.24. The margins are 18 % of the width (560
    // gives 100.8, cut to 100) and 20 % of the height (84). The left side is then (200 - 100) /
    // 0.24 = 416.67 and the bottom (66 + 588) / 0.24 = 2725.
    const tp::Corners expected = {{{416.6666564941406f, 275.0f}, {3583.333251953125f, 275.0f},
                                   {3583.333251953125f, 2725.0f}, {416.6666564941406f, 2725.0f}}};
    EXPECT_EQ(*corners, expected);
    EXPECT_EQ(tt::debug_log_messages(),
              (std::vector<std::string> {
                  "检测到表格内部区域: x=200, y=150, w=560, h=420, img=960x720, scale=0.24",
                  "面积占比: 0.340, 宽高比: 1.333",
                  "扩展量: top=84, bottom=84, left=100, right=100",
                  "扩展前: (200,150,560,420) -> 扩展后: (100,66,760,588)",
                  "最终角点(原图坐标): [[416.6666564941406, 275.0], [3583.333251953125, 275.0], "
                  "[3583.333251953125, 2725.0], [416.6666564941406, 2725.0]]",
              }));
}

TEST_F(TableFrame, SecondPassAt1280WhenTheFirstFindsNothing) {
    const cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(200, 200, 200));
    // At 960 only a small box (under 3 %) around the centre; at 1280 a proper one.
    BoxNetwork net({{960, cv::Rect(440, 330, 80, 60)}, {1280, cv::Rect(240, 180, 800, 600)}});
    // The first box has 80 x 60 = 4800 of 691200 pixels, 0.7 %, and is dropped for its area before
    // its aspect is judged.
    const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
    ASSERT_EQ(net.calls.size(), 2u);
    EXPECT_EQ(net.calls[1].size, cv::Size(1280, 960));
    ASSERT_TRUE(corners.has_value());
    // Widened by 120 and 144 working pixels, then scaled by 1 / 0.32.
    EXPECT_NEAR((*corners)[0].x, 96 / 0.32, 1e-3);
    // The vertical margin is 20 % of 600, or 120, so the top is 180 - 120 = 60. The horizontal one
    // is 18 % of 800, or 144, which puts the left side at 96 and the right at 96 + 800 + 288 =
    // 1184.
    EXPECT_NEAR((*corners)[0].y, 60 / 0.32, 1e-3);
    EXPECT_NEAR((*corners)[2].x, 1184 / 0.32, 1e-3);
    EXPECT_NEAR((*corners)[2].y, 900 / 0.32, 1e-3);
    const auto log = tt::debug_log_messages();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "检测到表格内部区域: x=440, y=330, w=80, h=60, img=960x720, scale=0.24");
    EXPECT_EQ(log[1], "面积占比: 0.007, 宽高比: 1.333");
    EXPECT_EQ(log[2], "面积太小, 跳过");
    EXPECT_EQ(log[3], "检测到表格内部区域: x=240, y=180, w=800, h=600, img=1280x960, scale=0.32");
}

TEST_F(TableFrame, WorkingSizesOfTheTwoPasses) {
    // first and second are the image sizes the network must see in each pass; the flags say
    // whether that image is the photo itself. A photo is never enlarged: at 960 wide it serves
    // both passes, and up to 1280 it serves the second.
    struct Case {
        cv::Size photo;
        cv::Size first, second;
        bool first_is_photo, second_is_photo;
        const char* first_aspect;
    };
    // 16 : 9 photos with no edges: the whole image fails the aspect test in both passes.
    const Case cases[] = {
        {{960, 540}, {960, 540}, {960, 540}, true, true, "1.778"},
        {{1074, 604}, {959, 539}, {1074, 604}, false, true, "1.779"},
        {{1200, 675}, {960, 540}, {1200, 675}, false, true, "1.778"},
        {{4000, 2250}, {960, 540}, {1280, 720}, false, false, "1.778"},
    };
    // The 1074 x 604 photo shows that working sizes are cut, not rounded: 604 x 960 / 1074 = 539.9
    // gives 539, and the width comes out as 959. This shifts the logged aspect to 959 / 539 =
    // 1.779.
    for (const Case& c : cases) {
        tt::clear_debug_log();
        const cv::Mat photo(c.photo, CV_8UC3, cv::Scalar(128, 128, 128));
        BoxNetwork net;
        EXPECT_FALSE(tp::_detect_household_by_table_border(photo).has_value());
        ASSERT_EQ(net.calls.size(), 2u);
        EXPECT_EQ(net.calls[0].size, c.first) << c.photo;
        EXPECT_EQ(net.calls[1].size, c.second) << c.photo;
        EXPECT_EQ(net.calls[0].data == photo.data, c.first_is_photo) << c.photo;
        EXPECT_EQ(net.calls[1].data == photo.data, c.second_is_photo) << c.photo;
        const auto log = tt::debug_log_messages();
        // Each rejected pass writes three lines (region, ratios, reason), so the reasons sit at
        // indices 2 and 5.
        ASSERT_EQ(log.size(), 6u);
        EXPECT_EQ(log[2], std::string("宽高比验证失败: ") + c.first_aspect + " vs 1.362, 跳过");
        EXPECT_EQ(log[5], "宽高比验证失败: 1.778 vs 1.362, 跳过");
    }
}

TEST_F(TableFrame, NoEdgesOnA4By3PhotoGiveTheWholePhoto) {
    const cv::Mat photo(1200, 1600, CV_8UC3, cv::Scalar(128, 128, 128));
    BoxNetwork net;
    const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
    // With no edges the region is the whole working image. Its aspect of 1.333 is close enough to
    // 1.362 to pass, and the widening is cut back to the image, leaving the full photo.
    ASSERT_TRUE(corners.has_value());
    const tp::Corners whole = tt::upright_rect(0, 0, 1600, 1200);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR((*corners)[i].x, whole[i].x, 1e-3);
        EXPECT_NEAR((*corners)[i].y, whole[i].y, 1e-3);
    }
    EXPECT_EQ(tt::debug_log_messages()[0], "检测到表格内部区域: x=0, y=0, w=960, h=720, img=960x720, scale=0.6");
}

TEST_F(TableFrame, AreaAndAspectLimits) {
    struct Case {
        cv::Size photo;
        cv::Rect box;
        bool found;
        const char* rejection;  // the log line of a rejected box
    };
    // The photos are 960 wide, so working and photo pixels coincide and both passes see the same
    // box. 3 % of 960 x 625 is 18000 pixels: 150 x 120 just reaches it, 149 x 120 = 17880 does
    // not. The aspect is long side over short and may differ from 1.362 by 30 %, up to 1.7706, so
    // 1.770 passes and 1.772 fails.
    const Case cases[] = {
        {{960, 625}, {405, 252, 150, 120}, true, nullptr},                  // exactly 3 %
        {{960, 625}, {405, 252, 149, 120}, false, "面积太小, 跳过"},
        {{960, 720}, {20, 110, 885, 500}, true, nullptr},                   // 1.77
        {{960, 720}, {20, 110, 886, 500}, false, "宽高比验证失败: 1.772 vs 1.362, 跳过"},
        {{960, 720}, {230, 110, 500, 500}, true, nullptr},                  // square
        {{960, 720}, {330, 60, 300, 600}, false, "宽高比验证失败: 2.000 vs 1.362, 跳过"},
    };
    for (const Case& c : cases) {
        tt::clear_debug_log();
        const cv::Mat photo(c.photo, CV_8UC3, cv::Scalar(128, 128, 128));
        BoxNetwork net({{c.photo.width, c.box}});
        const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
        EXPECT_EQ(corners.has_value(), c.found) << c.box;
        if (c.rejection) {
            EXPECT_EQ(tt::debug_log_messages().at(2), c.rejection);
        }
    }
}

TEST_F(TableFrame, WideningIsCutAtTheWorkingImage) {
    const cv::Mat photo(720, 960, CV_8UC3, cv::Scalar(128, 128, 128));
    {
        // 30 px from the left: the left side is cut at 0 but the width keeps both margins.
        BoxNetwork net({{960, cv::Rect(30, 150, 556, 420)}});
        // The margins are 100 and 84. The left side stops at 0 instead of -70, and the width of
        // 556 + 200 = 756 puts the right side at 756.
        const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
        ASSERT_TRUE(corners.has_value());
        EXPECT_EQ(*corners, tt::upright_rect(0, 66, 756, 654));
        EXPECT_EQ(tt::debug_log_messages().at(3), "扩展前: (30,150,556,420) -> 扩展后: (0,66,756,588)");
    }
    tt::clear_debug_log();
    {
        // Near the right and bottom borders: the corners reach the photo's width and height.
        BoxNetwork net({{960, cv::Rect(400, 300, 500, 380)}});
        // Margins of 90 and 76 would take the box to 990 x 756, beyond the image. The cut is at
        // 960 and 720, the full width and height, not at the last pixel's index.
        const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
        ASSERT_TRUE(corners.has_value());
        EXPECT_EQ(*corners, tt::upright_rect(310, 224, 960, 720));
    }
}

TEST_F(TableFrame, TiltedPageGivesAnUprightRectangle) {
    const cv::Size size(1200, 900);
    const tp::Corners frame = tt::centred_quad(size, 1.36, 0.6, 7.0);
    const cv::Mat photo(size, CV_8UC3, cv::Scalar(128, 128, 128));
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size, frame));
    const std::optional<tp::Corners> c = tp::_detect_household_by_table_border(photo);
    ASSERT_TRUE(c.has_value());
    // Exact equality holds because the corners come from one upright box around the region, so
    // neighbouring corners share a coordinate.
    EXPECT_EQ((*c)[0].y, (*c)[1].y);
    EXPECT_EQ((*c)[1].x, (*c)[2].x);
    EXPECT_EQ((*c)[2].y, (*c)[3].y);
    EXPECT_EQ((*c)[3].x, (*c)[0].x);
    EXPECT_LT((*c)[0].x, (*c)[1].x);
    EXPECT_LT((*c)[0].y, (*c)[3].y);
}

TEST_F(TableFrame, SeedOnAnEdgeJudgesTheEdgeItself) {
    // A frame whose left line runs through the centre: the fill takes the frame's pixels.
    const cv::Mat photo(720, 960, CV_8UC3, cv::Scalar(128, 128, 128));
    // The line left of column 481 falls on column 480, the centre of a 960 px wide image, and
    // spans its middle row. The region is then the frame's own connected line, whose box of 402 x
    // 302 is one pixel larger on each side than the interior.
    BoxNetwork net({{960, cv::Rect(481, 150, 400, 300)}});
    const std::optional<tp::Corners> corners = tp::_detect_household_by_table_border(photo);
    ASSERT_TRUE(corners.has_value());
    EXPECT_EQ(tt::debug_log_messages().at(0), "检测到表格内部区域: x=480, y=149, w=402, h=302, img=960x720, scale=1.0");
}

TEST_F(TableFrame, ErrorsEndTheWholeSearch) {
    int calls = 0;
    tt::ScopedEdgeNetwork net([&](const cv::Mat&) -> std::optional<cv::Mat> {
        ++calls;
        throw std::runtime_error("inference failed");
    });
    const cv::Mat photo(720, 960, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_THROW(tp::_detect_household_by_table_border(photo), std::runtime_error);
    // One call shows that an error in the first pass is not taken for a miss, which would start
    // the second.
    EXPECT_EQ(calls, 1);
}

}  // namespace
