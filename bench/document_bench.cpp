// The document roads on phone photos with the program's own models, each measured against the
// JPEG decode of the same photo in the same run: corner finding per photo (median and worst
// ratio), a whole run of two photos without corners (both sides processed and the A4 page
// composed), and processing with given corners. The whole runs also report the peak resident
// memory while they ran.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/document_steps.h"
#include "pipeline/image_processor.h"
#include "pipeline/learned_edge_search.h"
#include "pipeline/table_frame.h"
#include "pipeline/texture_variance.h"
#include "platform/heap_headroom.h"
#include "support/peak_memory.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace {

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

const cv::Size kPhoneSize(4000, 3000);
const cv::Size kLargeSize(12000, 9000);

struct PhotoCase {
    tp::Bytes jpeg;
    tp::Corners corners;
};

enum class Kind { Card, Page };

struct Scene {
    double fraction;
    double angle_deg;
    double perspective;
    tt::Background background;
};

// Cards and pages as people photograph them: straight or turned, on a plain desk, a textured
// cloth or among clutter.
constexpr Scene kScenes[] = {
    {0.55, 0, 0.0, tt::Background::Plain},   {0.6, 5, 0.03, tt::Background::Textured},
    {0.5, -8, 0.05, tt::Background::Cluttered}, {0.65, 12, 0.02, tt::Background::Textured},
    {0.45, 3, 0.06, tt::Background::Rough},
};

PhotoCase render(Kind kind, const Scene& scene, cv::Size size, std::uint32_t seed) {
    const double k = size.width / 4000.0;
    const tt::Document doc = kind == Kind::Card
                                 ? tt::render_card(int(2022 * k), int(1276 * k), seed)
                                 : tt::render_household_page(int(3378 * k), int(2480 * k), int(120 * k), seed);
    const double aspect = kind == Kind::Card ? tp::CARD_RATIO : tp::HUKOU_RATIO;
    const double fraction = kind == Kind::Card ? scene.fraction : scene.fraction + 0.2;
    const tt::Photo photo =
        tt::place_document(doc, size, tt::centred_quad(size, aspect, fraction, scene.angle_deg, scene.perspective),
                           scene.background, seed);
    return {tt::encode(photo.image, ".jpg", 92), photo.corners};
}

const std::vector<PhotoCase>& phone_photos(Kind kind) {
    static const auto make = [](Kind k) {
        std::vector<PhotoCase> out;
        std::uint32_t seed = 1;
        for (const Scene& s : kScenes) out.push_back(render(k, s, kPhoneSize, seed++));
        return out;
    };
    static const std::vector<PhotoCase> cards = make(Kind::Card);
    static const std::vector<PhotoCase> pages = make(Kind::Page);
    return kind == Kind::Card ? cards : pages;
}

const std::vector<PhotoCase>& large_photos(Kind kind) {
    static const std::vector<PhotoCase> cards = {render(Kind::Card, kScenes[1], kLargeSize, 1),
                                                 render(Kind::Card, kScenes[2], kLargeSize, 2)};
    static const std::vector<PhotoCase> pages = {render(Kind::Page, kScenes[1], kLargeSize, 1),
                                                 render(Kind::Page, kScenes[2], kLargeSize, 2)};
    return kind == Kind::Card ? cards : pages;
}

