// The photo slot's detection road: from a 12 MP JPEG's bytes to snapped corners (decode, reduce
// to 1600 px, detect with a model-less detector, snap) beside decoding alone, and the snapping
// alone, for all four corners and for one dragged corner.

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/image_processor.h"
#include "support/render.h"
#include "widgets/corner_snap.h"
#include "widgets/detection_workers.h"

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
        DetectionResult r = detect_photo_corners(photo.jpeg, "idcard");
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

}  // namespace
