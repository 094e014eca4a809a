/*
 * Tests OnnxEngine, which loads an ONNX graph from disk and runs it through OpenCV, including
 * graphs that keep their weights in a separate data file. Models are generated into a scratch
 * folder, run on a colour ramp, and compared with an edge map computed independently of the
 * engine. Further tests compare the inlined graph with its single-file form, feed in damaged
 * files, which must all end in ModelLoadError, and share one engine between threads. The last test
 * needs a real network on disk and is skipped without it.
 */
#include "inference/onnx_engine.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/onnx_models.h"
#include "support/scratch.h"
#include "support/working_dir.h"

namespace tessavo::detector {
namespace {

using testing::build_edge_model;
using testing::EdgeModelParams;
using testing::OnnxModelFiles;
using testing::ScratchDir;

const char* kGraph = "edge.onnx";

// Blue rises along x, green along y and red along the diagonal, so swapped axes or channels change
// the result. std::max keeps a side of one pixel from dividing by zero.
cv::Mat bgr_ramp(int w, int h) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / std::max(1, w - 1)),
                                                static_cast<uchar>(y * 255 / std::max(1, h - 1)),
                                                static_cast<uchar>((x + y) % 256));
    return img;
}

// Wraps the first plane without copying it, so `output` has to stay alive as long as the result is
// used. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
cv::Mat edge_plane(const cv::Mat& output) {
    EXPECT_EQ(output.dims, 4);
    return cv::Mat(output.size[2], output.size[3], CV_32F,
                   const_cast<float*>(output.ptr<float>(0, 0)));
}

// The stream is a temporary, so the file is flushed and closed by the time the function returns.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

TEST(OnnxEngine, RunsAnExternalDataGraphAndGivesItsFirstInput) {
    ScratchDir dir;
    EdgeModelParams params;
    // The location is a bare file name, which is looked up beside the graph.
    params.data_location = std::string(kGraph) + ".data";
    std::string graph = testing::write_model_files(dir.path(), kGraph, build_edge_model(params));

    OnnxEngine engine(graph);
    EXPECT_EQ(engine.input_name(), "input");
    // The zeros are the dynamic height and width, which is why the 37 x 23 image below can be run
    // at its own size.
    EXPECT_EQ(engine.input_shape(), (std::vector<int>{1, 3, 0, 0}));

    cv::Mat image = bgr_ramp(37, 23);
    cv::Mat blob =
        cv::dnn::blobFromImage(image, 1.0 / 255, image.size(), cv::Scalar(), false, false);
    std::vector<cv::Mat> outputs = engine.run(blob);
    ASSERT_EQ(outputs.size(), 1u);
    cv::Mat edges = edge_plane(outputs[0]);
    ASSERT_EQ(edges.size(), image.size());
    // NORM_INF takes the largest difference, so a single wrong pixel is enough to fail.
    EXPECT_LT(cv::norm(edges, testing::expected_edge_map(image, params), cv::NORM_INF), 1e-5);
}

TEST(OnnxEngine, InlinedGraphEqualsTheSingleFileForm) {
    ScratchDir dir;
    EdgeModelParams params;
    params.data_location = std::string(kGraph) + ".data";
    std::string graph = testing::write_model_files(dir.path(), kGraph, build_edge_model(params));
    EdgeModelParams inline_spec = params;
    inline_spec.external_data = false;

    onnx::ModelProto merged, single;
    ASSERT_TRUE(merged.ParseFromString(inline_external_data(graph)));
    ASSERT_TRUE(single.ParseFromString(build_edge_model(inline_spec).graph));
    // Both sides are parsed and written out again, so the comparison is about content and not
    // about how the bytes were first laid out.
    EXPECT_EQ(merged.SerializeAsString(), single.SerializeAsString());
}

