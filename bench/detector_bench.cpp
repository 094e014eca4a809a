// Inference costs: the edge network at the working sizes the pipeline uses, the engine's own
// overhead (inlining external data at load, locking and copying per pass) beside a plain cv::dnn
// forward pass of the same network in its single-file form, and the detector's pre- and
// post-processing around a trivial model.

#include <benchmark/benchmark.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "detector/card_detector.h"
#include "inference/model_store.h"
#include "inference/onnx_engine.h"
#include "pipeline/edge_network.h"
#include "support/onnx_models.h"
#include "support/render.h"

namespace {

using namespace tessavo;

const std::optional<std::string>& shared_dir() {
    static const std::optional<std::string> dir = testing::shared_pidinet_dir();
    return dir;
}

bool need_shared_model(benchmark::State& state) {
    if (shared_dir()) return true;
    state.SkipWithError("real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet");
    return false;
}

cv::Mat photo(int w, int h) {
    cv::Size size(w, h);
    return testing::place_document(testing::render_card(), size,
                                   testing::centred_quad(size, 1.585, 0.6, 10, 0.05),
                                   testing::Background::Textured, 5)
        .image;
}

cv::Mat blob_of(const cv::Mat& image) {
    return cv::dnn::blobFromImage(image, 1.0 / 255, image.size(), cv::Scalar(), false, false);
}

void set_size_label(benchmark::State& state) {
    state.SetLabel(std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)));
}

// The pipeline's call: blob, forward pass under the lock, edge map copied out.
void BM_PidinetEdgeDetect(benchmark::State& state) {
    if (!need_shared_model(state)) return;
    static bool sources_set = false;
    if (!sources_set) {
        // Use the shared pair, not whatever this build carries.
        detector::set_model_bytes_for_testing(detector::ModelEntry::PidinetOnnx, std::string());
        pipeline::PidinetSources sources = pipeline::default_pidinet_sources();
        sources.model_dir = *shared_dir();
        pipeline::set_pidinet_sources_for_testing(sources);
        sources_set = true;
    }
    cv::Mat image = photo(int(state.range(0)), int(state.range(1)));
    if (!pipeline::_pidinet_edge_detect(image)) {  // opens the network, sets the layers up
        state.SkipWithError("edge network did not open");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(pipeline::_pidinet_edge_detect(image));
    set_size_label(state);
}

// Engine on the external-data pair vs. plain cv::dnn on the single file: same blob, same net.
// The two run in turns within one loop, so the machine's load drifts over both alike.
void BM_EngineVsPlainForward(benchmark::State& state) {
    if (!need_shared_model(state)) return;
    static detector::OnnxEngine engine(*shared_dir() + "/table5_pidinet_tiny.onnx");
    static cv::dnn::Net plain =
        cv::dnn::readNetFromONNX(*shared_dir() + "/table5_pidinet_tiny.single.onnx");
    cv::Mat image = photo(int(state.range(0)), int(state.range(1)));
    // A single thread gives steadier figures on a busy machine; 0 keeps OpenCV's default.
    const int threads_before = cv::getNumThreads();
    if (state.range(2) > 0) cv::setNumThreads(int(state.range(2)));
    auto run_engine = [&] { benchmark::DoNotOptimize(engine.run(blob_of(image))); };
    auto run_plain = [&] {
        plain.setInput(blob_of(image));
        benchmark::DoNotOptimize(plain.forward());
    };
    run_engine();
    run_plain();
    using clock = std::chrono::steady_clock;
    clock::duration engine_time{}, plain_time{};
    bool engine_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            bool engine_now = (turn == 0) == engine_first;
            auto t0 = clock::now();
            engine_now ? run_engine() : run_plain();
            (engine_now ? engine_time : plain_time) += clock::now() - t0;
        }
        engine_first = !engine_first;
    }
    auto ms = [&](clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / double(state.iterations());
    };
    state.counters["engine_ms"] = ms(engine_time);
    state.counters["plain_ms"] = ms(plain_time);
    state.counters["overhead_pct"] = 100.0 * (ms(engine_time) / ms(plain_time) - 1.0);
    cv::setNumThreads(threads_before);
    state.SetLabel(std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) +
                   (state.range(2) > 0 ? ", 1 thread" : ", default threads"));
}

// Load costs: reading the pair and inlining it, the whole engine load, and a plain load of the
// single file.
void BM_InlineExternalData(benchmark::State& state) {
    if (!need_shared_model(state)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            detector::inline_external_data(*shared_dir() + "/table5_pidinet_tiny.onnx"));
}

void BM_EngineLoad(benchmark::State& state) {
    if (!need_shared_model(state)) return;
    for (auto _ : state) detector::OnnxEngine engine(*shared_dir() + "/table5_pidinet_tiny.onnx");
}

void BM_PlainLoad(benchmark::State& state) {
    if (!need_shared_model(state)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            cv::dnn::readNetFromONNX(*shared_dir() + "/table5_pidinet_tiny.single.onnx"));
}

// detect_card on a trivial 640 model: letterbox, blob, pass, decode of 8400 boxes.
void BM_DetectCardAroundATrivialModel(benchmark::State& state) {
    testing::DetectorModelParams params;
    params.boxes.assign(8400, testing::DetectorBox{});
    detector::set_model_bytes_for_testing(detector::ModelEntry::YoloModel,
                                          testing::build_detector_model(params));
    detector::reset_card_detector_for_testing();
    cv::Mat image = photo(int(state.range(0)), int(state.range(1)));
    detector::detect_card(image);
    for (auto _ : state) benchmark::DoNotOptimize(detector::detect_card(image));
    set_size_label(state);
}

BENCHMARK(BM_PidinetEdgeDetect)
    ->Args({640, 480})
    ->Args({960, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EngineVsPlainForward)
    ->Args({640, 480, 0})
    ->Args({960, 720, 0})
    ->Args({640, 480, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(8)
    ->UseRealTime();
BENCHMARK(BM_InlineExternalData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectCardAroundATrivialModel)
    ->Args({1600, 1600})
    ->Args({1600, 1200})
    ->Unit(benchmark::kMillisecond);

}  // namespace
