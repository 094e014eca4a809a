// The photo slot's detection road: from a 12 MP JPEG's bytes to snapped corners (decode, reduce
// to 1600 px, make the picture, detect with a model-less detector, snap) beside decoding alone, and the snapping
// alone, for all four corners and for one dragged corner. Then the whole load in a slot, with the
// carried detector model: from load_image to the corners the slot shows, as a multiple of the
// JPEG decode of the same photo, with the longest time the window thread was kept from its events.
// Last, the result viewer zoomed from its fit to its cap and back on an A4 page, with the
// process's peak memory.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/image_processor.h"
#include "support/peak_memory.h"
#include "support/render.h"
#include "widgets/corner_snap.h"
#include "widgets/detection_workers.h"
#include "widgets/drop_zone.h"
#include "widgets/image_viewer.h"
#include "bench_support.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;
namespace tw = tessavo::widgets;

namespace {

const cv::Size kPhotoSize(4000, 3000);
const double kCopyScale = 0.4;  // 1600 / 4000

struct PhotoFixture {
    QByteArray jpeg;
    tp::Corners corners;  // in photo pixels
    cv::Mat gray_copy;    // the 1600 x 1200 grey detection copy
};

const PhotoFixture& phone_photo() {
    static const PhotoFixture fixture = [] {
        const tt::Photo photo = tt::place_document(
            tt::render_card(2022, 1276), kPhotoSize,
            tt::centred_quad(kPhotoSize, tp::CARD_RATIO, 0.7, 6, 0.05), tt::Background::Textured);
        const tp::Bytes jpeg = tt::encode(photo.image, ".jpg", 92);
        cv::Mat copy, gray;
        cv::resize(photo.image, copy, cv::Size(1600, 1200), 0, 0, cv::INTER_AREA);
        cv::cvtColor(copy, gray, cv::COLOR_BGR2GRAY);
        return PhotoFixture{QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                                       static_cast<qsizetype>(jpeg.size())),
                            photo.corners, gray};
    }();
    return fixture;
}

// Detection-copy corners a few pixels off the card, as a detector's box would be.
tp::CornersD detector_box() {
    tp::CornersD out;
    const auto& c = phone_photo().corners;
    for (int i = 0; i < 4; ++i) {
        out[i] = {c[i].x * kCopyScale + (i % 2 ? 5 : -4), c[i].y * kCopyScale + (i < 2 ? -5 : 4)};
    }
    return out;
}

// A detector without a model: answers with the box above.
void install_model_less_detector() {
    const tp::CornersD box = detector_box();
    tessavo::detector::set_detect_card_override(
        [box](const cv::Mat&, double, const std::string&) -> std::optional<tp::Corners> {
            tp::Corners out;
            for (int i = 0; i < 4; ++i) out[i] = cv::Point2f(float(box[i].x), float(box[i].y));
            return out;
        });
}

void BM_PhotoBytesToSnappedCorners(benchmark::State& state) {
    const PhotoFixture& photo = phone_photo();
    install_model_less_detector();
    for (auto _ : state) {
        const PreparedPhoto prepared = prepare_photo(photo.jpeg, false);
        DetectionResult r = detect_in_copy(prepared.copy, prepared.picture.scale, "idcard");
        if (!r.corners) state.SkipWithError("no corners");
        benchmark::DoNotOptimize(r);
    }
    tessavo::detector::set_detect_card_override(nullptr);
}
BENCHMARK(BM_PhotoBytesToSnappedCorners)->Unit(benchmark::kMillisecond);

// The floor of the road above: decoding the photo bytes alone.
void BM_DecodePhotoBytes(benchmark::State& state) {
    const QByteArray& jpeg = phone_photo().jpeg;
    for (auto _ : state) {
        cv::Mat photo = tp::decode_photo(tp::Bytes(jpeg.begin(), jpeg.end()));
        benchmark::DoNotOptimize(photo);
    }
}
BENCHMARK(BM_DecodePhotoBytes)->Unit(benchmark::kMillisecond);

