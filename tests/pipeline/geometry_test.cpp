#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/image_processor.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;

namespace {

struct Mm2pxCase {
    double mm;
    double dpi;
    int px;
};

TEST(Mm2px, KnownSizesAndHalvesToEven) {
    const Mm2pxCase cases[] = {
        {85.6, 300, 1011}, {54.0, 300, 638}, {210.0, 300, 2480}, {297.0, 300, 3508},
        {50.0, 300, 591},  {10.0, 300, 118}, {143.0, 300, 1689}, {105.0, 300, 1240},
        {85.6, 600, 2022}, {297.0, 600, 7016}, {0.5, 127, 2},    {0.7, 127, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tp::mm2px(c.mm, c.dpi), c.px) << c.mm << " mm at " << c.dpi;
    }
    EXPECT_EQ(tp::mm2px(85.6), tp::CARD_STANDARD_W);
    EXPECT_EQ(tp::mm2px(tp::HUKOU_PAGE_H_MM), tp::HUKOU_STANDARD_H);
}

TEST(Px2mm, NoRounding) {
    EXPECT_NEAR(tp::px2mm(1011), 85.598, 1e-12);
    EXPECT_NEAR(tp::px2mm(638), 54.017333, 1e-6);
}

TEST(OrderPoints, EveryInputOrderGivesCanonicalOrder) {
    const tp::Corners canon = {{{10, 20}, {110, 25}, {105, 90}, {5, 85}}};
    std::array<int, 4> idx = {0, 1, 2, 3};
    do {
        tp::Corners in = {canon[idx[0]], canon[idx[1]], canon[idx[2]], canon[idx[3]]};
        EXPECT_EQ(tp::order_points(in), canon);
    } while (std::next_permutation(idx.begin(), idx.end()));
}

// By role alone a point may fill two roles and another none, ties going to the earlier point.
TEST(OrderPointsByRole, LetsOnePointFillTwoRoles) {
    const tp::Corners diamond = {{{50, 0}, {100, 50}, {50, 100}, {0, 50}}};
    const tp::Corners expected = {{{50, 0}, {50, 0}, {100, 50}, {50, 100}}};
    EXPECT_EQ(tp::order_points_by_role(diamond), expected);
}

// Near 45 degrees the sums and differences can give one point two roles; every point must still
// come out once, clockwise from the top-left one, whatever order they came in.
TEST(OrderPoints, TurnedNear45DegreesGivesEveryPointOnce) {
    const struct {
        const char* what;
        tp::Corners clockwise;  // from the expected top-left
    } cases[] = {
        {"diamond", {{{50, 0}, {100, 50}, {50, 100}, {0, 50}}}},
        // The left corner has both the smallest x + y and the largest y - x.
        {"page at 45 degrees", {{{276, 306}, {585, 0}, {1005, 421}, {696, 725}}}},
    };
    for (const auto& c : cases) {
        std::array<int, 4> idx = {0, 1, 2, 3};
        do {
            tp::Corners in = {c.clockwise[idx[0]], c.clockwise[idx[1]], c.clockwise[idx[2]], c.clockwise[idx[3]]};
            const tp::Corners out = tp::order_points(in);
            for (const cv::Point2f& p : c.clockwise) {
                EXPECT_EQ(std::count(out.begin(), out.end(), p), 1) << c.what;
            }
            // Clockwise in image coordinates: every turn from one side to the next is positive.
            for (int k = 0; k < 4; ++k) {
                const cv::Point2f a = out[(k + 1) % 4] - out[k], b = out[(k + 2) % 4] - out[(k + 1) % 4];
                EXPECT_GT(a.x * b.y - a.y * b.x, 0) << c.what;
            }
        } while (std::next_permutation(idx.begin(), idx.end()));
    }
}

TEST(FourPointTransform, DiamondIsNotCollapsed) {
    cv::Mat img(101, 101, CV_8UC3, cv::Scalar(0, 0, 0));
    const std::vector<cv::Point> diamond = {{50, 0}, {100, 50}, {50, 100}, {0, 50}};
    cv::fillConvexPoly(img, diamond, cv::Scalar(255, 255, 255));
    tp::Corners pts;
    for (int i = 0; i < 4; ++i) pts[i] = cv::Point2f(diamond[i]);
    cv::Mat out = tp::four_point_transform(img, pts, 60, 60);
    // The output lies inside the white diamond but for its blended border; a warp collapsed
    // into a triangle would leave about half of it black.
    EXPECT_GT(cv::mean(out)[0], 220.0);
}

TEST(FourPointTransform, InsetCornersGiveTheImageBack) {
    cv::Mat img(60, 90, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    tp::Corners pts = {{{1, 1}, {88, 1}, {88, 58}, {1, 58}}};
    cv::Mat out = tp::four_point_transform(img, pts, 90, 60);
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0);
}

TEST(FourPointTransform, OutputSizeAndEdgeCrop) {
    cv::Mat img(300, 400, CV_8UC3, cv::Scalar(10, 20, 30));
    tp::Corners pts = {{{-50, -20}, {500, 10}, {420, 350}, {30, 280}}};
    EXPECT_EQ(tp::four_point_transform(img, pts).size(), cv::Size(1011, 638));
    EXPECT_EQ(tp::four_point_transform(img, pts, std::nullopt, std::nullopt, 0, 319).size(),
              cv::Size(1011, 638));
    EXPECT_EQ(tp::four_point_transform(img, pts, std::nullopt, std::nullopt, -3, -3).size(),
              cv::Size(1011, 638));
}

// Inset corners make the warp an identity, so the crop can be checked pixel for pixel.
TEST(FourPointTransform, EdgeCropStretchesTheInnerRegionBack) {
    cv::Mat img(638, 1011, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    const tp::Corners inset = {{{1, 1}, {1009, 1}, {1009, 636}, {1, 636}}};
    cv::Mat cropped = tp::four_point_transform(img, inset, std::nullopt, std::nullopt, 0, 318);
    cv::Mat expected;
    cv::resize(img(cv::Rect(318, 318, 375, 2)), expected, img.size(), 0, 0, cv::INTER_LANCZOS4);
    EXPECT_EQ(cv::norm(cropped, expected, cv::NORM_INF), 0.0);
    cv::Mat uncropped = tp::four_point_transform(img, inset, std::nullopt, std::nullopt, 0, 319);
    EXPECT_EQ(cv::norm(uncropped, img, cv::NORM_INF), 0.0);
}

TEST(FourPointTransform, ShrinkMovesEveryCornerTowardsTheCentre) {
    cv::Mat img(200, 300, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    // A 3:4:5 rectangle about (150, 100): 5 pixels along each half-diagonal is (4, 3).
    const tp::Corners rect = {{{70, 40}, {230, 40}, {230, 160}, {70, 160}}};
    const tp::Corners moved = {{{74, 43}, {226, 43}, {226, 157}, {74, 157}}};
    cv::Mat shrunk = tp::four_point_transform(img, rect, 100, 60, 5);
    cv::Mat expected = tp::four_point_transform(img, moved, 100, 60);
    EXPECT_LE(cv::norm(shrunk, expected, cv::NORM_INF), 1.0);
    EXPECT_GT(cv::norm(shrunk, tp::four_point_transform(img, rect, 100, 60), cv::NORM_INF), 1.0);
}

TEST(FourPointTransform, RenderedCardComesBackUpright) {
    auto card = tessavo::testing::render_card();
    auto quad = tessavo::testing::centred_quad({1600, 1200}, tp::CARD_RATIO, 0.7, 12, 0.08);
    auto photo = tessavo::testing::place_document(card, {1600, 1200}, quad);
    cv::Mat out = tp::four_point_transform(photo.image, photo.corners);
    ASSERT_EQ(out.size(), card.image.size());
    // Away from the rounded corners the warp reproduces the card closely.
    cv::Rect inner(40, 40, card.image.cols - 80, card.image.rows - 80);
    cv::Mat diff;
    cv::absdiff(out(inner), card.image(inner), diff);
    EXPECT_LT(cv::mean(diff)[0], 6.0);
}

// The warp reads nothing outside the region: scribbling over the rest of the photo leaves its
// output as it was, for quadrilaterals inside the photo, turned, in steep perspective, reaching
// beyond its edges, and for sizes that shrink or enlarge.
TEST(FourPointSourceRegion, HoldsEveryPixelTheWarpReads) {
    cv::Mat img(300, 401, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    const struct {
        const char* name;
        tp::Corners corners;
        cv::Size target;
    } cases[] = {
        {"upright inside", {{{50.5f, 40.25f}, {300, 40}, {300, 200}, {50, 200}}}, {1011, 638}},
        {"turned", {{{120, 20}, {330, 110}, {270, 260}, {60, 170}}}, {211, 133}},
        {"steep perspective", {{{180, 60}, {220, 60}, {390, 290}, {10, 290}}}, {1689, 1240}},
        {"beyond the top left", {{{-80, -50}, {150, -10}, {140, 120}, {-30, 100}}}, {300, 200}},
        {"beyond every edge", {{{-100, -100}, {500, -100}, {500, 400}, {-100, 400}}}, {64, 48}},
        {"sliver at the right edge", {{{399, 10}, {400.5f, 10}, {400.5f, 290}, {399, 290}}}, {40, 400}},
        {"one pixel wide target", {{{100, 100}, {200, 100}, {200, 180}, {100, 180}}}, {1, 37}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<cv::Rect> region =
            tp::four_point_source_region(c.corners, img.size(), c.target.width, c.target.height);
        ASSERT_TRUE(region.has_value());
        EXPECT_EQ(*region & cv::Rect(0, 0, img.cols, img.rows), *region);
        cv::Mat scribbled(img.size(), CV_8UC3);
        cv::randu(scribbled, cv::Scalar::all(0), cv::Scalar::all(255));
        img(*region).copyTo(scribbled(*region));
        const cv::Mat expected = tp::four_point_transform(img, c.corners, c.target.width, c.target.height);
        const cv::Mat got = tp::four_point_transform(scribbled, c.corners, c.target.width, c.target.height);
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    }
}

// The region is tight: a small quadrilateral needs little of the photo.
TEST(FourPointSourceRegion, IsTheQuadrilateralsBoundsWithASmallMargin) {
    const tp::Corners corners = {{{100, 50}, {200, 50}, {200, 120}, {100, 120}}};
    const std::optional<cv::Rect> region = tp::four_point_source_region(corners, {640, 480}, 1011, 638);
    ASSERT_TRUE(region.has_value());
    EXPECT_TRUE(region->contains({99, 49}) && region->contains({201, 121}));
    EXPECT_LE(region->width, 110);
    EXPECT_LE(region->height, 80);
}

TEST(FourPointSourceRegion, NoneForCornersThatGiveNoBoundedSource) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const tp::Corners cases[] = {
        {{{10, 10}, {nan, 10}, {50, 50}, {10, 50}}},
        {{{10, 10}, {std::numeric_limits<float>::infinity(), 10}, {50, 50}, {10, 50}}},
        {{{20, 20}, {20, 20}, {20, 20}, {20, 20}}},
    };
    for (const tp::Corners& corners : cases) {
        EXPECT_FALSE(tp::four_point_source_region(corners, {100, 100}, 50, 30).has_value());
    }
}

}  // namespace
