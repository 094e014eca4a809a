// From the click on the process button to the shown result, in ID-card mode with two 12 MP
// photos whose corners are known (the detector answers with them), and the process's peak memory.

#include "detector/card_detector.h"
#include "pipeline/image_processor.h"
#include "support/peak_memory.h"
#include "support/render.h"
#include "widgets/drop_zone.h"
#include "main_window.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

namespace {

using tessavo::bench::application;
using tessavo::pipeline::Corners;
using tessavo::testing::peak_rss_mb;
using tessavo::testing::reset_peak_rss;

const cv::Size kPhotoSize(4000, 3000);  // 12 MP
const Corners kCardPlace = {cv::Point2f(0.20f, 0.24f), cv::Point2f(0.79f, 0.27f),
                            cv::Point2f(0.77f, 0.74f), cv::Point2f(0.22f, 0.71f)};

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_ClickToShownResult(benchmark::State& state) {
    application();
    QTemporaryDir dir;
    tessavo::detector::set_detect_card_override(
        [](const cv::Mat& image, double, const std::string&) -> std::optional<Corners> {
            if (cv::countNonZero(image.reshape(1)) == 0) return std::nullopt;  // the warm-up
            return tessavo::testing::scaled_quad(kCardPlace, image.size());
        });

    QStringList paths;
    for (std::uint32_t seed : {1u, 2u}) {
        using namespace tessavo::testing;
        Photo photo = place_document(render_card(1011, 638, seed), kPhotoSize,
                                     tessavo::testing::scaled_quad(kCardPlace, kPhotoSize), Background::Textured, seed);
        auto bytes = encode(photo.image, ".jpg", 92);
        QString path = dir.path() + QStringLiteral("/card%1.jpg").arg(seed);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        paths << path;
    }

    // The synthetic photos are made; from here on the peak is the program's own.
    reset_peak_rss();
    // The start-up update check asks a closed port on this machine, never the network.
    UpdateChecker::set_test_overrides({QStringLiteral("http://127.0.0.1:9"), 1, ""});
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto* front = window->findChild<DropZone*>("front_zone");
    auto* back = window->findChild<DropZone*>("back_zone");
    auto* process = window->findChild<QPushButton*>("process_btn");
    auto* status = window->findChild<QStatusBar*>("status_bar");
    front->load_image(paths[0]);
    back->load_image(paths[1]);
    // The run starts from the slots' detected corners, as after a user's detection.
    if (!wait_until([&] { return front->get_user_corners() && back->get_user_corners(); }, 60000)) {
        state.SkipWithError("the photo slots did not report their corners");
        return;
    }

    const double after_load_mb = peak_rss_mb();
    for (auto _ : state) {
        process->click();
        bool shown = wait_until([&] { return status->currentMessage() == QStringLiteral("✓ 处理完成！"); },
                                120000);
        if (!shown) {
            state.SkipWithError("no result within two minutes");
            break;
        }
        state.PauseTiming();
        status->showMessage(QString());
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["after_load_MB"] = after_load_mb;
    window->close();
    tessavo::detector::set_detect_card_override(nullptr);
}

BENCHMARK(BM_ClickToShownResult)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
