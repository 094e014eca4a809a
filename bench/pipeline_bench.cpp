// The image pipeline's main road: processing a phone-sized photo with given corners (beside
// decoding it, the floor), enhancing a card and a register page at their standard sizes,
// composing the A4 page, and writing it with its resolution (beside
// OpenCV's own writer at the same settings).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include "pipeline/image_processor.h"
#include "platform/temp_folder.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// Both photo fixtures are made at this size, 12 million pixels. The benchmark names below repeat
// the numbers as text, so they must change along with it.
const cv::Size kPhotoSize(4000, 3000);

struct PhotoFixture {
    tp::Bytes jpeg;
    tp::Corners corners;
};

// Made once, on the first call, and then shared by reference. Each benchmark fetches it ahead of
// its loop, so rendering and encoding stay out of the measured time whichever benchmark runs
// first.
const PhotoFixture& phone_photo() {
    static const PhotoFixture fixture = [] {
        tt::Document card = tt::render_card(2022, 1276);
        tt::Photo photo = tt::place_document(
            card, kPhotoSize, tt::centred_quad(kPhotoSize, tp::CARD_RATIO, 0.7, 6, 0.05),
            tt::Background::Textured);
        return PhotoFixture{tt::encode(photo.image, ".jpg", 92), photo.corners};
    }();
    return fixture;
}

// A register page photographed the same way, warped to its standard size.
const cv::Mat& household_page() {
    static const cv::Mat page = [] {
        tt::Document doc = tt::render_household_page(3378, 2480, 120);
        tt::Photo photo = tt::place_document(
            doc, kPhotoSize, tt::centred_quad(kPhotoSize, tp::HUKOU_RATIO, 0.8, 4, 0.04),
            tt::Background::Textured);
        // The trip through JPEG and back gives the page the same kind of compression losses as the
        // card photo, which is also encoded at quality 92.
        const cv::Mat decoded = cv::imdecode(tt::encode(photo.image, ".jpg", 92), cv::IMREAD_COLOR);
        return tp::four_point_transform(decoded, photo.corners, tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H);
    }();
    return page;
}

// Runs the card photo through the full processing and uses the result for both sides, so the
// writers compress photographic detail and not a flat colour.
const cv::Mat& a4_page() {
    static const cv::Mat page = [] {
        const PhotoFixture& p = phone_photo();
        cv::Mat card = tp::process_card_image(p.jpeg, p.corners).image;
        return tp::create_a4_output(card, card);
    }();
    return page;
}

// Files written by the benchmarks, in a folder of their own that goes away at exit.
class BenchDir {
public:
    BenchDir() {
        // mkdtemp writes the final name over the six X's in place, so it needs a buffer it may
        // change. If it fails, path_ stays empty and the destructor removes no folder.
        std::string tmpl = tessavo::platform::join_path(tessavo::platform::temp_dir(),
                                                        "tessavo_bench_XXXXXX");
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~BenchDir() {
        // rmdir takes only an empty folder, so the files go first. The library may call a
        // benchmark function several times to settle its iteration count, so a path can be listed
        // twice; its second removal fails and is ignored.
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    std::string file(const char* name) {
        files_.push_back(tessavo::platform::join_path(path_, name));
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string bench_path(const char* name) {
    // One folder serves the whole run: made on the first call, removed when statics are destroyed
    // at a normal exit.
    static BenchDir dir;
    return dir.file(name);
}

void BM_DecodePhoto4000x3000(benchmark::State& state) {
    const PhotoFixture& p = phone_photo();
    for (auto _ : state) {
        cv::Mat img = cv::imdecode(p.jpeg, cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(img.data);
    }
}
// Wall-clock time, because CPU time by default counts the calling thread alone and would miss work
// OpenCV hands to other threads.
BENCHMARK(BM_DecodePhoto4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessCardImage4000x3000(benchmark::State& state) {
    const PhotoFixture& p = phone_photo();
    for (auto _ : state) {
        // Takes the encoded bytes, so the decode is part of this figure; BM_DecodePhoto4000x3000
        // tells how much of it.
        tp::ProcessedImage r = tp::process_card_image(p.jpeg, p.corners);
        benchmark::DoNotOptimize(r.image.data);
    }
}
BENCHMARK(BM_ProcessCardImage4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceCard(benchmark::State& state) {
    const PhotoFixture& p = phone_photo();
    // Decode and warp happen once before the loop, leaving only the enhancement to be timed.
    cv::Mat card = tp::four_point_transform(cv::imdecode(p.jpeg, cv::IMREAD_COLOR), p.corners);
    for (auto _ : state) {
        cv::Mat out = tp::enhance_image(card);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_EnhanceCard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceHouseholdPage(benchmark::State& state) {
    const cv::Mat& page = household_page();
    for (auto _ : state) {
        cv::Mat out = tp::enhance_image(page);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_EnhanceHouseholdPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateA4Output(benchmark::State& state) {
    cv::Mat card(tp::CARD_STANDARD_H, tp::CARD_STANDARD_W, CV_8UC3, cv::Scalar(200, 210, 220));
    for (auto _ : state) {
        cv::Mat page = tp::create_a4_output(card, card);
        benchmark::DoNotOptimize(page.data);
    }
}
BENCHMARK(BM_CreateA4Output)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveA4Png(benchmark::State& state) {
    const cv::Mat& page = a4_page();
    const std::string path = bench_path("page.png");
    // Only the file name differs from the call in BM_SaveA4Jpeg, so the extension picks the
    // format. Each pass writes over the same file.
    for (auto _ : state) tp::save_image_with_dpi(page, path);
}
BENCHMARK(BM_SaveA4Png)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImwriteA4Png(benchmark::State& state) {
    const cv::Mat& page = a4_page();
    const std::string path = bench_path("page_cv.png");
    // This level, and the JPEG quality of 95 further down, must follow the settings in
    // save_image_with_dpi for each pair to stay comparable.
    const std::vector<int> params = {cv::IMWRITE_PNG_COMPRESSION, 3};
    for (auto _ : state) cv::imwrite(path, page, params);
}
BENCHMARK(BM_ImwriteA4Png)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveA4Jpeg(benchmark::State& state) {
    const cv::Mat& page = a4_page();
    const std::string path = bench_path("page.jpg");
    for (auto _ : state) tp::save_image_with_dpi(page, path);
}
BENCHMARK(BM_SaveA4Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImwriteA4Jpeg(benchmark::State& state) {
    const cv::Mat& page = a4_page();
    const std::string path = bench_path("page_cv.jpg");
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 95};
    for (auto _ : state) cv::imwrite(path, page, params);
}
BENCHMARK(BM_ImwriteA4Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
