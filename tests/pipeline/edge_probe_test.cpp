/*
 * Checks that edge values computed on crops of a photo agree with those of a map made from the
 * whole photo, and that corner refinement comes out the same with either. The parameterised
 * fixture settles which network is in use, renders a card with known corners and prepares the
 * whole map as reference; its tests then go through the crop probe and the refinement. The plain
 * tests below it compare the whole map with OpenCV's own layers, read the side maps' strides from
 * a graph, and run a graph split into trunk and heads. Model overrides outlive a single call, so
 * they must be set before the network is loaded and undone after the test. Where a needed model is
 * not there, the test is skipped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "inference/model_store.h"
#include "inference/onnx_engine.h"
#include "pipeline/edge_graph.h"
#include "pipeline/edge_network.h"
#include "pipeline/refine.h"
#include "support/fakes.h"
#include "support/onnx_models.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// Half-length of a searched normal: offsets -35 to 35 make 2 * 35 + 1 = 71 positions. The probe
// and the refinement must be given the same window for the two fixture tests to cover the same
// pixels.
constexpr int kWindowPx = 35;
constexpr float kSampleFracs[] = {0.25f, 0.5f, 0.75f};

// The probe's network: the refinement's carried one, the carried main one when the refinement's is
// not carried, or the research one as the only network.
enum class Network { Carried, CarriedMain, Research };

// A photo with a card placed at `where` (fractions of the photo) whose refinement starts from the
// card's corners pushed `shift_px` outward, so that every side is searched.
struct ProbeCase {
    Network network;
    cv::Size size;
    tp::Corners where;
    float shift_px;
};

// Lets GoogleTest print a readable case when one fails. The names are indexed by the enum's value,
// so their order must follow that of Network.
std::ostream& operator<<(std::ostream& os, const ProbeCase& c) {
    const char* names[] = {"carried ", "carried main ", "research "};
    return os << names[static_cast<int>(c.network)] << c.size;
}

// Corners run clockwise from the top left, as fractions of width and height.
const tp::Corners kCentred = {{{0.2f, 0.22f}, {0.78f, 0.2f}, {0.8f, 0.76f}, {0.22f, 0.8f}}};
// Sides a few pixels from the photo's border, so that crops meet it.
const tp::Corners kAtTheBorder = {{{0.01f, 0.02f}, {0.6f, 0.01f}, {0.62f, 0.5f}, {0.02f, 0.52f}}};
// Near the right and bottom borders. On the 1600x1203 photo the third corner is at about (1568,
// 1191); pushed 25 px from the centre it lands near (1588, 1206), below the last row, so the
// refinement also starts from a corner outside the photo.
const tp::Corners kFarCorner = {{{0.45f, 0.42f}, {0.99f, 0.45f}, {0.98f, 0.99f}, {0.43f, 0.97f}}};

// Moves each corner away from the mean of the four by exactly px, however far it already is. A
// corner at (30, 40) from the centre is 50 px away, so a push of 20 adds (12, 16). No corner may
// lie on the centre, as its distance is the divisor.
tp::Corners pushed_out(const tp::Corners& c, float px) {
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) / 4.0f;
    tp::Corners out;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f d = c[i] - centre;
        out[i] = c[i] + d * (px / static_cast<float>(cv::norm(d)));
    }
    return out;
}

// The pixels the refinement reads for one sample of a side: its normal, +-35 px, inside the photo.
std::vector<cv::Point> normal_pixels(cv::Point2f a, cv::Point2f b, float frac, cv::Size size) {
    const cv::Point2f d = (b - a) / static_cast<float>(cv::norm(b - a));
    const cv::Point2f normal(-d.y, d.x);
    const cv::Point2f sample = a + frac * (b - a);
    std::vector<cv::Point> out;
    for (int o = -kWindowPx; o <= kWindowPx; ++o) {
        const cv::Point2f p = sample + static_cast<float>(o) * normal;
        // Rounding comes before the border test, so a coordinate of -0.4 becomes 0 and is kept.
        const cv::Point q(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
        if (cv::Rect(cv::Point(), size).contains(q)) out.push_back(q);
    }
    return out;
}

// Copies by length, so zero bytes inside a model are kept. The result is independent of the store
// and stays valid when an entry is overridden afterwards.
std::string carried_bytes(tessavo::detector::ModelEntry entry) {
    const tessavo::detector::ModelBytes b = tessavo::detector::model_bytes(entry);
    return std::string(reinterpret_cast<const char*>(b.data), b.size);
}

class EdgeProbe : public ::testing::TestWithParam<ProbeCase> {
protected:
    // A skip or failed assertion leaves this function early and the test body does not run, but
    // TearDown still does.
    void SetUp() override {
        using tessavo::detector::ModelEntry;
        const Network network = GetParam().network;
        if (network == Network::Research) {
            const std::optional<std::string> shared = tt::shared_pidinet_dir();
            if (!shared) GTEST_SKIP() << "real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet";
            // Held by the fixture so that the directory override lasts for the whole test, and
            // made before the network is loaded below.
            model_dir_ = std::make_unique<tt::ScopedEdgeModelDir>(*shared);
        } else if (tessavo::detector::model_bytes(ModelEntry::PidinetOnnx).empty()) {
            GTEST_SKIP() << "the program was built without models/table5_pidinet_tiny.onnx";
        }
        // Read before the override below can replace the entry.
        const tt::OnnxModelFiles refinement = {carried_bytes(ModelEntry::RefineEdgesOnnx),
                                               carried_bytes(ModelEntry::RefineEdgesData)};
        if (network == Network::Carried && refinement.graph.empty()) {
            GTEST_SKIP() << "the program was built without models/refine_edges.onnx";
        }
        if (network == Network::CarriedMain) {
            // Set before the overrides, so that TearDown undoes them even if a later step here
            // fails.
            main_only_ = true;
            tessavo::detector::set_model_bytes_for_testing(ModelEntry::RefineEdgesOnnx, std::string());
            tp::set_pidinet_sources_for_testing(std::nullopt);  // the refinement's network is sought again
        }
        ASSERT_TRUE(tp::_ensure_pidinet());
        const ProbeCase& c = GetParam();
        truth_ = tt::scaled_quad(c.where, c.size);
        photo_ = tt::place_document(tt::render_card(), c.size, truth_, tt::Background::Textured, 5).image;
        start_ = pushed_out(truth_, c.shift_px);
        // The refinement's own network is run directly on the whole photo for its reference; the
        // other two cases take the map from the program's detector.
        if (network == Network::Carried) {
            tessavo::detector::OnnxEngine net(tt::write_model_files(cwd_.path(), "refine_edges.onnx", refinement));
            const cv::Mat out = net.run(cv::dnn::blobFromImage(photo_, 1.0 / 255)).at(0);
            // The output is viewed as a plain image of one float per pixel. That view only borrows
            // the memory of out, which ends with this block, hence the clone.
            whole_map_ = cv::Mat(photo_.rows, photo_.cols, CV_32F, const_cast<float*>(out.ptr<float>())).clone();
        } else {
            whole_map_ = *tp::_pidinet_edge_detect(photo_);
        }
    }
    // Removes the model override first, then has the networks sought again, so that the next test
    // does not inherit the main-only setup.
    void TearDown() override {
        if (!main_only_) return;
        tessavo::detector::set_model_bytes_for_testing(tessavo::detector::ModelEntry::RefineEdgesOnnx, std::nullopt);
        tp::set_pidinet_sources_for_testing(std::nullopt);
    }

    // Declared first and so destroyed last, after the model directory override that was set up
    // while it was in place.
    tt::ScopedWorkingDir cwd_;
    bool main_only_ = false;
    std::unique_ptr<tt::ScopedEdgeModelDir> model_dir_;
    tp::Corners truth_, start_;
    cv::Mat photo_, whole_map_;
};

TEST_P(EdgeProbe, EveryValueTheRefinementReadsIsTheWholeMapsValue) {
    // One request expected: a crop per request; twelve: the smaller photos in one piece.
    for (const int expected_requests : {1, 12}) {
        SCOPED_TRACE(::testing::Message() << expected_requests << " requests expected");
        // The longest request is one full normal of 71 pixels.
        std::optional<tp::EdgeMapProbe> probe = tp::EdgeMapProbe::open(photo_, 2 * kWindowPx + 1, expected_requests);
        ASSERT_TRUE(probe);
        // With corners clockwise from the top left, opposite sides run the same way: left to
        // right, and top to bottom.
        const tp::Corners c = tp::order_points(start_);
        const std::pair<cv::Point2f, cv::Point2f> sides[] = {{c[0], c[1]}, {c[1], c[2]}, {c[3], c[2]}, {c[0], c[3]}};
        // The photo's own corners too, where every crop is cut by two borders.
        const cv::Point2f far(photo_.cols - 1.0f, photo_.rows - 1.0f);
        // Half of each normal falls outside and is dropped. The first request goes down from (0,
        // 0) and the second goes left from the last pixel, 36 pixels each. With four sides of
        // three samples this makes 14 requests, two more than the larger count announced to the
        // probe.
        std::vector<std::vector<cv::Point>> requests = {normal_pixels({0, 0}, {far.x, 0}, 0.0f, photo_.size()),
                                                        normal_pixels({far.x, 0}, far, 1.0f, photo_.size())};
        for (const auto& [a, b] : sides) {
            for (float frac : kSampleFracs) requests.push_back(normal_pixels(a, b, frac, photo_.size()));
        }
        for (const std::vector<cv::Point>& pixels : requests) {
            const std::vector<float> values = probe->values_at(pixels);
            ASSERT_EQ(values.size(), pixels.size());
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                // Crops may differ from the whole map by float rounding only, hence a tolerance
                // instead of equality.
                ASSERT_NEAR(values[i], whole_map_.at<float>(pixels[i]), 1e-4) << pixels[i];
            }
        }
    }
}

// Runs the refinement twice from the same start, first on crops and then on the ready-made map,
// and requires identical corners and identical debug messages. The messages also expose a
// difference when both runs return no corners.
TEST_P(EdgeProbe, RefinedCornersAreThoseOfTheWholeMap) {
    const std::optional<tp::Corners> from_crops = tp::_refine_corners_by_pidinet(start_, photo_, kWindowPx);
    const std::vector<std::string> log_from_crops = tt::debug_log_messages();
    // Guards the access to the second message below.
    ASSERT_GE(log_from_crops.size(), 2u);
    EXPECT_NE(log_from_crops[1].find("[_sample_edge_and_search]"), std::string::npos) << "no side was searched";
    // The first run's messages are already copied; without clearing, the final comparison would
    // see both runs at once.
    tt::clear_debug_log();
    std::optional<tp::Corners> from_whole;
    {
        // Replaces the network with a function that ignores its image and returns the prepared
        // map, for this block only.
        tt::ScopedEdgeNetwork whole([this](const cv::Mat&) { return std::optional<cv::Mat>(whole_map_); });
        from_whole = tp::_refine_corners_by_pidinet(start_, photo_, kWindowPx);
    }
    ASSERT_EQ(from_crops.has_value(), from_whole.has_value());
    if (from_crops) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ((*from_crops)[i], (*from_whole)[i]) << i;
    }
    EXPECT_EQ(log_from_crops, tt::debug_log_messages());
}

// The last number is the outward push. At 20 or 25 px it stays below the 35 px window, so the true
// side remains within reach of the search.
INSTANTIATE_TEST_SUITE_P(
    Photos, EdgeProbe,
    ::testing::Values(ProbeCase {Network::Carried, {640, 480}, kCentred, 20},
                      ProbeCase {Network::Carried, {1283, 917}, kAtTheBorder, 20},
                      ProbeCase {Network::Carried, {1600, 1203}, kFarCorner, 25},
                      ProbeCase {Network::CarriedMain, {1283, 917}, kAtTheBorder, 20},
                      ProbeCase {Network::Research, {640, 480}, kCentred, 20},
                      ProbeCase {Network::Research, {1283, 917}, kAtTheBorder, 20},
                      ProbeCase {Network::Research, {1001, 757}, kFarCorner, 25}));

// Both real graphs read as side maps on their strides; a graph of another shape reads as none.
// The whole map the program computes, its large depthwise convolutions on a layer of our own, is
// the map of OpenCV's own layers, for the carried main network on a photo of odd size.
TEST(EdgeMap, EqualsTheMapOfOpenCvsOwnLayers) {
    using tessavo::detector::ModelEntry;
    const tt::OnnxModelFiles files = {carried_bytes(ModelEntry::PidinetOnnx), carried_bytes(ModelEntry::PidinetData)};
    if (files.graph.empty()) GTEST_SKIP() << "the program was built without models/table5_pidinet_tiny.onnx";
    tt::ScopedWorkingDir cwd;
    // Drops whatever network an earlier test left loaded.
    tp::set_pidinet_sources_for_testing(std::nullopt);
    ASSERT_TRUE(tp::_ensure_pidinet());
    const cv::Size size(421, 317);
    const cv::Mat photo = tt::place_document(tt::render_card(), size, tt::scaled_quad(kCentred, size),
                                             tt::Background::Textured, 3)
                              .image;
    // OpenCV reads the model from memory here and has no folder in which to find a separate
    // weights file, so the weights are put inside the graph first.
    const std::string bytes =
        tessavo::detector::inline_external_data(tt::write_model_files(cwd.path(), "table5_pidinet_tiny.onnx", files));
    cv::dnn::Net own = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    own.setInput(cv::dnn::blobFromImage(photo, 1.0 / 255));
    const cv::Mat out = own.forward();
    // Borrows the memory of out, which lives until the end of the test, so no copy is needed.
    const cv::Mat expected(photo.rows, photo.cols, CV_32F, const_cast<float*>(out.ptr<float>()));
    const std::optional<cv::Mat> got = tp::_pidinet_edge_detect(photo);
    ASSERT_TRUE(got);
    // NORM_INF is the largest difference at a single pixel, so one wrong value cannot hide in an
    // average.
    EXPECT_LE(cv::norm(*got, expected, cv::NORM_INF), 1e-5);
}

TEST(EdgeGraphLayout, ReadsTheSideMapsOfEdgeNetworksOnly) {
    // These two rejections need no real model and therefore come before the skip.
    tt::EdgeModelParams per_pixel;
    per_pixel.external_data = false;
    EXPECT_FALSE(tp::read_edge_graph_layout(tt::build_edge_model(per_pixel).graph));
    EXPECT_FALSE(tp::read_edge_graph_layout("not a model"));

    const tt::OnnxModelFiles files = {carried_bytes(tessavo::detector::ModelEntry::PidinetOnnx),
                                      carried_bytes(tessavo::detector::ModelEntry::PidinetData)};
    if (files.graph.empty()) GTEST_SKIP() << "the program was built without models/table5_pidinet_tiny.onnx";
    tt::ScopedWorkingDir cwd;
    const std::string path = tt::write_model_files(cwd.path(), "table5_pidinet_tiny.onnx", files);
    const std::optional<tp::EdgeGraphLayout> layout =
        tp::read_edge_graph_layout(tessavo::detector::inline_external_data(path));
    ASSERT_TRUE(layout);
    // A stride-2 first layer and a pooling between stages: side maps at 2, 4, 8, ... px, all
    // resized, and crops placed on the deepest one's stride.
    ASSERT_FALSE(layout->sides.empty());
    // The shift needs at least one side map, which the assertion above ensures. Four side maps,
    // for example, would give 2 << 3 = 16.
    const int deepest = 2 << (layout->sides.size() - 1);
    EXPECT_EQ(layout->alignment_px, deepest);
    for (std::size_t k = 0; k < layout->sides.size(); ++k) {
        EXPECT_EQ(layout->sides[k].placement.stride, 2 << k);
        EXPECT_TRUE(layout->sides[k].resized);
        EXPECT_LT(layout->sides[k].placement.reach_lo, 0);
        EXPECT_GT(layout->sides[k].placement.reach_hi, 0);
    }
    EXPECT_EQ(layout->sides[0].placement.length(3000), 1500);
    // Each pooling rounds down.
    EXPECT_EQ(layout->sides.back().placement.length(3001), 3001 / deepest);
}

// The trunk run on a whole photo and each head on its trunk tensor give the side maps the whole
// graph gives, for both real graphs; the heads that read the trunk start past the graph's input.
TEST(EdgeGraphSplit, TrunkThenHeadsGiveTheWholeGraphsSideMaps) {
    tt::ScopedWorkingDir cwd;
    std::vector<std::pair<std::string, std::string>> graphs;  // name, path
    const tt::OnnxModelFiles carried = {carried_bytes(tessavo::detector::ModelEntry::PidinetOnnx),
                                        carried_bytes(tessavo::detector::ModelEntry::PidinetData)};
    if (!carried.graph.empty()) {
        graphs.emplace_back("carried", tt::write_model_files(cwd.path(), "table5_pidinet_tiny.onnx", carried));
    }
    if (const std::optional<std::string> shared = tt::shared_pidinet_dir()) {
        graphs.emplace_back("research", *shared + "/table5_pidinet_tiny.onnx");
    }
    // Either graph alone is enough to run the test.
    if (graphs.empty()) GTEST_SKIP() << "no real edge network to split";
    const cv::Mat photo = tt::place_document(tt::render_card(), {333, 250}, tt::scaled_quad(kCentred, {333, 250}),
                                             tt::Background::Textured, 3).image;
    const cv::Mat blob = cv::dnn::blobFromImage(photo, 1.0 / 255);
    for (const auto& [name, path] : graphs) {
        SCOPED_TRACE(name);
        const std::string bytes = tessavo::detector::inline_external_data(path);
        const std::optional<tp::EdgeGraphLayout> layout = tp::read_edge_graph_layout(bytes);
        ASSERT_TRUE(layout);
        const std::optional<tp::EdgeGraphSplit> split = tp::split_edge_graph(bytes, *layout);
        ASSERT_TRUE(split);
        // From here on, k picks the same side map in heads, sides and expected.
        ASSERT_EQ(split->heads.size(), layout->sides.size());
        ASSERT_FALSE(split->trunk.empty());

        tessavo::detector::OnnxEngine whole(bytes, name);
        tessavo::detector::OnnxEngine trunk(split->trunk, "trunk");
        std::vector<std::string> side_layers, trunk_layers;
        // Results come back in the order of the requested layers, so these lists must keep the
        // order of sides and of trunk_outputs, which trunk_output indexes.
        for (const tp::EdgeSideMap& side : layout->sides) side_layers.push_back(*whole.layer_making(side.tensor, side.node));
        for (const auto& t : split->trunk_outputs) trunk_layers.push_back(*trunk.layer_making(t.tensor, t.node));
        const std::vector<cv::Mat> expected = whole.run(blob, side_layers);
        const std::vector<cv::Mat> trunk_maps = trunk.run(blob, trunk_layers);
        for (std::size_t k = 0; k < split->heads.size(); ++k) {
            SCOPED_TRACE(k);
            const tp::EdgeHead& head = split->heads[k];
            EXPECT_GE(head.trunk_output, 0);
            // A head covers only the last part of the path from photo to side map, so it must
            // reach over a shorter span than the whole graph does.
            EXPECT_LT(head.placement.reach_hi - head.placement.reach_lo,
                      layout->sides[k].placement.reach_hi - layout->sides[k].placement.reach_lo);
            tessavo::detector::OnnxEngine engine(head.model, "head");
            const cv::Mat& in = head.trunk_output < 0 ? blob : trunk_maps.at(head.trunk_output);
            // The layer is looked up by the whole graph's tensor and node, so a head has to keep
            // those names.
            const cv::Mat got = engine.run(in, {*engine.layer_making(layout->sides[k].tensor, layout->sides[k].node)}).at(0);
            // Equal counts make the flattening below valid; as single rows, the two maps are
            // compared value by value even if their dimensions are arranged differently.
            ASSERT_EQ(got.total(), expected[k].total());
            EXPECT_LE(cv::norm(got.reshape(1, 1), expected[k].reshape(1, 1), cv::NORM_INF), 1e-4);
        }
    }
}

}  // namespace
