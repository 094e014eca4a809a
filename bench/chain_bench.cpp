// The ID-card detection chain on a 12 MP photo with no detector box and the shared edge model:
// the edge map at 640 px, the contour search in it, the texture-variance fallback, and the whole
// chain. The contour and texture work should cost less than the edge network itself.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_network.h"
#include "pipeline/image_processor.h"
#include "pipeline/learned_edge_search.h"
#include "pipeline/texture_variance.h"
#include "support/fakes.h"
#include "support/onnx_models.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace {

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

const cv::Size kPhotoSize(4000, 3000);
constexpr int kFirstWorkingPx = 640;

const cv::Mat& photo() {
    static const cv::Mat image =
        tt::place_document(tt::render_card(), kPhotoSize, tt::centred_quad(kPhotoSize, tp::CARD_RATIO, 0.55, 5, 0.03),
                           tt::Background::Textured, 3)
            .image;
    return image;
}

double first_scale() { return double(kFirstWorkingPx) / std::max(kPhotoSize.width, kPhotoSize.height); }

cv::Mat working_image() {
    cv::Mat small;
    const double s = first_scale();
    cv::resize(photo(), small, cv::Size(int(kPhotoSize.width * s), int(kPhotoSize.height * s)));
    return small;
}

// The real network from the shared folder for the whole run, no detector box, and the debug log
// kept out of the working directory. False (with the reason on the state) when the model is absent.
bool set_up(benchmark::State& state) {
    static const std::optional<std::string> model_dir = tt::shared_pidinet_dir();
    if (!model_dir) {
        state.SkipWithError("real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet");
        return false;
    }
    static tt::ScopedWorkingDir cwd;
    static tt::ScopedEdgeModelDir sources(*model_dir);
    static tt::ScopedDetector no_box([](const cv::Mat&, double, const std::string&) { return std::nullopt; });
    if (!tp::_ensure_pidinet()) {
        state.SkipWithError("the shared edge model does not open");
        return false;
    }
    return true;
}

void BM_EdgeMapAt640(benchmark::State& state) {
    if (!set_up(state)) return;
    tp::_pidinet_edge_detect(working_image());  // the first pass at a size sets the layers up
    for (auto _ : state) {
        benchmark::DoNotOptimize(tp::_pidinet_edge_detect(working_image()));
    }
}

void BM_ContourSearchAt640(benchmark::State& state) {
    if (!set_up(state)) return;
    const cv::Mat edge_map = *tp::_pidinet_edge_detect(working_image());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tp::_find_card_in_edge_map(edge_map, tp::CARD_RATIO, first_scale()));
    }
}

void BM_TextureFallback(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tp::_detect_by_texture_variance(photo(), tp::CARD_RATIO));
    }
}

void BM_WholeChainNoDetector(benchmark::State& state) {
    if (!set_up(state)) return;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tp::detect_id_card_contour(photo()));
    }
}

}  // namespace

BENCHMARK(BM_EdgeMapAt640)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ContourSearchAt640)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TextureFallback)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WholeChainNoDetector)->Unit(benchmark::kMillisecond)->MinTime(2.0);
