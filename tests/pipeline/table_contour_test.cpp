/*
 * Checks that tp::_refine_page_by_color finds a table's outline in an edge map and pushes it
 * outward to give the page's corners. A fake edge network draws a known frame, so the expected
 * page follows from the frame by fixed margins. Scoped guards install that network for one test or
 * loop pass, and some wrap it to record the image it is handed. The remaining tests cover clipping
 * at the photo's border, regions that must be turned down and errors thrown by the network.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pipeline/table_contour.h"
#include "support/fakes.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// The table frame pushed out 50 px above and below and 30 px left and right.
tp::Corners pushed_out(const tp::Corners& frame) {
    // Uses only the top-left and bottom-right corners, so the frame must be upright: (300,
    // 250)-(1300, 871) becomes (270, 200)-(1330, 921).
    return tt::upright_rect(frame[0].x - 30, frame[0].y - 50, frame[2].x + 30, frame[2].y + 50);
}

// The edge map's lines are thickened before the contour is taken, so the found table lies a few
// working pixels outside the drawn frame: allow for that, in photo pixels.
void expect_corners_near(const tp::Corners& found, const tp::Corners& expected, double tol) {
    // Corners are compared index by index, so a right outline in another corner order fails too.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(found[i].x, expected[i].x, tol) << "corner " << i;
        EXPECT_NEAR(found[i].y, expected[i].y, tol) << "corner " << i;
    }
}

TEST(PageFromTableContour, TableFramePushedOutToThePaper) {
    const cv::Size size(1600, 1200);
    const tp::Corners frame = tt::upright_rect(300, 250, 1300, 871);  // aspect 1.61
    const tt::Photo photo = tt::place_document(tt::render_household_page(), size, pushed_out(frame));
    cv::Size seen;
    const auto edges = tt::fake_edge_network(size, frame);
    // The lambda holds references to seen and edges, so both are declared before the guard and
    // outlive it.
    tt::ScopedEdgeNetwork net([&](const cv::Mat& img) {
        seen = img.size();
        return edges(img);
    });
    const std::optional<tp::Corners> page = tp::_refine_page_by_color(photo.image);
    // 1600 x 1200 is scaled by 0.4 for the search, which makes the 12 px tolerance below 4.8
    // working pixels.
    EXPECT_EQ(seen, cv::Size(640, 480));
    ASSERT_TRUE(page.has_value());
    expect_corners_near(*page, photo.corners, 12.0);
}

TEST(PageFromTableContour, TiltedTableIsPushedOutAlongItsNormals) {
    const cv::Size size(640, 480);
    const tp::Corners frame = tt::centred_quad(size, 1.61, 0.6, 8.0);
    const cv::Mat photo(size, CV_8UC3, cv::Scalar(200, 200, 200));
    const void* seen = nullptr;
    const auto edges = tt::fake_edge_network(size, frame);
    tt::ScopedEdgeNetwork net([&](const cv::Mat& img) {
        // The address serves only as an identity: equal pointers mean the photo arrived without a
        // resize or a copy.
        seen = img.data;
        return edges(img);
    });
    const std::optional<tp::Corners> page = tp::_refine_page_by_color(photo);
    EXPECT_EQ(seen, photo.data) << "a photo of at most 640 px is searched as it is";
    ASSERT_TRUE(page.has_value());
    // Each corner moves 50 px out across the long sides and 30 px out across the short ones.
    const tp::Corners f = tp::order_points(frame);
    const cv::Point2f along = (f[1] - f[0]) / cv::norm(f[1] - f[0]);
    // A quarter turn of the top side's direction. With y growing downward, (1, 0) gives (0, 1),
    // which points into the page.
    const cv::Point2f down(-along.y, along.x);
    const tp::Corners expected = {f[0] - down * 50 - along * 30, f[1] - down * 50 + along * 30,
                                  f[2] + down * 50 + along * 30, f[3] + down * 50 - along * 30};
    expect_corners_near(*page, expected, 8.0);
}

TEST(PageFromTableContour, PushedOutCornersAreClippedToThePhoto) {
    const cv::Size size(900, 620);
    // Pushed out, this would span (-20, -30) to (684, 470). Only the left and top sides leave the
    // 900 x 620 photo, so only they are clipped.
    const tp::Corners frame = tt::upright_rect(10, 20, 654, 420);  // 644 x 400
    const cv::Mat photo(size, CV_8UC3, cv::Scalar(200, 200, 200));
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size, frame));
    const std::optional<tp::Corners> page = tp::_refine_page_by_color(photo);
    ASSERT_TRUE(page.has_value());
    // Clipped coordinates are exactly 0 and need no tolerance, unlike the right and bottom sides,
    // which depend on the traced contour.
    EXPECT_EQ((*page)[0], cv::Point2f(0, 0));
    EXPECT_EQ((*page)[1].y, 0.0f);
    EXPECT_EQ((*page)[3].x, 0.0f);
    expect_corners_near(*page, tt::upright_rect(0, 0, 684, 470), 12.0);
    for (const auto& p : *page) {
        EXPECT_TRUE(p.x >= 0 && p.x <= size.width - 1 && p.y >= 0 && p.y <= size.height - 1);
    }
}

TEST(PageFromTableContour, ClippingThatSpoilsThePageAspectGivesNothing) {
    // 161 x 100 table: pushed out it is 221 x 200, but the photo leaves only 120 rows.
    const cv::Size size(400, 120);
    const cv::Mat photo(size, CV_8UC3, cv::Scalar(200, 200, 200));
    // Rows -40 to 160 are cut to 0 to 119, so the page becomes about 221 x 119, aspect 1.86. The
    // table's own aspect of 1.61 is one the other tests accept, so the refusal comes after the
    // push.
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size, tt::upright_rect(100, 10, 261, 110)));
    EXPECT_FALSE(tp::_refine_page_by_color(photo).has_value());
}

TEST(PageFromTableContour, RegionsThatAreNoTableGiveNothing) {
    const cv::Size size(640, 480);
    const cv::Mat photo(size, CV_8UC3, cv::Scalar(200, 200, 200));
    struct Case {
        const char* what;
        tp::Corners frame;
    };
    // The square and the wide frame cover about 29 % and 34 % of the photo, so shape alone rules
    // them out. The small one has the accepted aspect of 1.61 and fails on size. The last frame
    // lies wholly outside the photo and leaves the edge map blank.
    const Case cases[] = {
        {"square", tt::upright_rect(170, 90, 470, 390)},
        {"too wide", tt::upright_rect(60, 140, 580, 340)},      // aspect 2.6
        {"too small", tt::upright_rect(280, 200, 380, 262)},    // 2 % of the photo
        {"too large", tt::upright_rect(2, 2, 637, 477)},        // beyond 85 %
        {"no edges", tt::upright_rect(-10, -10, -5, -5)},
    };
    for (const Case& c : cases) {
        tt::ScopedEdgeNetwork net(tt::fake_edge_network(size, c.frame));
        EXPECT_FALSE(tp::_refine_page_by_color(photo).has_value()) << c.what;
    }
}

TEST(PageFromTableContour, EdgeNetworkErrorsReachTheCaller) {
    tt::ScopedEdgeNetwork net([](const cv::Mat&) -> std::optional<cv::Mat> { throw std::runtime_error("boom"); });
    // The exception must pass through and not turn into an empty result, which would read as no
    // table found.
    EXPECT_THROW(tp::_refine_page_by_color(cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(0))), std::runtime_error);
}

}  // namespace
