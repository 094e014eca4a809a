#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "pipeline/texture_variance.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

double tolerance(cv::Size size) { return std::max(4.0, 0.01 * std::hypot(size.width, size.height)); }

// The variance map in one plain pass over the whole photo.
cv::Mat variance_in_one_pass(const cv::Mat& photo) {
    cv::Mat gray_u8, gray, mean, mean_sq;
    cv::cvtColor(photo, gray_u8, cv::COLOR_BGR2GRAY);
    gray_u8.convertTo(gray, CV_32F);
    cv::blur(gray, mean, {15, 15});
    cv::blur(gray.mul(gray), mean_sq, {15, 15});
    cv::Mat variance = mean_sq - mean.mul(mean);
    variance.setTo(0, variance < 0);
    double max_var = 0;
    cv::minMaxLoc(variance, nullptr, &max_var);
    const float denom = float(max_var) + 1e-08f;
    cv::Mat out(variance.size(), CV_8UC1);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) out.at<uchar>(y, x) = uchar(variance.at<float>(y, x) / denom * 255.0f);
    }
    return out;
}

TEST(TextureVariance, StripedVarianceEqualsOnePass) {
    // Sizes around the stripe height, a single row, and a photo with stripes of uneven height.
    for (cv::Size size : {cv::Size(37, 23), cv::Size(50, 1), cv::Size(64, 33), cv::Size(301, 700), cv::Size(1200, 901)}) {
        const cv::Mat photo = tt::place_document(tt::render_card(), size, tt::centred_quad(size, tp::CARD_RATIO, 0.5, 7),
                                                 tt::Background::Textured, 3)
                                  .image;
        const cv::Mat striped = tp::local_variance_u8(photo);
        ASSERT_EQ(striped.size(), size);
        EXPECT_EQ(cv::countNonZero(striped != variance_in_one_pass(photo)), 0) << size;
    }
}

TEST(TextureVariance, AUniformPhotoGivesNone) {
    // No variance anywhere: the whole photo is one smooth region, too large to be a card.
    EXPECT_FALSE(tp::_detect_by_texture_variance(cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 120, 150))));
}

TEST(TextureVariance, FindsASmoothCardOnARoughBackground) {
    struct Case {
        cv::Size size;
        double fraction, angle;
    };
    for (const Case& c : {Case {{900, 700}, 0.55, 4.0}, Case {{1200, 800}, 0.45, -9.0}}) {
        const tp::Corners truth = tt::centred_quad(c.size, tp::CARD_RATIO, c.fraction, c.angle);
        const tt::Photo photo = tt::place_document(tt::render_card(), c.size, truth, tt::Background::Rough, 5);
        auto found = tp::_detect_by_texture_variance(photo.image, tp::CARD_RATIO);
        ASSERT_TRUE(found) << c.size;
        EXPECT_LE(tt::worst_corner_error(*found, truth), tolerance(c.size)) << c.size;
        // Validated: ordered and inside the photo.
        EXPECT_EQ(*found, tp::order_points(*found));
    }
}

TEST(TextureVariance, AWinnerThatFailsValidationGivesNone) {
    // A plain patch on a rough background. Aspect 1.05 deviates from the card's by 0.34, within
    // the search's 0.35, but lies outside the validator's band; 1.59 passes both.
    for (auto [w, h, accepted] : {std::tuple {315, 300, false}, std::tuple {318, 200, true}}) {
        cv::Mat photo = tt::render_background({800, 600}, tt::Background::Rough, 2);
        cv::rectangle(photo, cv::Rect(400 - w / 2, 300 - h / 2, w, h), cv::Scalar(200, 210, 220), cv::FILLED);
        EXPECT_EQ(tp::_detect_by_texture_variance(photo).has_value(), accepted) << w << " x " << h;
    }
}

TEST(TextureVariance, ErrorsReachTheCaller) {
    EXPECT_ANY_THROW(tp::_detect_by_texture_variance(cv::Mat(100, 100, CV_8UC1, cv::Scalar(0))));
}

}  // namespace
