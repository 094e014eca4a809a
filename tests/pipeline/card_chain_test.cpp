/*
 * Drives detect_id_card_contour with a scripted detector and a scripted edge network, and checks
 * which road produced the corners as well as where they lie. A detector box that passes validation
 * is returned as it is or refined on the edge map; a rejected or missing box leaves the search to
 * _detect_card_by_learned_edges. The debug log in the working directory tells the roads apart, so
 * each test needs its own directory and the scripted functions must be installed before the call.
 * The last test runs the real network on rendered photos and is skipped where its model is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/image_processor.h"
#include "pipeline/learned_edge_search.h"
#include "support/fakes.h"
#include "support/onnx_models.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// Compared as a whole line, so rewording the log message in the pipeline breaks these tests.
constexpr const char* kFusedLine = "[融合] YOLO+PiDiNet 自适应精修成功";

// One percent of the diagonal, but at least 4 px: for 1077 x 718 the diagonal is about 1294 px,
// which allows about 12.9 px.
double tolerance(cv::Size size) { return std::max(4.0, 0.01 * std::hypot(size.width, size.height)); }

cv::Point2f unit(cv::Point2f v) { return v / float(cv::norm(v)); }

// The detector's view of a card: its corners in the detector's cyclic order, starting elsewhere.
tp::Corners as_detected(const tp::Corners& c) { return {c[2], c[3], c[0], c[1]}; }

// The card with its right side moved `px` outward along the top and bottom sides.
tp::Corners right_side_shifted(const tp::Corners& c, float px) {
    // Each right corner moves along its own side, so the top and bottom borders stay on their true
    // lines and only the right side is wrong.
    tp::Corners out = c;
    out[1] += px * unit(c[1] - c[0]);
    out[2] += px * unit(c[2] - c[3]);
    return out;
}

// The learned edge search answers in doubles and the chain in floats; exact comparison works only
// after the same narrowing.
tp::Corners narrow(const tp::CornersD& c) {
    tp::Corners out;
    for (int i = 0; i < 4; ++i) out[i] = cv::Point2f(float(c[i].x), float(c[i].y));
    return out;
}

// The answer ignores the image. The corners are captured by value, but `kinds` is a captured
// pointer, so that vector must outlive the detector using it.
tessavo::detector::DetectCardFn detector_answering(std::optional<tp::Corners> corners, std::vector<std::string>* kinds = nullptr) {
    return [=](const cv::Mat&, double, const std::string& kind) {
        if (kinds) kinds->push_back(kind);
        return corners;
    };
}

bool logged(const std::string& line) {
    const auto lines = tt::debug_log_messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Member order matters: the initializers of truth_ and photo_ read the members above them, and
// cwd_, declared first, is destroyed last.
class CardChain : public ::testing::Test {
protected:
    tt::ScopedWorkingDir cwd_;
    const cv::Size size_ {1077, 718};
    const tp::Corners truth_ = tt::centred_quad(size_, tp::CARD_RATIO, 0.6, 4.0);
    const tt::Photo photo_ = tt::place_document(tt::render_card(), size_, truth_, tt::Background::Textured, 4);
};

TEST_F(CardChain, DetectorCornersOnStrongBordersComeBackValidated) {
    std::vector<std::string> kinds;
    tt::ScopedDetector det(detector_answering(as_detected(truth_), &kinds));
    int edge_calls = 0;
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size_, truth_, {}, &edge_calls));
    auto found = tp::detect_id_card_contour(photo_.image);
    ASSERT_TRUE(found);
    // The detector's list starts at the third corner, so equality with order_points(truth_) also
    // shows that the chain puts the corners back in order.
    EXPECT_EQ(*found, tp::order_points(truth_));
    EXPECT_EQ(kinds, std::vector<std::string> {"idcard"});
    // No call to the network at all: the sides already score well enough on the photo's own Canny
    // edges, which is what the second log line states.
    EXPECT_EQ(edge_calls, 0);
    const auto lines = tt::debug_log_messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  [_refine] 所有边 Canny 评分都 ≥ 0.5，跳过 PiDiNet 精修");
}

TEST_F(CardChain, AShiftedSideIsRefinedBackOntoTheBorder) {
    struct Case {
        cv::Size size;
        double angle;
    };
    // One 12-megapixel photo: the refinement works at full resolution.
    for (const Case& c : {Case {{600, 400}, -3.0}, Case {{1077, 718}, 4.0}, Case {{4000, 3000}, 6.0}}) {
        // Without this, a success line left by the previous size could satisfy the check on the
        // last log line.
        tt::clear_debug_log();
        const tp::Corners truth = tt::centred_quad(c.size, tp::CARD_RATIO, 0.6, c.angle);
        const tt::Photo photo = tt::place_document(tt::render_card(), c.size, truth, tt::Background::Plain, 2);
        tt::ScopedDetector det(detector_answering(as_detected(right_side_shifted(truth, 20))));
        tt::ScopedEdgeNetwork net(tt::fake_edge_network(c.size, truth));
        auto found = tp::detect_id_card_contour(photo.image);
        ASSERT_TRUE(found) << c.size;
        // An unrefined answer would still have its right corners 20 px off, so a bound of 2 px
        // passes only if the side really moved back.
        EXPECT_LE(tt::worst_corner_error(*found, truth), 2.0) << c.size;
        const auto lines = tt::debug_log_messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kFusedLine) << c.size;
    }
}

TEST_F(CardChain, RejectedDetectorBoxesLeaveItToTheLearnedEdgeSearch) {
    const float cx = size_.width / 2.0f, cy = size_.height / 2.0f;
    const std::vector<tp::Corners> boxes = {
        {{{cx - 150, cy - 150}, {cx + 150, cy - 150}, {cx + 150, cy + 150}, {cx - 150, cy + 150}}},  // square
        {{{cx - 100, cy}, {cx + 100, cy}, {cx + 100, cy + 15}, {cx - 100, cy + 15}}},              // 15 px high
    };
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size_, truth_));
    // The direct search runs on the same photo and network as the chain will, so exact equality
    // below shows where the chain's corners came from. The tolerance check then shows that they
    // are also right.
    auto expected = tp::_detect_card_by_learned_edges(photo_.image);
    ASSERT_TRUE(expected);
    for (const auto& box : boxes) {
        tt::ScopedDetector det(detector_answering(box));
        auto found = tp::detect_id_card_contour(photo_.image);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, narrow(*expected));
        EXPECT_LE(tt::worst_corner_error(*found, truth_), tolerance(size_));
    }
    EXPECT_TRUE(tt::debug_log_messages().empty());  // validation rejected before any refinement
}

TEST_F(CardChain, NoDetectorBoxLeavesItToTheLearnedEdgeSearch) {
    tt::ScopedDetector det(detector_answering(std::nullopt));
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size_, truth_));
    auto found = tp::detect_id_card_contour(photo_.image);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, narrow(*tp::_detect_card_by_learned_edges(photo_.image)));
    EXPECT_LE(tt::worst_corner_error(*found, truth_), tolerance(size_));
}

TEST_F(CardChain, NoOrdinaryErrorLeavesTheChain) {
    tt::ScopedDetector det(detector_answering(std::nullopt));
    {
        // The braces end this network's scope before the next one is installed. The first block
        // covers an exception from the network, the second an empty image; both must come out as
        // no result.
        tt::ScopedEdgeNetwork net([](const cv::Mat&) -> std::optional<cv::Mat> { throw std::runtime_error("boom"); });
        EXPECT_FALSE(tp::detect_id_card_contour(photo_.image));
    }
    {
        tt::ScopedEdgeNetwork net(tt::fake_edge_network(size_, truth_));
        EXPECT_FALSE(tp::detect_id_card_contour(cv::Mat()));
    }
}

TEST_F(CardChain, AFailingRefinementKeepsTheValidatedCorners) {
    // The shifted side is what gets the refinement started; with the true corners the network
    // would not be called and its exception never thrown.
    const tp::Corners detected = right_side_shifted(truth_, 20);
    tt::ScopedDetector det(detector_answering(as_detected(detected)));
    tt::ScopedEdgeNetwork net([](const cv::Mat&) -> std::optional<cv::Mat> {
        throw std::runtime_error("the edge map fails");
    });
    auto found = tp::detect_id_card_contour(photo_.image);
    ASSERT_TRUE(found);
    // The shifted corners come back, not the true ones: a failed refinement neither discards the
    // validated box nor starts another search.
    EXPECT_EQ(*found, tp::order_points(detected));
    EXPECT_TRUE(logged("[_refine_corners_by_pidinet] 精修失败: the edge map fails"));
    EXPECT_FALSE(logged(kFusedLine));
}

TEST_F(CardChain, NothingFoundAnywhereGivesNone) {
    tt::ScopedDetector det(detector_answering(std::nullopt));
    // Points the loader at a directory in which this test puts no model, so neither the detector
    // nor the edge network has anything to offer.
    tt::ScopedEdgeModelDir no_model(cwd_.path() + "/models");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(tp::detect_id_card_contour(photo_.image));
    ::testing::internal::GetCapturedStdout();
}

TEST_F(CardChain, AnUnwritableDebugLogChangesNoResult) {
    struct Road {
        const char* name;
        std::optional<tp::Corners> detected;
    };
    const Road roads[] = {
        {"validated", as_detected(truth_)},
        {"refined", as_detected(right_side_shifted(truth_, 20))},
        {"learned edges", std::nullopt},
    };
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(size_, truth_));
    // The first round records each road's result with a working log, and asserts that there is
    // one; otherwise two empty results would pass as equal in the second round. The log must be
    // blocked only between the rounds.
    std::vector<std::optional<tp::Corners>> writable;
    for (const Road& r : roads) {
        tt::ScopedDetector det(detector_answering(r.detected));
        writable.push_back(tp::detect_id_card_contour(photo_.image));
        ASSERT_TRUE(writable.back()) << r.name;
    }
    tt::block_debug_log();
    for (std::size_t i = 0; i < std::size(roads); ++i) {
        tt::ScopedDetector det(detector_answering(roads[i].detected));
        EXPECT_EQ(tp::detect_id_card_contour(photo_.image), writable[i]) << roads[i].name;
    }
}

// The real edge network, no detector: the chain on rendered photos. The corner errors are printed
// for the record; the bound only catches a search gone astray.
TEST(CardChainRealNetwork, FindsRenderedCards) {
    const std::optional<std::string> model_dir = tt::shared_pidinet_dir();
    if (!model_dir) GTEST_SKIP() << "real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet";
    tt::ScopedWorkingDir cwd;
    tt::ScopedEdgeModelDir sources(*model_dir);
    tt::ScopedDetector det(detector_answering(std::nullopt));
    struct Case {
        cv::Size size;
        tt::Background background;
        double fraction, angle, perspective;
        cv::Point2f offset;
    };
    const Case cases[] = {
        {{640, 480}, tt::Background::Plain, 0.6, 3, 0, {0, 0}},
        {{640, 480}, tt::Background::Textured, 0.6, 12, 0.05, {0, 0}},
        {{1077, 718}, tt::Background::Textured, 0.55, -5, 0.03, {0, 0}},
        {{1200, 900}, tt::Background::Plain, 0.4, -8, 0.05, {250, 150}},
    };
    ::testing::internal::CaptureStdout();  // the loader's "[PiDiNet]" lines
    for (const Case& c : cases) {
        tp::Corners truth = tt::centred_quad(c.size, tp::CARD_RATIO, c.fraction, c.angle, c.perspective);
        // The offset is applied before rendering, so the photo and the expected corners move
        // together.
        for (auto& p : truth) p += c.offset;
        const tt::Photo photo = tt::place_document(tt::render_card(), c.size, truth, c.background, 3);
        auto found = tp::detect_id_card_contour(photo.image);
        ASSERT_TRUE(found) << c.size;
        const double err = tt::worst_corner_error(*found, truth);
        // Standard output is captured until the loop ends, so the figures go to standard error.
        std::cerr << "real edge network, " << c.size << ": worst corner error " << err << " px ("
                  << 100 * err / std::hypot(c.size.width, c.size.height) << " % of the diagonal)\n";
        // Three percent of the diagonal: 24 px for a 640 x 480 photo, whose diagonal is 800.
        EXPECT_LE(err, 0.03 * std::hypot(c.size.width, c.size.height)) << c.size;
    }
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
