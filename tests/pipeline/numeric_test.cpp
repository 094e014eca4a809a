/*
 * Pins the text form of floating-point numbers and the interpolated percentile of 8-bit images to
 * exact expected values.
 */
#include <gtest/gtest.h>

#include "pipeline/numeric.h"

namespace tp = tessavo::pipeline;

TEST(FormatFloat, ShortestRoundTripWithAPoint) {
    const std::pair<double, const char*> cases[] = {
        {0.24, "0.24"}, {275.0, "275.0"}, {0.0, "0.0"}, {-1.5, "-1.5"}, {100000.0, "100000.0"},
        {1e16, "1e+16"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.0 / 3, "0.3333333333333333"},
        {123456789012345.0, "123456789012345.0"}, {2.5e-7, "2.5e-07"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(tp::format_float(v), text);
}

TEST(FormatFixed, Decimals) {
    // 0.125 is an exact tie in binary and goes to the even digit; -0.5 below does the same and
    // keeps its sign.
    EXPECT_EQ(tp::format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(tp::format_fixed(2.675, 2), "2.67");  // binary value lies below the half
    EXPECT_EQ(tp::format_fixed(3.0, 3), "3.000");
    EXPECT_EQ(tp::format_fixed(-0.5, 0), "-0");
}

TEST(PercentileU8, LinearInterpolationLikeNumpy) {
    // The values are unsorted on purpose. For 97, the rank is 0.97 x 4 = 3.88, so the result lies
    // 0.88 of the way from 30 to 40.
    cv::Mat m = (cv::Mat_<uchar>(1, 5) << 10, 0, 40, 20, 30);
    EXPECT_DOUBLE_EQ(tp::percentile_u8(m, 50), 20.0);
    EXPECT_DOUBLE_EQ(tp::percentile_u8(m, 0), 0.0);
    EXPECT_DOUBLE_EQ(tp::percentile_u8(m, 100), 40.0);
    EXPECT_DOUBLE_EQ(tp::percentile_u8(m, 97), 38.8);
    EXPECT_DOUBLE_EQ(tp::percentile_u8(m, 12.5), 5.0);
}