// Each broken form of the pair is an ordinary load error, never a crash inside OpenCV.
TEST(OnnxEngine, BrokenModelFilesAreLoadErrors) {
    struct Case {
        const char* name;
        std::string location;  // in the graph
        // Alters the files in memory before they are written, and may also put files into the
        // folder itself.
        std::function<void(const std::string& dir, OnnxModelFiles&)> damage;
    };
    const std::vector<Case> cases = {
        {"data file missing", "edge.onnx.data",
         [](const std::string&, OnnxModelFiles& f) { f.data.clear(); }},
        {"data file short", "edge.onnx.data",
         [](const std::string&, OnnxModelFiles& f) { f.data.resize(f.data.size() - 2); }},
        {"data file empty", "edge.onnx.data",
         [](const std::string& dir, OnnxModelFiles& f) {
             // Cleared data stands for a missing file in the first case, so an empty file has to
             // be created by hand.
             f.data.clear();
             write_bytes(dir + "/edge.onnx.data", "");
         }},
        {"location climbs out", "../edge.onnx.data", [](const std::string&, OnnxModelFiles&) {}},
        {"location absolute", "/etc/hostname", [](const std::string&, OnnxModelFiles&) {}},
        {"graph is not ONNX", "edge.onnx.data",
         [](const std::string&, OnnxModelFiles& f) { f.graph = "not a model at all"; }},
        {"graph empty", "edge.onnx.data",
         [](const std::string&, OnnxModelFiles& f) { f.graph.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        EdgeModelParams params;
        params.data_location = c.location;
        OnnxModelFiles files = build_edge_model(params);
        // Must come between building and writing, or the files on disk would be intact.
        c.damage(dir.path(), files);
        std::string graph = testing::write_model_files(dir.path(), kGraph, files);
        // The braces matter: OnnxEngine(graph) as a statement would declare a variable named
        // `graph` instead of loading the file.
        EXPECT_THROW(OnnxEngine{graph}, ModelLoadError);
    }
    EXPECT_THROW(OnnxEngine{"/nonexistent/edge.onnx"}, ModelLoadError);
}

TEST(OnnxEngine, ConcurrentRunsGetTheirOwnResults) {
    ScratchDir dir;
    EdgeModelParams params;
    params.data_location = std::string(kGraph) + ".data";
    OnnxEngine engine(testing::write_model_files(dir.path(), kGraph, build_edge_model(params)));

    constexpr int kThreads = 4;
    // Sized in advance so that each thread writes to its own slot without a lock and without the
    // vector moving.
    std::vector<cv::Mat> images, results(kThreads);
    // Sizes run from 40 x 30 to 61 x 39, so a result that ends up with the wrong thread already
    // fails the size check.
    for (int i = 0; i < kThreads; ++i) images.push_back(bgr_ramp(40 + 7 * i, 30 + 3 * i));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Repeated runs give the threads more chances to overlap inside the shared engine.
            for (int round = 0; round < 5; ++round) {
                cv::Mat blob = cv::dnn::blobFromImage(images[i], 1.0 / 255, images[i].size());
                results[i] = engine.run(blob).at(0);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        cv::Mat edges = edge_plane(results[i]);
        ASSERT_EQ(edges.size(), images[i].size());
        EXPECT_LT(cv::norm(edges, testing::expected_edge_map(images[i], params), cv::NORM_INF),
                  1e-5);
    }
}

TEST(OnnxEngine, FixedInputShapeIsReported) {
    ScratchDir dir;
    testing::DetectorModelParams params;
    params.input_size = 320;
    std::string path = dir / "det.onnx";
    write_bytes(path, testing::build_detector_model(params));
    OnnxEngine engine(path);
    EXPECT_EQ(engine.input_name(), "images");
    EXPECT_EQ(engine.input_shape(), (std::vector<int>{1, 3, 320, 320}));
    cv::Mat blob =
        cv::dnn::blobFromImage(cv::Mat(320, 320, CV_8UC3, cv::Scalar::all(0)), 1.0 / 255);
    std::vector<cv::Mat> out = engine.run(blob);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].dims, 3);
    // Seven rows: four box values, two class scores and the angle.
    EXPECT_EQ(out[0].size[1], 7);
    EXPECT_EQ(out[0].size[2], 1);
    // Row 4 follows cx, cy, w and h, and with one box a row is one element long.
    EXPECT_FLOAT_EQ(out[0].ptr<float>(0)[4 * 1], 0.9f);  // first class score of the only box
}

// The real edge network's pair, inlined, computes what OpenCV computes on its single-file form.
TEST(OnnxEngine, RealEdgeNetworkPairMatchesItsSingleFileForm) {
    std::optional<std::string> shared = testing::shared_pidinet_dir();
    if (!shared || !std::ifstream(*shared + "/table5_pidinet_tiny.single.onnx")) {
        GTEST_SKIP() << "real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet";
    }
    OnnxEngine engine(*shared + "/table5_pidinet_tiny.onnx");
    EXPECT_EQ(engine.input_name(), "input");
    cv::dnn::Net plain = cv::dnn::readNetFromONNX(*shared + "/table5_pidinet_tiny.single.onnx");
    cv::Mat image = bgr_ramp(97, 61);
    cv::Mat blob =
        cv::dnn::blobFromImage(image, 1.0 / 255, image.size(), cv::Scalar(), false, false);
    cv::Mat ours = engine.run(blob).at(0);
    plain.setInput(blob);
    cv::Mat theirs = plain.forward();
    // The totals must agree first, since both outputs are then flattened to one row and compared
    // element by element, whatever their dimensions.
    ASSERT_EQ(ours.total(), theirs.total());
    // Exactly zero is expected because both sides run the same graph in the same library; any
    // difference would mean that inlining changed it.
    EXPECT_EQ(cv::norm(ours.reshape(1, 1), theirs.reshape(1, 1), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tessavo::detector
