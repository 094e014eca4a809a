/*
 * Checks how two equally large images are composed onto a white A4 page, one above the other, for
 * cards and for household pages. Expected positions are written out in pixels, so a change in
 * rounding, centring or default gap shows up as a shifted image. Pairs that cannot make a page
 * must raise invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pipeline/image_processor.h"

namespace tp = tessavo::pipeline;

namespace {

// Positions follow from centring, rounded down. For cards at 300 dpi, x = (2480 - 1011) / 2 = 734;
// the 50 mm gap is 591 px, so first_y = (3508 - 2 * 638 - 591) / 2 = 820 and second_y = 820 + 638
// + 591 = 2049.
struct Placement {
    const char* name;
    bool household;
    double gap_mm;
    double dpi;
    cv::Size image;
    cv::Size page;
    int x, first_y, second_y;
};

cv::Mat compose(const Placement& c, const cv::Mat& a, const cv::Mat& b) {
    return c.household ? tp::create_a4_household(a, b, c.gap_mm, c.dpi)
                       : tp::create_a4_output(a, b, c.gap_mm, c.dpi);
}

class A4Placement : public ::testing::TestWithParam<Placement> {};

// Each image lands at its place pixel for pixel, and everything else on the page stays white.
TEST_P(A4Placement, ImagesAtTheirPlacesOnWhite) {
    const Placement& c = GetParam();
    cv::Mat first(c.image, CV_8UC3), second(c.image, CV_8UC3);
    // The upper bound is exclusive, so no image pixel reaches 255 and none can pass for paper.
    // Noise also makes a shift of a single pixel visible.
    cv::randu(first, cv::Scalar::all(0), cv::Scalar::all(200));
    cv::randu(second, cv::Scalar::all(0), cv::Scalar::all(200));
    cv::Mat page = compose(c, first, second);
    ASSERT_EQ(page.size(), c.page);
    ASSERT_EQ(page.type(), CV_8UC3);

    cv::Rect first_rect(c.x, c.first_y, c.image.width, c.image.height);
    cv::Rect second_rect(c.x, c.second_y, c.image.width, c.image.height);
    EXPECT_EQ(cv::norm(page(first_rect), first, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(page(second_rect), second, cv::NORM_INF), 0.0);

    // The norm counts only pixels where the mask is non-zero, so clearing both rectangles leaves
    // just the paper to compare with white.
    cv::Mat outside(page.size(), CV_8UC1, cv::Scalar(255));
    outside(first_rect).setTo(0);
    outside(second_rect).setTo(0);
    cv::Mat white(page.size(), CV_8UC3, cv::Scalar::all(255));
    EXPECT_EQ(cv::norm(page, white, cv::NORM_INF, outside), 0.0);
    // The images are left as they were.
    EXPECT_EQ(first.size(), c.image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, A4Placement,
    ::testing::Values(
        Placement{"Cards", false, tp::CARD_GAP_MM, 300, {1011, 638}, {2480, 3508}, 734, 820, 2049},
        Placement{"Household", true, tp::HUKOU_PAGE_GAP_MM, 300, {1689, 1240}, {2480, 3508}, 395,
                  455, 1813},
        // 600 dpi: the gap becomes 1181 pixels, the images keep their pixel size.
        Placement{"CardsAt600", false, tp::CARD_GAP_MM, 600, {1011, 638}, {4961, 7016}, 1975,
                  2279, 2279 + 638 + 1181},
        Placement{"NoGap", false, 0.0, 300, {1011, 638}, {2480, 3508}, 734, 1116, 1754}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(A4Compose, DefaultsAreThoseOfEachKind) {
    cv::Mat card(tp::CARD_STANDARD_H, tp::CARD_STANDARD_W, CV_8UC3, cv::Scalar(0, 0, 0));
    // Gap and resolution are left out on purpose, so the two probes around the gap's end pin the
    // default values.
    cv::Mat page = tp::create_a4_output(card, card);
    // First row of the emblem side sits 591 rows (50 mm) below the portrait side.
    EXPECT_EQ(page.at<cv::Vec3b>(820 + 638 + 590, 734), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(page.at<cv::Vec3b>(2049, 734), cv::Vec3b(0, 0, 0));

    cv::Mat hukou(tp::HUKOU_STANDARD_H, tp::HUKOU_STANDARD_W, CV_8UC3, cv::Scalar(0, 0, 0));
    page = tp::create_a4_household(hukou, hukou);
    EXPECT_EQ(page.at<cv::Vec3b>(1812, 395), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(page.at<cv::Vec3b>(1813, 395), cv::Vec3b(0, 0, 0));
    // The second page's bottom right pixel: row 1813 + 1240 - 1 = 3052, column 395 + 1689 - 1 =
    // 2083. The row below it is paper again.
    EXPECT_EQ(page.at<cv::Vec3b>(3052, 2083), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(page.at<cv::Vec3b>(3053, 2083), cv::Vec3b(255, 255, 255));
}

// OpenCV would reallocate a mismatched copy target without complaint and leave that half of the
// page white; these must fail loudly instead.
TEST(A4Compose, RefusesImagesThatDoNotMakeAPage) {
    cv::Mat card(638, 1011, CV_8UC3, cv::Scalar::all(0));
    struct Bad {
        const char* why;
        cv::Mat first, second;
        double gap_mm;
    } cases[] = {
        {"second smaller", card, cv::Mat(600, 1011, CV_8UC3, cv::Scalar::all(0)), 50},
        {"second wider", card, cv::Mat(638, 1200, CV_8UC3, cv::Scalar::all(0)), 50},
        {"grey second", card, cv::Mat(638, 1011, CV_8UC1, cv::Scalar::all(0)), 50},
        {"empty first", cv::Mat(), card, 50},
        {"wider than the page", cv::Mat(10, 2481, CV_8UC3), cv::Mat(10, 2481, CV_8UC3), 50},
        {"taller than the page", cv::Mat(1500, 100, CV_8UC3), cv::Mat(1500, 100, CV_8UC3), 50},
        {"negative gap overlaps", card, card, -10},
    };
    // Both composers must refuse each pair. The tall pair needs 2 * 1500 px plus the 591 px gap,
    // 3591 in all, against 3508 rows; the wide pair is one column over 2480.
    for (const auto& c : cases) {
        EXPECT_THROW(tp::create_a4_output(c.first, c.second, c.gap_mm), std::invalid_argument)
            << c.why;
        EXPECT_THROW(tp::create_a4_household(c.first, c.second, c.gap_mm), std::invalid_argument)
            << c.why;
    }
    // A resolution of zero would leave a page without pixels.
    EXPECT_THROW(tp::create_a4_output(card, card, 50, 0), std::invalid_argument);

    // Exactly filling the page is still a page.
    cv::Mat half(1754, 2480, CV_8UC3, cv::Scalar::all(0));
    // Two halves of 1754 rows and no gap make exactly 3508, so the limits are inclusive in both
    // directions.
    EXPECT_EQ(tp::create_a4_output(half, half, 0).size(), cv::Size(2480, 3508));
}

TEST(A4Compose, MessageNamesBothSizes) {
    cv::Mat a(638, 1011, CV_8UC3), b(600, 1011, CV_8UC3);
    try {
        tp::create_a4_output(a, b);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        std::string msg = e.what();
        // Sizes are written as width×height, the reverse of the rows-first order in the cv::Mat
        // constructor.
        EXPECT_NE(msg.find("1011×638"), std::string::npos) << msg;
        EXPECT_NE(msg.find("1011×600"), std::string::npos) << msg;
    }
}

}  // namespace
