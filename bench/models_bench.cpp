// The shipped models' speed, side by side in one run: our edge network at 640 x 480 against the
// research PiDiNet tiny (from $TESSAVO_SHARED_DIR/models/pidinet, never shipped), and the
// detector on a 1600 x 1600 photo against our edge network, and the detector on the photo slot's
// 1600-pixel detection copy against decoding a 12-megapixel JPEG.
//
// Aims: our edge network at most half the research network's time; the detector at most a
// quarter of our edge network's, and at most 0.3 times the JPEG decode.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/edge_network.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;

namespace {

cv::Mat test_photo(cv::Size size) {
    cv::Mat img(size, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    return img;
}

std::string shared_dir() {
    if (const char* env = std::getenv("TESSAVO_SHARED_DIR"); env && *env) return env;
    // The repository sits beside ../shared; __FILE__ is this file's absolute path.
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../../shared";
}

void BM_OurEdgeNet_640x480(benchmark::State& state) {
    if (!tp::_ensure_pidinet()) {
        state.SkipWithError("the edge network in models/ did not load");
        return;
    }
    cv::Mat img = test_photo({640, 480});
    (void)tp::_pidinet_edge_detect(img);  // first run at a size sets the layers up
    for (auto _ : state) benchmark::DoNotOptimize(tp::_pidinet_edge_detect(img));
}
BENCHMARK(BM_OurEdgeNet_640x480)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ResearchPidinet_640x480(benchmark::State& state) {
    // The single-file form of the research model: OpenCV 4.6 reads it without our engine.
    const std::string path = shared_dir() + "/models/pidinet/table5_pidinet_tiny.single.onnx";
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(path);
    } catch (const cv::Exception&) {
        state.SkipWithError(("research PiDiNet not found at " + path).c_str());
        return;
    }
    cv::Mat img = test_photo({640, 480});
    cv::Mat blob = cv::dnn::blobFromImage(img, 1.0 / 255, img.size(), cv::Scalar(), false, false);
    net.setInput(blob);
    net.forward();
    for (auto _ : state) {
        net.setInput(blob);
        benchmark::DoNotOptimize(net.forward());
    }
}
BENCHMARK(BM_ResearchPidinet_640x480)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Detector_1600x1600(benchmark::State& state) {
    cv::Mat img = test_photo({1600, 1600});
    (void)tessavo::detector::detect_card(img);  // loads the model
    for (auto _ : state) benchmark::DoNotOptimize(tessavo::detector::detect_card(img));
}
BENCHMARK(BM_Detector_1600x1600)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Decoding a 12 MP phone photo and detecting on its 1600 x 1200 copy, in turns within one loop
// so that the machine's load weighs on both alike; "ratio" is detect / decode (aim: <= 0.3).
void BM_DetectorVsJpegDecode_12MP(benchmark::State& state) {
    const cv::Size size(4000, 3000);
    namespace tt = tessavo::testing;
    cv::Mat photo = tt::place_document(tt::render_card(), size, tt::centred_quad(size, 1.585, 0.5, 12, 0.05),
                                       tt::Background::Textured, 3)
                        .image;
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
    cv::Mat copy;
    cv::resize(photo, copy, {1600, 1200}, 0, 0, cv::INTER_AREA);
    (void)tessavo::detector::detect_card(copy);  // loads the model
    using clock = std::chrono::steady_clock;
    double decode_s = 0, detect_s = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(cv::imdecode(jpeg, cv::IMREAD_COLOR));
        auto t1 = clock::now();
        benchmark::DoNotOptimize(tessavo::detector::detect_card(copy));
        auto t2 = clock::now();
        decode_s += std::chrono::duration<double>(t1 - t0).count();
        detect_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["decode_ms"] = decode_s / n * 1e3;
    state.counters["detect_ms"] = detect_s / n * 1e3;
    state.counters["ratio"] = detect_s / decode_s;
}
BENCHMARK(BM_DetectorVsJpegDecode_12MP)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
