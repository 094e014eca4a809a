/*
 * Checks the search for a binding fold near the top side of a page, which returns a photo row or
 * nothing. The photos are built from flat grey paper, vertical stripes and dark lines two rows
 * high, so the expected row is known in advance. Found rows are compared with a tolerance of 2 or
 * 3 rows.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pipeline/crease.h"

namespace tp = tessavo::pipeline;

namespace {

constexpr int kW = 800, kH = 1000;
// Page 600 x 700 whose top side lies on row 200: the search band is rows 95 to 339.
const tp::Corners kPage = {{{100, 200}, {700, 200}, {700, 900}, {100, 900}}};

cv::Mat paper() { return cv::Mat(kH, kW, CV_8UC3, cv::Scalar(200, 200, 200)); }

// Vertical stripes (no vertical derivative, but a strong texture in every row) over rows [y0, y1).
void stripes(cv::Mat& img, int y0, int y1) {
    // The lower end of the stripes at y1 is itself a horizontal edge, so the callers either put a
    // fold on it or let the stripes run to the image's end.
    for (int x = 0; x < kW; x += 8) {
        cv::rectangle(img, cv::Rect(x, y0, 4, y1 - y0), cv::Scalar(130, 130, 130), cv::FILLED);
    }
}

void fold(cv::Mat& img, int y, int grey) {
    cv::rectangle(img, cv::Rect(0, y, kW, 2), cv::Scalar(grey, grey, grey), cv::FILLED);
}

TEST(BindingCrease, FoldBetweenDifferentPaperIsFound) {
    cv::Mat img = paper();
    stripes(img, 0, 260);
    fold(img, 260, 90);
    const std::optional<int> row = tp::_find_binding_crease(img, kPage);
    ASSERT_TRUE(row.has_value());
    EXPECT_NEAR(*row, 260, 3);
}

TEST(BindingCrease, PlainPageHasNoCrease) {
    EXPECT_FALSE(tp::_find_binding_crease(paper(), kPage).has_value());
}

TEST(BindingCrease, SamePaperAboveAndBelowIsNoCrease) {
    cv::Mat img = paper();
    stripes(img, 0, kH);
    // This fold is darker than the one found under stripes above, 40 against 90, so a weak line is
    // not the reason for the empty result.
    fold(img, 260, 40);
    EXPECT_FALSE(tp::_find_binding_crease(img, kPage).has_value());
}

TEST(BindingCrease, TopmostStrongPeakWinsOverAStrongerOneBelow) {
    cv::Mat img = paper();
    // Against paper at 200 the contrasts are 90 and 140, so picking the strongest peak would
    // return row 300.
    fold(img, 240, 110);  // weaker, above
    fold(img, 300, 60);   // stronger, below
    const std::optional<int> row = tp::_find_binding_crease(img, kPage);
    ASSERT_TRUE(row.has_value());
    EXPECT_NEAR(*row, 240, 3);
}

TEST(BindingCrease, ThePagesOwnTopSideIsNotACrease) {
    cv::Mat img = paper();
    // The step from 60 to 200 lies inside the search band and has a contrast of 140, more than the
    // 110 of the fold added below, so strength alone cannot tell the two apart.
    img.rowRange(0, 200).setTo(cv::Scalar(60, 60, 60));
    EXPECT_FALSE(tp::_find_binding_crease(img, kPage).has_value());
    fold(img, 280, 90);
    const std::optional<int> row = tp::_find_binding_crease(img, kPage);
    ASSERT_TRUE(row.has_value());
    EXPECT_NEAR(*row, 280, 3);
}

TEST(BindingCrease, BandNeedsAPageOfAtLeast105Rows) {
    cv::Mat img = paper();
    fold(img, 212, 90);
    const auto page = [](float bottom) {
        return tp::Corners {{{100, 200}, {700, 200}, {700, bottom}, {100, bottom}}};
    };
    // The page starts at row 200, so a bottom of 305 makes it 105 rows high and 304 makes it 104.
    // The fold stays where it is, leaving the height as the one difference.
    const std::optional<int> row = tp::_find_binding_crease(img, page(305));
    ASSERT_TRUE(row.has_value());
    EXPECT_NEAR(*row, 212, 2);
    EXPECT_FALSE(tp::_find_binding_crease(img, page(304)).has_value());
}

TEST(BindingCrease, CornersAreNotReordered) {
    cv::Mat img = paper();
    stripes(img, 0, 260);
    fold(img, 260, 90);
    // The first two corners now lie on row 900. Array positions are taken as top and bottom, so
    // callers have to order the corners first.
    const tp::Corners upside_down = {kPage[3], kPage[2], kPage[1], kPage[0]};
    EXPECT_FALSE(tp::_find_binding_crease(img, upside_down).has_value());
    const tp::Corners narrow = {{{100, 200}, {150, 200}, {150, 900}, {100, 900}}};
    EXPECT_FALSE(tp::_find_binding_crease(img, narrow).has_value());
}

TEST(BindingCrease, CornersOutsideThePhotoAreClippedFirst) {
    cv::Mat img = paper();
    stripes(img, 0, 260);
    fold(img, 260, 90);
    // Clipping changes the columns only; rows 200 and 900 stay, so the band and the expected row
    // are those of kPage.
    const tp::Corners wide = {{{-300, 200}, {1200, 200}, {1200, 900}, {-300, 900}}};
    const std::optional<int> row = tp::_find_binding_crease(img, wide);
    ASSERT_TRUE(row.has_value());
    EXPECT_NEAR(*row, 260, 3);
}

TEST(BindingCrease, OneChannelImageIsAnError) {
    EXPECT_ANY_THROW(tp::_find_binding_crease(cv::Mat(kH, kW, CV_8UC1, cv::Scalar(100)), kPage));
}

}  // namespace
