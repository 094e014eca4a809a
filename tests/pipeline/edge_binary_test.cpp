/*
 * Checks the conversion of a float edge map to 8 bits and the black-and-white edge image made from
 * it by an Otsu threshold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/edge_binary.h"

namespace tp = tessavo::pipeline;

namespace {

TEST(EdgeMapToU8, TruncatesAndSaturates) {
    struct Case {
        float strength;
        int value;
    };
    const Case cases[] = {
        {0.0f, 0},    {0.003f, 0},  {0.5f, 127},  {0.999f, 254}, {1.0f, 255},
        {1.7f, 255},  {-0.4f, 0},   {-1e9f, 0},   {1e9f, 255},   {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    cv::Mat map(1, int(std::size(cases)), CV_32FC1);
    for (int i = 0; i < map.cols; ++i) map.at<float>(0, i) = cases[i].strength;
    // Strengths are scaled by 255 and truncated: 0.5 gives 127.5 and so 127. Values out of range
    // stop at 0 or 255, and NaN becomes 0.
    const cv::Mat u8 = tp::edge_map_to_u8(map);
    ASSERT_EQ(u8.type(), CV_8UC1);
    for (int i = 0; i < map.cols; ++i) EXPECT_EQ(u8.at<std::uint8_t>(0, i), cases[i].value) << cases[i].strength;
}

TEST(OtsuEdgeBinary, SeparatesEdgesFromBackground) {
    cv::Mat map(20, 20, CV_32FC1, cv::Scalar(0.05));
    map.row(10).setTo(0.9);
    const cv::Mat binary = tp::otsu_edge_binary(map);
    // In 8 bits the two levels are 12 and 229, so a threshold between them keeps exactly the 20
    // pixels of row 10.
    EXPECT_EQ(cv::countNonZero(binary), 20);
    EXPECT_EQ(cv::countNonZero(binary.row(10)), 20);
    // A map without strength 1/255 anywhere has no edge at all.
    EXPECT_EQ(cv::countNonZero(tp::otsu_edge_binary(cv::Mat(20, 20, CV_32FC1, cv::Scalar(0.003)))), 0);
}

}  // namespace
