/*
 * Checks the photo enhancement steps one by one and then as a whole. The helpers near the top
 * rebuild each step from plain OpenCV calls on the whole image, and the strictest tests demand
 * that the pipeline's output equals that reference pixel for pixel. Other tests pin hand-computed
 * numbers: the analysis table, white point gains, tone table entries and sharpened edges. The
 * references take percentiles, gains, analysis results and tone tables from the pipeline itself,
 * so those values rest on the number tests and not on the comparisons.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/enhance.h"
#include "pipeline/image_processor.h"
#include "pipeline/numeric.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;

namespace {

// Half the pixels grey `a`, half grey `b`: mean (a + b) / 2, deviation |b - a| / 2, exactly.
cv::Mat two_greys(int a, int b) {
    // The top 20 rows get `b` and the bottom 20 keep `a`, 800 pixels each, so a low percentile
    // gives the smaller grey and a high one the larger.
    cv::Mat img(40, 40, CV_8UC3, cv::Scalar::all(a));
    img(cv::Rect(0, 0, 40, 20)).setTo(cv::Scalar::all(b));
    return img;
}

// Channel 0 of OpenCV's 8-bit Lab, where lightness is scaled to 0..255. It is not the grey value
// itself: grey 100 has lightness 108.
cv::Mat lightness(const cv::Mat& bgr) {
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    cv::Mat l;
    cv::extractChannel(lab, l, 0);
    return l;
}

// The lightness of `bgr` passed through `f` (clipped to 0..255 and truncated), back in BGR: the
// conversion as plain whole-image OpenCV calls.
cv::Mat map_lightness(const cv::Mat& bgr, const std::function<float(float)>& f) {
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    for (int r = 0; r < lab.rows; ++r) {
        for (int c = 0; c < lab.cols; ++c) {
            std::uint8_t& l = lab.at<cv::Vec3b>(r, c)[0];
            // The clip has to come before the cast, because converting a float outside 0..255 to
            // an 8-bit integer is undefined. The cast drops the fraction, so 127.5 becomes 127.
            l = static_cast<std::uint8_t>(std::min(std::max(f(l), 0.0f), 255.0f));
        }
    }
    cv::Mat out;
    cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
    return out;
}

// One gain for the whole image, taken from the lightness at percentile `perc`. Both numbers are
// narrowed to float before the multiplication, and the exact comparisons depend on that precision.
cv::Mat reference_white_point(const cv::Mat& bgr, double target, double perc) {
    const float w = static_cast<float>(tp::percentile_u8(lightness(bgr), perc));
    const float factor = static_cast<float>(tp::_white_point_factor(w, target));
    return map_lightness(bgr, [factor](float v) { return v * factor; });
}

// Maps the low percentile to 0 and the high one to 255; values outside them are clipped. With low
// 50 and high 150, lightness 100 becomes 50 * 255 / 100 = 127.5, stored as 127.
cv::Mat reference_stretch(const cv::Mat& bgr, double p_low, double p_high) {
    const cv::Mat l = lightness(bgr);
    const float low = static_cast<float>(tp::percentile_u8(l, p_low));
    const float range = static_cast<float>(tp::percentile_u8(l, p_high)) - low;
    // A range of 1 or less also covers flat images, where the division would be by zero. The
    // identity still goes through Lab and back, so the result carries that conversion's rounding
    // and need not equal the input.
    if (!(range > 1)) return map_lightness(bgr, [](float v) { return v; });
    return map_lightness(bgr, [low, range](float v) { return (v - low) * 255.0f / range; });
}

cv::Mat reference_sharpen(const cv::Mat& bgr) {
    // Twice the centre minus a quarter of each direct neighbour. The weights add up to 1, which
    // leaves uniform areas unchanged.
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -0.25f, 0, -0.25f, 2.0f, -0.25f, 0, -0.25f, 0);
    cv::Mat sharpened, out;
    // Depth -1 keeps the filter result in 8 bits, so it is rounded and saturated before the blend.
    // BORDER_ISOLATED makes a view mirror its own pixels instead of reading its parent image.
    cv::filter2D(bgr, sharpened, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    cv::addWeighted(sharpened, 0.4, bgr, 0.6, 0, out);
    return out;
}

// The whole enhancement as one whole-image OpenCV call after another.
cv::Mat reference_enhance(const cv::Mat& bgr) {
    // The analysis looks at the untouched input, while the percentiles it chooses are applied to
    // the lightness after the white point step. Analysing later would see a brighter image and
    // could choose other settings.
    const tp::ImageAnalysis a = tp::_analyze_image(bgr);
    cv::Mat img = reference_stretch(reference_white_point(bgr, 252, 97), a.p_low, a.p_high);
    cv::Mat lab;
    cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
    cv::Mat l, l_eq;
    cv::extractChannel(lab, l, 0);
    // Equalises lightness only, on a grid of 16 x 16 tiles; the colour channels in `lab` stay as
    // they are. A chosen clip limit of 1.5 is used as 1.05.
    cv::createCLAHE(a.clip_limit * 0.7, cv::Size(16, 16))->apply(l, l_eq);
    cv::insertChannel(l_eq, lab, 0);
    cv::cvtColor(lab, img, cv::COLOR_Lab2BGR);
    // The table has one channel, so OpenCV applies the same curve to blue, green and red.
    cv::LUT(img, tp::_tone_table(a.gamma), img);
    return reference_sharpen(img);
}

// Every 8-bit colour once, 4096 x 4096, shuffled so that no colour sits where its packed value
// would put it.
cv::Mat every_colour() {
    cv::Mat img(4096, 4096, CV_8UC3);
    for (std::uint32_t i = 0; i < 1u << 24; ++i) {
        // The unsigned product wraps modulo 2^32 and the mask keeps the low 24 bits. Multiplying
        // by an odd number modulo 2^24 is one-to-one and the added constant only shifts, so no
        // colour is repeated or left out.
        const std::uint32_t c = (i * 2654435761u + 12345u) & 0xFFFFFF;  // odd factor: a permutation
        img.at<cv::Vec3b>(static_cast<int>(i >> 12), static_cast<int>(i & 4095)) =
            cv::Vec3b(c & 255, (c >> 8) & 255, c >> 16);
    }
    return img;
}

// Pages and cards of several sizes and kinds, from a single pixel to the standard sizes.
std::vector<std::pair<std::string, cv::Mat>> enhancement_inputs() {
    namespace ts = tessavo::testing;
    std::vector<std::pair<std::string, cv::Mat>> inputs;
    inputs.emplace_back("card", ts::render_card().image);
    inputs.emplace_back("page", ts::render_household_page().image);
    inputs.emplace_back("small page", ts::render_household_page(401, 295, 15, 3).image);
    inputs.emplace_back("odd card", ts::render_card(333, 211, 2).image);
    cv::Mat dim;
    // Computes 0.45 * v + 30: white 255 becomes 145 and black 0 becomes 30, so both contrast and
    // brightness drop.
    ts::render_card(1011, 638, 4).image.convertTo(dim, -1, 0.45, 30);
    inputs.emplace_back("dim card", dim);
    cv::Mat noise(97, 131, CV_8UC3);
    // The upper bound of randu is exclusive for integers, so 256 is needed for 255 to occur.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    inputs.emplace_back("noise", noise);
    // Lightness 108 and 109, a range of exactly 1, which takes the unstretched branch when the
    // stretch is compared on its own.
    inputs.emplace_back("flat grey", two_greys(100, 101));
    inputs.emplace_back("one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(30, 200, 90)));
    inputs.emplace_back("one row", noise.row(5).clone());
    inputs.emplace_back("one column", noise.col(7).clone());
    // Not cloned: the view shares the noise image's pixels, its rows are not contiguous in memory,
    // and real pixels surround it.
    inputs.emplace_back("view", noise(cv::Rect(9, 11, 60, 40)));
    return inputs;
}

// The two greys to paint, then the expected analysis. The mean selects gamma; the deviation
// selects the clip limit and the percentile pair.
struct ChoiceCase {
    int a, b;
    double mean, std, gamma, clip_limit, p_low, p_high;
};

TEST(AnalyzeImage, ChoiceTableAtItsStrictThresholds) {
    // Each limit is tested on both sides, the lower side half a step below it. A value on the
    // limit belongs to the upper band: mean 89.5 gives gamma 0.58 and 90 gives 0.66; deviation
    // 34.5 gives clip limit 1.5 and 35 gives 1.0.
    const ChoiceCase cases[] = {
        {89, 90, 89.5, 0.5, 0.58, 1.5, 3, 97},
        {90, 90, 90, 0, 0.66, 1.5, 3, 97},        // mean exactly 90
        {119, 120, 119.5, 0.5, 0.66, 1.5, 3, 97},
        {120, 120, 120, 0, 0.72, 1.5, 3, 97},
        {149, 150, 149.5, 0.5, 0.72, 1.5, 3, 97},
        {150, 150, 150, 0, 0.78, 1.5, 3, 97},     // mean exactly 150
        {100, 169, 134.5, 34.5, 0.72, 1.5, 3, 97},
        {100, 170, 135, 35, 0.72, 1.0, 4, 96},    // deviation exactly 35
        {61, 170, 115.5, 54.5, 0.66, 1.0, 4, 96},
        {60, 170, 115, 55, 0.66, 0.5, 5, 95},     // deviation exactly 55
        {0, 255, 127.5, 127.5, 0.72, 0.5, 5, 95},
    };
    for (const auto& c : cases) {
        tp::ImageAnalysis r = tp::_analyze_image(two_greys(c.a, c.b));
        SCOPED_TRACE(::testing::Message() << "greys " << c.a << " and " << c.b);
        EXPECT_EQ(r.mean, c.mean);
        EXPECT_EQ(r.std, c.std);
        EXPECT_EQ(r.gamma, c.gamma);
        EXPECT_EQ(r.clip_limit, c.clip_limit);
        EXPECT_EQ(r.p_low, c.p_low);
        EXPECT_EQ(r.p_high, c.p_high);
    }
}

TEST(AnalyzeImage, LooksAtTheGreyImage) {
    // Pure red is grey 76 (0.299 x 255): dark, so the strongest gamma lift.
    cv::Mat red(10, 10, CV_8UC3, cv::Scalar(0, 0, 255));
    tp::ImageAnalysis r = tp::_analyze_image(red);
    // A plain average of the three channels would be 85, which also lies below 90, so the mean is
    // what proves the weighted grey conversion.
    EXPECT_EQ(r.mean, 76.0);
    EXPECT_EQ(r.gamma, 0.58);
    EXPECT_ANY_THROW(tp::_analyze_image(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))));
}

// The gain is 252 / W, capped at 1.45: 252 / 200 = 1.26, 252 / 174 is just under the cap, and 252
// / 150 = 1.68 is cut to it. Above 252 the gain falls below 1 and darkens the page.
TEST(WhitePoint, Gains) {
    const struct {
        double w, factor;
    } cases[] = {{200, 1.26}, {174, 1.4482758620689655}, {150, 1.45}, {20, 1.45}, {30, 1.45},
                 {255, 0.9882352941176471}, {252, 1.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(tp::_white_point_factor(c.w), c.factor) << "W = " << c.w;
    }
}

TEST(WhitePoint, MovesThePaperTowardsTheTarget) {
    // A grey page with dark print: its white point is lifted to about 252, capped at a gain of 1.45.
    struct Case {
        int paper;
    } cases[] = {{200}, {160}, {120}, {255}};
    for (const auto& c : cases) {
        cv::Mat page(100, 100, CV_8UC3, cv::Scalar::all(c.paper));
        // The print covers 900 of 10000 pixels, 9 %, so the 97th percentile still falls on the
        // paper.
        page(cv::Rect(10, 10, 30, 30)).setTo(cv::Scalar::all(40));
        const double w = tp::percentile_u8(lightness(page), 97);
        const double expected = std::min(255.0, w * tp::_white_point_factor(w));
        cv::Mat out = tp::_white_point_normalize(page);
        // The tolerance covers the truncated lightness and the rounding on the way to BGR and back
        // to Lab.
        EXPECT_NEAR(tp::percentile_u8(lightness(out), 97), expected, 2.0) << c.paper;
        EXPECT_EQ(page.at<cv::Vec3b>(0, 0), cv::Vec3b(c.paper, c.paper, c.paper)) << "input kept";
    }
    // The white point of a black image is 0, for which 252 / W has no finite value; the output
    // must still be black.
    cv::Mat black(20, 20, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(lightness(tp::_white_point_normalize(black))), 0);
}

TEST(StretchLightness, OnlyWhenThePercentilesLieMoreThanOneApart) {
    // Greys 100 and 101 have lightness 108 and 109: exactly 1 apart, so not stretched, and the
    // round trip through Lab is all that happens.
    cv::Mat flat = two_greys(100, 101);
    cv::Mat l = lightness(flat);
    // Guards the premise: if the lightness values were further apart, the comparison below would
    // test the wrong branch.
    ASSERT_EQ(tp::percentile_u8(l, 97) - tp::percentile_u8(l, 3), 1.0);
    cv::Mat out = tp::_stretch_lightness(flat, 3, 97);
    cv::Mat round_trip;
    cv::cvtColor(flat, round_trip, cv::COLOR_BGR2Lab);
    cv::cvtColor(round_trip, round_trip, cv::COLOR_Lab2BGR);
    EXPECT_EQ(cv::norm(out, round_trip, cv::NORM_INF), 0.0);

    // A grey ramp is spread over the full range between its percentiles.
    cv::Mat ramp(64, 256, CV_8UC3);
    // Integer division gives greys 60 to 187, each two columns wide, leaving room to spread at
    // both ends.
    for (int x = 0; x < 256; ++x) ramp.col(x).setTo(cv::Scalar::all(x / 2 + 60));
    cv::Mat stretched_l = lightness(tp::_stretch_lightness(ramp, 5, 95));
    EXPECT_LE(tp::percentile_u8(stretched_l, 5), 2.0);
    EXPECT_GE(tp::percentile_u8(stretched_l, 95), 253.0);
}

TEST(ToneTable, KnownEntries) {
    const struct {
        double gamma;
        // Entries are 255 * (i / 255)^gamma with the fraction dropped. For gamma 0.58 and i = 128
        // that is 170.97, stored as 170, where rounding would give 171.
        int at1, at64, at128, at192, at254;
    } cases[] = {{0.58, 10, 114, 170, 216, 254}, {0.78, 3, 86, 148, 204, 254}};
    for (const auto& c : cases) {
        cv::Mat lut = tp::_tone_table(c.gamma);
        ASSERT_EQ(lut.total(), 256u);
        ASSERT_EQ(lut.type(), CV_8UC1);
        EXPECT_EQ(lut.at<std::uint8_t>(1), c.at1) << c.gamma;
        EXPECT_EQ(lut.at<std::uint8_t>(64), c.at64) << c.gamma;
        EXPECT_EQ(lut.at<std::uint8_t>(128), c.at128) << c.gamma;
        EXPECT_EQ(lut.at<std::uint8_t>(192), c.at192) << c.gamma;
        EXPECT_EQ(lut.at<std::uint8_t>(254), c.at254) << c.gamma;
    }
    // The ends stay fixed for any positive gamma, since 0 and 1 raised to it are themselves. These
    // four are the gammas in the analysis table.
    for (double gamma : {0.58, 0.66, 0.72, 0.78}) {
        cv::Mat lut = tp::_tone_table(gamma);
        EXPECT_EQ(lut.at<std::uint8_t>(0), 0);
        EXPECT_EQ(lut.at<std::uint8_t>(255), 255);
    }
}

TEST(SubtleSharpen, UniformImagesStayAsTheyAre) {
    for (int v : {0, 1, 77, 128, 254, 255}) {
        cv::Mat img(30, 40, CV_8UC3, cv::Scalar::all(v));
        EXPECT_EQ(cv::norm(tp::_subtle_sharpen(img), img, cv::NORM_INF), 0.0) << v;
    }
}

// A view is sharpened as an image of its own: its border mirrors inside it, never reading the
// pixels around it.
TEST(SubtleSharpen, ViewsAreImagesOfTheirOwn) {
    cv::Mat whole(40, 50, CV_8UC3);
    cv::randu(whole, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat view = whole(cv::Rect(3, 4, 30, 20));
    // The clone has no surrounding pixels, so any read beyond the view would show up as a
    // difference along its border.
    EXPECT_EQ(cv::norm(tp::_subtle_sharpen(view), tp::_subtle_sharpen(view.clone()), cv::NORM_INF),
              0.0);
}

TEST(SubtleSharpen, EdgesOvershootWithReflectedBorderAndSaturation) {
    // A vertical step 100 | 200: the sides overshoot to 90 and 210.
    cv::Mat step(10, 20, CV_8UC3, cv::Scalar::all(100));
    step.colRange(10, 20).setTo(cv::Scalar::all(200));
    cv::Mat out = tp::_subtle_sharpen(step);
    // Left of the step the filter gives 2 * 100 - (3 * 100 + 200) / 4 = 75, and 0.4 * 75 + 0.6 *
    // 100 = 90. On the right it gives 400 - 175 = 225, and 90 + 120 = 210.
    EXPECT_EQ(out.at<cv::Vec3b>(5, 9), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(out.at<cv::Vec3b>(5, 10), cv::Vec3b(210, 210, 210));
    EXPECT_EQ(out.at<cv::Vec3b>(5, 0), cv::Vec3b(100, 100, 100));

    // A bright first column: its mirror neighbour is column 1 (dark), the filter gives 300, which
    // saturates to 255 before the blend: 0.4 x 255 + 0.6 x 200 = 222.
    cv::Mat edge(10, 20, CV_8UC3, cv::Scalar::all(0));
    edge.col(0).setTo(cv::Scalar::all(200));
    // Blending the unsaturated 300 would give 0.4 * 300 + 120 = 240, so this value fixes the order
    // of saturation and blend.
    EXPECT_EQ(tp::_subtle_sharpen(edge).at<cv::Vec3b>(5, 0), cv::Vec3b(222, 222, 222));
}

TEST(SubtleSharpen, SameAsFilterAndBlendForEveryValueAndNeighbourSum) {
    // Centres on a grid of 3 x 3 blocks, each centre with its own four neighbours: every value
    // from 0 to 255 beside every neighbour sum from 0 to 1020.
    constexpr int kBlocksPerRow = 512;
    constexpr int kCases = 256 * 1021;
    // Rounds up so that the last, partly filled row of blocks fits: 261376 cases at 512 per row
    // need 511 rows.
    constexpr int kBlockRows = (kCases + kBlocksPerRow - 1) / kBlocksPerRow;
    cv::Mat img(3 * kBlockRows, 3 * kBlocksPerRow, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < kCases; ++i) {
        const int v = i % 256, cross = i / 256;
        const int y = 3 * (i / kBlocksPerRow) + 1, x = 3 * (i % kBlocksPerRow) + 1;
        img.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(v);
        const cv::Point around[] = {{x, y - 1}, {x, y + 1}, {x - 1, y}, {x + 1, y}};
        for (int k = 0; k < 4; ++k) {
            // Splits the sum over the four neighbours in portions of at most 255: a sum of 600
            // becomes 255, 255, 90 and 0.
            img.at<std::uint8_t>(around[k]) = static_cast<std::uint8_t>(std::min(255, std::max(0, cross - 255 * k)));
        }
    }
    cv::Mat bgr;
    // The middle channel is inverted so that it differs from its neighbours; mixing up channels
    // would change the result.
    cv::merge(std::vector<cv::Mat>{img, 255 - img, img}, bgr);
    EXPECT_TRUE(tessavo::testing::same_pixels(tp::_subtle_sharpen(bgr), reference_sharpen(bgr)));
}

TEST(LabSteps, SameAsWholeImageConversionsForEveryColour) {
    const cv::Mat colours = every_colour();
    EXPECT_TRUE(tessavo::testing::same_pixels(tp::_white_point_normalize(colours, 252, 97),
                                              reference_white_point(colours, 252, 97)));
    EXPECT_TRUE(tessavo::testing::same_pixels(tp::_stretch_lightness(colours, 5, 95),
                                              reference_stretch(colours, 5, 95)));
}

TEST(EnhanceImage, SameAsTheStepsOneWholeImageAfterAnother) {
    for (const auto& [name, img] : enhancement_inputs()) {
        const cv::Mat expected = reference_enhance(img);
        EXPECT_TRUE(tessavo::testing::same_pixels(tp::enhance_image(img), expected)) << name;
        EXPECT_TRUE(tessavo::testing::same_pixels(tp::_subtle_sharpen(img), reference_sharpen(img))) << name;
        // Brightening in the last step is brightening the result, saturating at 255.
        for (int brighten : {10, 200}) {
            cv::Mat brightened;
            // Adds and saturates: 250 + 10 stays at 255, and with 200 everything from 55 up
            // becomes 255.
            cv::convertScaleAbs(expected, brightened, 1.0, brighten);
            EXPECT_TRUE(tessavo::testing::same_pixels(tp::_enhance_brightened(img, brighten), brightened))
                << name << " + " << brighten;
        }
        EXPECT_TRUE(tessavo::testing::same_pixels(tp::_stretch_lightness(img, 3, 97), reference_stretch(img, 3, 97)))
            << name;
    }
}

TEST(EnhanceImage, KeepsSizeAndLeavesTheInputAlone) {
    for (cv::Size size : {cv::Size(tp::CARD_STANDARD_W, tp::CARD_STANDARD_H),
                          cv::Size(tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H)}) {
        cv::Mat img;
        cv::resize(tessavo::testing::render_card().image, img, size);
        // Copying a cv::Mat only shares its pixels, so a clone is needed to notice a change to the
        // input.
        const cv::Mat before = img.clone();
        cv::Mat out = tp::enhance_image(img);
        EXPECT_EQ(out.size(), size);
        EXPECT_EQ(out.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(tp::enhance_image(img), out, cv::NORM_INF), 0.0) << "deterministic";
    }
}

TEST(EnhanceImage, DimPhotoOfACardComesOutLikeAScan) {
    // The rendered card as a dim, flat phone photo: paper at about 55 % brightness.
    cv::Mat card = tessavo::testing::render_card().image;
    cv::Mat dim;
    card.convertTo(dim, -1, 0.45, 30);
    cv::Mat out = tp::enhance_image(dim);

    cv::Mat gray_in, gray_out;
    cv::cvtColor(dim, gray_in, cv::COLOR_BGR2GRAY);
    cv::cvtColor(out, gray_out, cv::COLOR_BGR2GRAY);
    // The median stands for the paper and the 2nd percentile below for the print.
    EXPECT_GT(tp::percentile_u8(gray_out, 50), 235.0) << "paper is white";
    EXPECT_LT(tp::percentile_u8(gray_out, 2), tp::percentile_u8(gray_in, 2) + 20) << "print stays dark";
    cv::Scalar mean_in, std_in, mean_out, std_out;
    cv::meanStdDev(gray_in, mean_in, std_in);
    cv::meanStdDev(gray_out, mean_out, std_out);
    EXPECT_GT(std_out[0], 1.5 * std_in[0]) << "contrast raised";
}

TEST(EnhanceImage, RefusesImagesOfAnotherLayout) {
    EXPECT_ANY_THROW(tp::enhance_image(cv::Mat()));
    EXPECT_ANY_THROW(tp::enhance_image(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))));
}

}  // namespace
