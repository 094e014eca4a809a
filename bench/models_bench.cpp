// The shipped models' speed, side by side in one run: our edge network at 640 x 480 against the
// research PiDiNet tiny (from $TESSAVO_SHARED_DIR/models/pidinet, never shipped), and the
// detector on a 1600 x 1600 photo against our edge network.
//
// Aims: our edge network at most half the research network's time; the detector at most a
// quarter of our edge network's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "detector/card_detector.h"
#include "pipeline/edge_network.h"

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

}  // namespace