void BM_SnapFourCorners(benchmark::State& state) {
    const cv::Mat& gray = phone_photo().gray_copy;
    const tp::CornersD box = detector_box();
    for (auto _ : state) {
        auto snapped = tw::snap_corners_to_edges(gray, box);
        if (!snapped) state.SkipWithError("snap found nothing");
        benchmark::DoNotOptimize(snapped);
    }
}
BENCHMARK(BM_SnapFourCorners)->Unit(benchmark::kMicrosecond);

void BM_SnapDraggedCorner(benchmark::State& state) {
    const cv::Mat& gray = phone_photo().gray_copy;
    const tp::CornersD box = detector_box();
    for (auto _ : state) {
        auto snapped = tw::snap_corners_for_dragged(gray, box, 2);
        if (!snapped) state.SkipWithError("snap found nothing");
        benchmark::DoNotOptimize(snapped);
    }
}
BENCHMARK(BM_SnapDraggedCorner)->Unit(benchmark::kMicrosecond);

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of one call of `fn`.
template <typename Fn>
double time_ms(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// From load_image to the slot's corners, the model already warmed up as after start-up. A 1 ms
// timer on the window thread measures how long the thread was kept from its events.
void BM_LoadToCorners(benchmark::State& state) {
    tessavo::bench::application();
    const PhotoFixture& photo = phone_photo();
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(photo.jpeg);
    }
    tessavo::detector::detect_card(cv::Mat::zeros(1600, 1600, CV_8UC3), 0.3, "idcard");

    std::vector<double> decode;
    for (int i = 0; i < 9; ++i) {
        decode.push_back(time_ms([&] {
            benchmark::DoNotOptimize(
                tp::decode_photo(tp::Bytes(photo.jpeg.begin(), photo.jpeg.end())));
        }));
    }

    DropZone zone(DropZone::SIDE_FRONT, QStringLiteral("人像面（正面）"));
    zone.resize(420, 500);
    zone.show();
    QElapsedTimer since_tick;
    double longest_stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_stall = std::max(longest_stall, double(since_tick.restart()));
    });

    std::vector<double> load;
    for (auto _ : state) {
        state.PauseTiming();
        zone.clear();
        QApplication::processEvents();
        state.ResumeTiming();
        ticker.start(1);
        since_tick.start();
        load.push_back(time_ms([&] {
            zone.load_image(path);
            while (!zone.get_user_corners()) QApplication::processEvents(QEventLoop::AllEvents, 1);
        }));
        ticker.stop();
        longest_stall = std::max(longest_stall, double(since_tick.elapsed()));
    }
    const double decode_ms = median_ms(decode);
    state.counters["decode_ms"] = decode_ms;
    state.counters["load_ms"] = median_ms(load);
    state.counters["x_decode"] = median_ms(load) / decode_ms;
    state.counters["stall_ms"] = longest_stall;
}
BENCHMARK(BM_LoadToCorners)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// Forty wheel steps up from the fit to the zoom cap and forty back, each step painted, on a
// 2480 x 3508 page.
void BM_ViewerZoomToTheCapAndBack(benchmark::State& state) {
    tessavo::bench::application();
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int y = 0; y < page.height(); y += 24) {
        for (int x = 0; x < page.width(); ++x) page.setPixelColor(x, y, Qt::black);
    }
    ImageViewer viewer(QPixmap::fromImage(page));
    viewer.show();
    auto* viewport = viewer.findChild<QScrollArea*>()->viewport();
    auto step = [&](int delta) {
        QWheelEvent wheel(QPointF(10, 10), viewer.mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&viewer, &wheel);
        benchmark::DoNotOptimize(viewport->grab());
    };
    tt::reset_peak_rss();
    const double before_mb = tt::peak_rss_mb();
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) step(120);
        for (int i = 0; i < 40; ++i) step(-120);
    }
    state.counters["peak_rss_MB"] = tt::peak_rss_mb();
    state.counters["peak_rise_MB"] = tt::peak_rss_mb() - before_mb;
}
BENCHMARK(BM_ViewerZoomToTheCapAndBack)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