double seconds_of(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The debug log goes to a folder of its own rather than the build tree.
void quiet_log() { static tt::ScopedWorkingDir cwd; }

// The heap as the program's start-up leaves it.
[[maybe_unused]] const bool kProgramHeap = (tessavo::platform::keep_heap_headroom(), true);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<tp::Corners> detect(const cv::Mat& img, Kind kind) {
    return kind == Kind::Card ? tp::detect_id_card_contour(img) : tp::detect_household_page(img);
}

// One untimed corner finding first: loading the models and setting their layers up is paid once
// per program run, not by the photo measured first.
void warm_up(Kind kind) {
    static bool done[2] = {false, false};
    if (done[static_cast<int>(kind)]) return;
    benchmark::DoNotOptimize(detect(tp::decode_photo(phone_photos(kind)[0].jpeg), kind));
    done[static_cast<int>(kind)] = true;
}

// Corner finding on each photo, as a ratio to decoding it; median and worst over the photos.
void detect_each(benchmark::State& state, Kind kind) {
    quiet_log();
    warm_up(kind);
    const std::vector<PhotoCase>& photos = phone_photos(kind);
    std::vector<double> decode_s(photos.size(), 0), detect_s(photos.size(), 0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            cv::Mat img;
            decode_s[i] += seconds_of([&] { img = tp::decode_photo(photos[i].jpeg); });
            detect_s[i] += seconds_of([&] { benchmark::DoNotOptimize(detect(img, kind)); });
        }
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < photos.size(); ++i) ratios.push_back(detect_s[i] / decode_s[i]);
    state.counters["median_x_decode"] = median(ratios);
    state.counters["worst_x_decode"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_DetectIdCardContour12MP(benchmark::State& state) { detect_each(state, Kind::Card); }
void BM_DetectHouseholdPage12MP(benchmark::State& state) { detect_each(state, Kind::Page); }

// Both sides from their bytes to the A4 page, as a ratio to decoding both photos.
void whole_run(benchmark::State& state, const std::vector<PhotoCase>& photos, Kind kind, bool with_corners) {
    quiet_log();
    // The program prepares the enhancement at start-up; its first run must not carry that.
    tp::prepare_enhancement();
    const PhotoCase& front = photos[0];
    const PhotoCase& back = photos[1];
    double decode_s = 0, run_s = 0, peak_mb = 0;
    for (auto _ : state) {
        decode_s += seconds_of([&] {
            benchmark::DoNotOptimize(tp::decode_photo(front.jpeg).data);
            benchmark::DoNotOptimize(tp::decode_photo(back.jpeg).data);
        });
        tt::reset_peak_rss();
        run_s += seconds_of([&] {
            const auto corners_of = [&](const PhotoCase& p) {
                return with_corners ? std::optional<tp::Corners>(p.corners) : std::nullopt;
            };
            if (kind == Kind::Card) {
                const cv::Mat a = tp::process_card_image(front.jpeg, corners_of(front)).image;
                const cv::Mat b = tp::process_card_image(back.jpeg, corners_of(back)).image;
                benchmark::DoNotOptimize(tp::create_a4_output(a, b).data);
            } else {
                const cv::Mat a = tp::process_household_page(front.jpeg, corners_of(front)).image;
                const cv::Mat b = tp::process_household_page(back.jpeg, corners_of(back)).image;
                benchmark::DoNotOptimize(tp::create_a4_household(a, b).data);
            }
        });
        peak_mb = std::max(peak_mb, tt::peak_rss_mb());
    }
    state.counters["x_decode"] = run_s / decode_s;
    state.counters["peak_rss_MB"] = peak_mb;
}

void BM_WholeRunCards12MP(benchmark::State& state) { whole_run(state, phone_photos(Kind::Card), Kind::Card, false); }
void BM_WholeRunPages12MP(benchmark::State& state) { whole_run(state, phone_photos(Kind::Page), Kind::Page, false); }
void BM_GivenCornersCards12MP(benchmark::State& state) { whole_run(state, phone_photos(Kind::Card), Kind::Card, true); }
void BM_GivenCornersPages12MP(benchmark::State& state) { whole_run(state, phone_photos(Kind::Page), Kind::Page, true); }
void BM_WholeRunCards108MP(benchmark::State& state) { whole_run(state, large_photos(Kind::Card), Kind::Card, false); }
void BM_WholeRunPages108MP(benchmark::State& state) { whole_run(state, large_photos(Kind::Page), Kind::Page, false); }
void BM_GivenCornersCards108MP(benchmark::State& state) { whole_run(state, large_photos(Kind::Card), Kind::Card, true); }
void BM_GivenCornersPages108MP(benchmark::State& state) { whole_run(state, large_photos(Kind::Page), Kind::Page, true); }

// Each road alone on a 108 MP photo, as a ratio to decoding it, with the peak memory while it ran
// (the decoded photo included).
void BM_Road108MP(benchmark::State& state) {
    quiet_log();
    const int road = static_cast<int>(state.range(0));
    const PhotoCase& photo = large_photos(road < 3 ? Kind::Card : Kind::Page)[0];
    double decode_s = 0, road_s = 0, peak_mb = 0;
    for (auto _ : state) {
        cv::Mat img;
        decode_s += seconds_of([&] { img = tp::decode_photo(photo.jpeg); });
        tt::reset_peak_rss();
        road_s += seconds_of([&] {
            switch (road) {
                case 0: benchmark::DoNotOptimize(tp::detector_corners(img, "idcard", "")); break;
                case 1: benchmark::DoNotOptimize(tp::_detect_card_by_learned_edges(img, tp::CARD_RATIO)); break;
                case 2: benchmark::DoNotOptimize(tp::_detect_by_texture_variance(img, tp::CARD_RATIO)); break;
                case 3: benchmark::DoNotOptimize(tp::detector_corners(img, "hukou", "")); break;
                default: benchmark::DoNotOptimize(tp::_detect_household_by_table_border(img)); break;
            }
        });
        peak_mb = std::max(peak_mb, tt::peak_rss_mb());
    }
    state.counters["x_decode"] = road_s / decode_s;
    state.counters["road_s"] = road_s / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peak_mb;
}

}  // namespace

BENCHMARK(BM_Road108MP)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DetectIdCardContour12MP)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DetectHouseholdPage12MP)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WholeRunCards12MP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeRunPages12MP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GivenCornersCards12MP)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GivenCornersPages12MP)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WholeRunCards108MP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeRunPages108MP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GivenCornersCards108MP)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GivenCornersPages108MP)->Unit(benchmark::kMillisecond)->Iterations(2);
