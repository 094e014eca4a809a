#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pipeline/orientation.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// A portrait photo of `size` holding a card rendered at `card` size, centred and turned by
// `angle_deg`, on a plain dark background.
cv::Mat portrait_photo(cv::Size size, cv::Size card, double angle_deg) {
    const tt::Document doc = tt::render_card(card.width, card.height);
    const double a = angle_deg * CV_PI / 180.0;
    const cv::Point2d c(size.width / 2.0, size.height / 2.0);
    const cv::Point2d ux(std::cos(a), std::sin(a)), uy(-std::sin(a), std::cos(a));
    const double hw = card.width / 2.0, hh = card.height / 2.0;
    const auto at = [&](double x, double y) {
        const cv::Point2d p = c + ux * x + uy * y;
        return cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
    };
    return tt::place_document(doc, size, {at(-hw, -hh), at(hw, -hh), at(hw, hh), at(-hw, hh)}).image;
}

cv::Mat turned(const cv::Mat& img, int code) {
    cv::Mat out;
    cv::rotate(img, out, code);
    return out;
}


TEST(AutoRotate, LandscapeAndSquareComeBackAsTheSameObject) {
    for (cv::Size size : {cv::Size(300, 200), cv::Size(250, 250)}) {
        const cv::Mat img(size, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat out = tp::_auto_rotate_for_card(img);
        EXPECT_EQ(out.data, img.data);
        EXPECT_EQ(out.size(), img.size());
    }
}

TEST(AutoRotate, NothingCardShapedTurnsClockwise) {
    const cv::Mat grey(400, 260, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_TRUE(tt::same_pixels(tp::_auto_rotate_for_card(grey), turned(grey, cv::ROTATE_90_CLOCKWISE)));
    // A square bright patch is as good as nothing.
    cv::Mat square(400, 260, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::rectangle(square, cv::Rect(40, 110, 180, 180), cv::Scalar(230, 230, 230), cv::FILLED);
    EXPECT_TRUE(tt::same_pixels(tp::_auto_rotate_for_card(square), turned(square, cv::ROTATE_90_CLOCKWISE)));
}

TEST(AutoRotate, CardDirectionDecidesTheTurn) {
    struct Case {
        double angle_deg;
        int expected;
    };
    // OpenCV reports a rectangle's angle in (0, 90], with width and height swapped for an
    // axis-parallel one (90 degrees); the long side's angle is that angle, plus 90 when the
    // reported width is the short side. Above 45 degrees the photo turns counter-clockwise.
    const Case cases[] = {
        {10, cv::ROTATE_90_CLOCKWISE},         // long side at 10
        {30, cv::ROTATE_90_CLOCKWISE},         // 30
        {0, cv::ROTATE_90_COUNTERCLOCKWISE},   // reported 90, short width: 180
        {-30, cv::ROTATE_90_COUNTERCLOCKWISE}, // reported 60, short width: 150
        {70, cv::ROTATE_90_COUNTERCLOCKWISE},  // 70
        {90, cv::ROTATE_90_COUNTERCLOCKWISE},  // standing along the photo
    };
    for (const Case& c : cases) {
        const cv::Mat photo = portrait_photo({420, 640}, {300, 189}, c.angle_deg);
        const cv::Mat out = tp::_auto_rotate_for_card(photo);
        EXPECT_EQ(out.size(), cv::Size(640, 420));
        EXPECT_TRUE(tt::same_pixels(out, turned(photo, c.expected))) << "card at " << c.angle_deg << " degrees";
    }
}

TEST(AutoRotate, OnlyTheLargestRegionOfAThresholdCounts) {
    // A standing card turns the photo counter-clockwise on its own ...
    const cv::Mat card_only = portrait_photo({500, 800}, {240, 151}, 90);
    EXPECT_TRUE(tt::same_pixels(tp::_auto_rotate_for_card(card_only), turned(card_only, cv::ROTATE_90_COUNTERCLOCKWISE)));
    // ... but not beside a larger square patch, which is the only region examined.
    cv::Mat with_square = card_only.clone();
    cv::rectangle(with_square, cv::Rect(20, 20, 220, 220), cv::Scalar(235, 235, 235), cv::FILLED);
    EXPECT_TRUE(tt::same_pixels(tp::_auto_rotate_for_card(with_square), turned(with_square, cv::ROTATE_90_CLOCKWISE)));
    // A card under 2 % of the photo is never a candidate.
    const cv::Mat tiny = portrait_photo({420, 640}, {90, 57}, 90);
    EXPECT_TRUE(tt::same_pixels(tp::_auto_rotate_for_card(tiny), turned(tiny, cv::ROTATE_90_CLOCKWISE)));
}

}  // namespace
