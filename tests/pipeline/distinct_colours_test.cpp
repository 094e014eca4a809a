/*
 * Checks the table of distinct colours of a three-channel image. For each sample image the test
 * builds the expected colours in a std::set, whose sorted iteration also gives the expected order
 * of the list. It then checks that the index image leads each pixel back to its own colour, and
 * that a conversion done on the list alone can be spread back over the image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "pipeline/distinct_colours.h"

namespace tp = tessavo::pipeline;

namespace {

using Colour = std::tuple<int, int, int>;

// Pixels are stored blue, green, red; putting red first makes the tuple sort like a packed value
// with red in the highest byte. Vec3b(10, 20, 30) becomes (30, 20, 10).
Colour packed_order(const cv::Vec3b& v) { return {v[2], v[1], v[0]}; }

// Each colour listed once in the order of its packed value, every pixel pointing at its own, and
// a conversion spread back gives the conversion of every pixel.
TEST(DistinctColours, ListsEachColourOnceAndFindsEveryPixelsOwn) {
    cv::Mat noise(61, 83, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat few(40, 50, CV_8UC3, cv::Scalar(10, 20, 30));
    few(cv::Rect(5, 5, 20, 10)).setTo(cv::Scalar(255, 255, 255));
    // The third colour appears once, at the very last pixel, so a scan that ends early would miss
    // it.
    few.at<cv::Vec3b>(39, 49) = cv::Vec3b(0, 0, 0);
    cv::Mat wide(3, 700, CV_8UC3);
    // The upper bound is exclusive, so channels run from 0 to 3 and the 2100 pixels share at most
    // 64 colours.
    cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(4));  // neighbours often equal
    cv::Mat many(300, 400, CV_8UC3);
    cv::randu(many, cv::Scalar::all(0), cv::Scalar::all(256));
    // The view keeps its parent's row step of 83 pixels, so its rows are not contiguous in memory.
    const struct {
        const char* name;
        cv::Mat image;
    } cases[] = {
        {"noise", noise}, {"few colours", few}, {"view", noise(cv::Rect(7, 3, 30, 20))},
        {"repeats", wide}, {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))},
        {"more than a row of the list", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tp::DistinctColours distinct(c.image);
        std::set<Colour> expected;
        for (int y = 0; y < c.image.rows; ++y) {
            for (int x = 0; x < c.image.cols; ++x) expected.insert(packed_order(c.image.at<cv::Vec3b>(y, x)));
        }
        const cv::Mat& colours = distinct.colours();
        ASSERT_EQ(distinct.count(), static_cast<int>(expected.size()));
        ASSERT_TRUE(colours.isContinuous());
        // The list may have more cells than colours, and count() tells how many are valid. Being
        // continuous, it can be walked with one pointer across its rows.
        ASSERT_GE(colours.total(), expected.size());
        const cv::Vec3b* listed = colours.ptr<cv::Vec3b>();
        int i = 0;
        for (const Colour& colour : expected) {
            EXPECT_EQ(packed_order(listed[i]), colour) << i;
            ++i;
        }
        const cv::Mat indices = distinct.indices(c.image);
        for (int y = 0; y < c.image.rows; ++y) {
            for (int x = 0; x < c.image.cols; ++x) {
                ASSERT_EQ(listed[indices.at<int>(y, x)], c.image.at<cv::Vec3b>(y, x));
            }
        }
        cv::Mat converted, expected_image;
        // The HSV value of a pixel depends on that pixel alone, so converting the list and
        // spreading it must match converting the image, byte for byte.
        cv::cvtColor(colours, converted, cv::COLOR_BGR2HSV);
        cv::cvtColor(c.image, expected_image, cv::COLOR_BGR2HSV);
        cv::Mat spread(c.image.size(), CV_8UC3);
        for (int y = 0; y < c.image.rows; ++y) distinct.spread_row(c.image, y, converted, spread.ptr<std::uint8_t>(y));
        EXPECT_EQ(cv::norm(spread, expected_image, cv::NORM_INF), 0.0);
    }
}

TEST(DistinctColours, EmptyImageHasNoneAndOtherLayoutsAreRefused) {
    const tp::DistinctColours none(cv::Mat(0, 0, CV_8UC3));
    EXPECT_TRUE(none.colours().empty());
    EXPECT_EQ(none.count(), 0);
    EXPECT_ANY_THROW(tp::DistinctColours(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0))));
    // A default Mat has the type of a one-channel 8-bit image, so it is refused, while the empty
    // three-channel image above is accepted.
    EXPECT_ANY_THROW(tp::DistinctColours(cv::Mat()));
}

}  // namespace
