/*
 * Tests the learned card search with the edge network replaced by a function that returns a
 * prepared map, so no model is needed. Photos are rendered with known corners, and the corners
 * found are measured against them. The LearnedEdgeSearch tests start from a photo: it is reduced
 * to a working size, the network is asked, its map is searched, and the texture search follows
 * when neither working size gives a card. The EdgeMapSearch tests hand a drawn map straight to the
 * map search. Fakes are installed through scoped objects, which have to stay alive while the
 * search runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_binary.h"
#include "pipeline/inner_region.h"
#include "pipeline/learned_edge_search.h"
#include "support/fakes.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// Allowed corner error in pixels: 1 % of the photo's diagonal, but at least 4. A 600 x 400 photo
// has a diagonal of about 721 and is allowed 7.2 px; 4000 x 3000 is allowed 50 px.
double tolerance(cv::Size size) { return std::max(4.0, 0.01 * std::hypot(size.width, size.height)); }

tp::Corners narrow(const tp::CornersD& c) {
    tp::Corners out;
    for (int i = 0; i < 4; ++i) out[i] = cv::Point2f(float(c[i].x), float(c[i].y));
    return out;
}

// Acts as a network that sees no edges: a float map of zeros, as large as its input. If `sizes` is
// given, the returned function holds just the pointer, so the vector must outlive it.
tp::EdgeMapFn empty_edges(std::vector<cv::Size>* sizes = nullptr) {
    return [sizes](const cv::Mat& img) -> std::optional<cv::Mat> {
        if (sizes) sizes->push_back(img.size());
        return cv::Mat(img.size(), CV_32FC1, cv::Scalar(0));
    };
}

tp::Corners moved(tp::Corners c, cv::Point2f by) {
    for (auto& p : c) p += by;
    return c;
}

TEST(LearnedEdgeSearch, WithoutTheEdgeNetworkNothingIsSearched) {
    tt::ScopedWorkingDir cwd;
    // The model folder is set inside the scoped working directory, where this test puts no model.
    // `cwd` has to come first because its path names that folder.
    tt::ScopedEdgeModelDir no_model(cwd.path() + "/models");
    // The texture search alone would find this card.
    const cv::Size size(900, 700);
    const tt::Photo photo = tt::place_document(tt::render_card(), size, tt::centred_quad(size, tp::CARD_RATIO, 0.55, 4),
                                               tt::Background::Rough, 5);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(tp::_detect_card_by_learned_edges(photo.image));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[PiDiNet]"), std::string::npos) << printed;
}

TEST(LearnedEdgeSearch, WorkingSizes) {
    struct Case {
        cv::Size photo;
        int max_dim;
        cv::Size working;
    };
    // Both sides are cut down to whole pixels, not rounded: 718 x 640 / 1077 is 426.67 and becomes
    // 426. A photo already within the limit is not enlarged, so 600 x 400 stays the same at 640
    // and at 960.
    const Case cases[] = {
        {{4000, 3000}, 640, {640, 480}}, {{4000, 3000}, 960, {960, 720}},
        {{1077, 718}, 640, {639, 426}},  // 1077 x (640 / 1077) falls just short of 640
        {{600, 400}, 640, {600, 400}},   {{600, 400}, 960, {600, 400}},
        {{800, 600}, 640, {640, 480}},   {{800, 600}, 960, {800, 600}},
    };
    for (const Case& c : cases) {
        const cv::Mat photo(c.photo, CV_8UC3, cv::Scalar(90, 100, 110));
        std::vector<cv::Size> asked;
        // Only the address is kept, to be compared with the photo's own buffer after the call.
        const uchar* seen = nullptr;
        tt::ScopedEdgeNetwork net([&](const cv::Mat& img) -> std::optional<cv::Mat> {
            asked.push_back(img.size());
            seen = img.data;
            return cv::Mat(img.size(), CV_32FC1, cv::Scalar(0));
        });
        EXPECT_FALSE(tp::_detect_at_scale(photo, tp::CARD_RATIO, c.max_dim));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], c.working) << c.photo << " at " << c.max_dim;
        // A photo that needs no reduction is used itself, not a copy.
        EXPECT_EQ(seen == photo.data, c.working == c.photo) << c.photo << " at " << c.max_dim;
    }
}

struct RoadCase {
    const char* name;
    cv::Size size;
    tt::Background background;
    double fraction, angle, perspective;
    cv::Point2f offset;  // off the centre: the inner-region search cannot take it
    tt::OutlineEdges edges;
    bool empty_map;  // the network sees nothing: the texture search decides
};

TEST(LearnedEdgeSearch, FindsCardsOnEveryRoad) {
    tt::OutlineEdges broken;
    broken.gaps = {{0, 0.3, 0.33}, {2, 0.6, 0.63}, {3, 0.45, 0.5}};
    broken.clutter_lines = 12;
    broken.sigma_px = 1.5;
    const RoadCase cases[] = {
        {"inner region, clean outline", {600, 400}, tt::Background::Plain, 0.7, 3, 0, {0, 0}, {}, false},
        {"inner region, broken outline", {1077, 700}, tt::Background::Textured, 0.6, -5, 0, {0, 0}, broken, false},
        {"inner region, 12 MP", {4000, 3000}, tt::Background::Textured, 0.6, 4, 0, {0, 0}, broken, false},
        {"scored contour", {800, 600}, tt::Background::Cluttered, 0.45, 8, 0, {170, 110}, broken, false},
        {"scored contour, perspective", {1077, 720}, tt::Background::Plain, 0.4, -6, 0.05, {-300, -170}, {}, false},
        {"texture variance", {900, 700}, tt::Background::Rough, 0.55, 4, 0, {0, 0}, {}, true},
    };
    for (const RoadCase& c : cases) {
        // The offset is added once the quad has been centred: (170, 110) on an 800 x 600 photo
        // moves the card's centre from (400, 300) to (570, 410).
        const tp::Corners truth =
            moved(tt::centred_quad(c.size, tp::CARD_RATIO, c.fraction, c.angle, c.perspective), c.offset);
        const tt::Photo photo = tt::place_document(tt::render_card(), c.size, truth, c.background, 7);
        tt::ScopedEdgeNetwork net(c.empty_map ? empty_edges() : tt::fake_edge_network(c.size, truth, c.edges));
        auto found = tp::_detect_card_by_learned_edges(photo.image, tp::CARD_RATIO);
        ASSERT_TRUE(found) << c.name;
        EXPECT_LE(tt::worst_corner_error(narrow(*found), truth), tolerance(c.size)) << c.name;
        std::cout << c.name << ": worst corner error " << tt::worst_corner_error(narrow(*found), truth) << " px\n";
    }
}

TEST(LearnedEdgeSearch, BothSizesAreTriedBeforeTheTextureSearch) {
    const cv::Size size(900, 700);
    const tp::Corners truth = tt::centred_quad(size, tp::CARD_RATIO, 0.55, 4);
    const tt::Photo photo = tt::place_document(tt::render_card(), size, truth, tt::Background::Rough, 5);
    std::vector<cv::Size> asked;
    tt::ScopedEdgeNetwork net(empty_edges(&asked));
    auto found = tp::_detect_card_by_learned_edges(photo.image);
    ASSERT_TRUE(found);
    // The order matters as well as the sizes. 700 x 640 / 900 is 497.8, cut to 497; the second
    // request is the full photo, which fits the larger limit. Both maps were blank, so the card
    // came from the texture search.
    EXPECT_EQ(asked, (std::vector<cv::Size> {{640, 497}, {900, 700}}));
}

TEST(LearnedEdgeSearch, AnErrorEndsTheWholeSearch) {
    const cv::Size size(900, 700);
    const tt::Photo photo = tt::place_document(tt::render_card(), size, tt::centred_quad(size, tp::CARD_RATIO, 0.55, 4),
                                               tt::Background::Rough, 5);
    int calls = 0;
    {
        tt::ScopedEdgeNetwork net([&](const cv::Mat&) -> std::optional<cv::Mat> {
            ++calls;
            throw std::runtime_error("inference failed");
        });
        EXPECT_THROW(tp::_detect_card_by_learned_edges(photo.image), std::runtime_error);
    }
    EXPECT_EQ(calls, 1);  // neither the second size nor the texture search ran
    // A map of another size than the image must raise an error too. Quietly falling back would
    // hide it, since the texture search does find the card in this photo.
    tt::ScopedEdgeNetwork wrong_size([](const cv::Mat&) -> std::optional<cv::Mat> {
        return cv::Mat(10, 10, CV_32FC1, cv::Scalar(0));
    });
    EXPECT_ANY_THROW(tp::_detect_card_by_learned_edges(photo.image));
}

// --- the search in one edge map ------------------------------------------------------------------

const cv::Size kMap(640, 480);

TEST(EdgeMapSearch, TheInnerRegionAnswersFirst) {
    const tp::Corners truth = tt::centred_quad(kMap, tp::CARD_RATIO, 0.6, 3);
    const cv::Mat map = tt::outline_edge_map(kMap, kMap, truth);
    // Repeats by hand the steps that lead to the inner-region search, so that the exact comparison
    // below can show its answer is passed on unchanged. Note that `_detect_inner_region` takes the
    // height before the width.
    cv::Mat edge_clean = tp::otsu_edge_binary(map);
    cv::rectangle(edge_clean, cv::Rect(0, 0, kMap.width, kMap.height), cv::Scalar(0), 4);  // the 2 px frame
    auto inner = tp::_detect_inner_region(edge_clean, kMap.height, kMap.width, tp::CARD_RATIO, 1.0);
    ASSERT_TRUE(inner);
    auto found = tp::_find_card_in_edge_map(map, tp::CARD_RATIO, 1.0);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *inner);
}

TEST(EdgeMapSearch, ScoredCornersComeFromFittedLinesDividedByScale) {
    const tp::Corners truth = moved(tt::centred_quad(kMap, tp::CARD_RATIO, 0.4, 10, 0.04), {150, 90});
    const cv::Mat map = tt::outline_edge_map(kMap, kMap, truth);
    auto at_one = tp::_find_card_in_edge_map(map, tp::CARD_RATIO, 1.0);
    ASSERT_TRUE(at_one);
    // The fitted lines follow the perspective, and the corners come ordered TL, TR, BR, BL.
    EXPECT_LE(tt::worst_corner_error(narrow(*at_one), truth), 4.0);
    EXPECT_EQ(narrow(*at_one), tp::order_points(narrow(*at_one)));
    // The corners are divided by the scale, so 0.25 makes them four times as large. Exact equality
    // is fair here because dividing by a power of two loses no bits.
    auto at_quarter = tp::_find_card_in_edge_map(map, tp::CARD_RATIO, 0.25);
    ASSERT_TRUE(at_quarter);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*at_quarter)[i], 4.0 * (*at_one)[i]);
}

TEST(EdgeMapSearch, ABoxSpanningTheWholeImageIsSkipped) {
    // A card turned by 13 degrees whose box spans 98 % of the width and of the height; a wide gap
    // keeps the inner-region search out of it. Made smaller, it spans only 94 % of the width.
    struct Case {
        double long_side_px;
        bool found;
    };
    for (const Case& c : {Case {560, false}, Case {540, true}}) {
        // The turned card's box is long side x cos 13 + short side x sin 13 wide. At 560 px the
        // first term alone is about 546 of the 640 px, and at 540 px it drops to about 526.
        const double a = 13 * CV_PI / 180, hw = c.long_side_px / 2, hh = hw / tp::CARD_RATIO;
        tp::Corners card;
        const cv::Point2d local[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
        for (int i = 0; i < 4; ++i) {
            card[i] = cv::Point2f(float(320 + local[i].x * std::cos(a) - local[i].y * std::sin(a)),
                                  float(240 + local[i].x * std::sin(a) + local[i].y * std::cos(a)));
        }
        tt::OutlineEdges edges;
        edges.gaps = {{0, 0.4, 0.55}};
        const cv::Mat map = tt::outline_edge_map(kMap, kMap, card, edges);
        auto found = tp::_find_card_in_edge_map(map, tp::CARD_RATIO, 1.0);
        EXPECT_EQ(found.has_value(), c.found) << c.long_side_px;
        if (found) {
            EXPECT_LE(tt::worst_corner_error(narrow(*found), card), 4.0);
        }
    }
}

}  // namespace
