/*
 * Decodes a photo, reduces it to a working copy, finds the card's corners in that copy and reports
 * them in photo pixels, all on a worker thread. DetectWorker::run calls prepare_photo, hands the
 * picture out through decoded, then calls detect_in_copy and ends by emitting finished, preceded
 * by refused when the photo could not be shown. The scale computed in prepare_photo ties the two
 * halves together, since corners found in the copy are divided by it. ModelPreloadWorker makes one
 * throwaway detection ahead of use.
 */
#include "widgets/detection_workers.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "inference/diag_log.h"
#include "pipeline/image_processor.h"
#include "widgets/corner_snap.h"
#include "widgets/photo_decode.h"

namespace {

constexpr int kWarmUpSidePx = 1600;
constexpr double kDetectConfidence = 0.3;  // the detector's own default
constexpr int kTurnedJpegQuality = 95;

// "TypeName: text" of the exception being handled, the type name demangled.
std::string describe_current_exception() {
    // Call this only inside a catch handler: with no exception in flight, the rethrow below ends
    // the program.
    std::string type_name = "unknown";
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        // __cxa_demangle returns a malloc'd buffer, so the owner frees it with std::free rather
        // than delete.
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        type_name = (status == 0 && demangled) ? demangled.get() : type->name();
    }
    std::string text;
    try {
        // Rethrowing gives access to the text of an exception caught as (...); one not derived
        // from std::exception leaves it empty.
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    return type_name + ": " + text;
}

}  // namespace

PreparedPhoto prepare_photo(const QByteArray& file_bytes, bool turn) {
    namespace tp = tessavo::pipeline;
    cv::Mat photo = tp::read_photo(tp::Bytes(file_bytes.begin(), file_bytes.end()));
    PreparedPhoto out;
    out.picture.file_bytes = file_bytes;
    if (turn) {
        cv::Mat turned;
        cv::rotate(photo, turned, cv::ROTATE_90_CLOCKWISE);
        photo = turned;
        std::vector<std::uint8_t> encoded;
        if (!cv::imencode(".jpg", photo, encoded, {cv::IMWRITE_JPEG_QUALITY, kTurnedJpegQuality}) ||
            encoded.empty()) {
            throw tp::PhotoRefused(tp::PHOTO_UNREADABLE_MESSAGE);
        }
        out.picture.file_bytes = QByteArray(reinterpret_cast<const char*>(encoded.data()),
                                            static_cast<qsizetype>(encoded.size()));
    }

    // Measured after the turn, so that the reported size matches the turned bytes.
    const int w0 = photo.cols;
    const int h0 = photo.rows;
    // A 4000 x 3000 photo gives 1600 / 4000 = 0.4 and a 1600 x 1200 copy; one of 1200 x 900 stays
    // at 1.0 and is not enlarged.
    const double scale =
        std::min(1.0, static_cast<double>(DETECT_MAX_SIDE_PX) / std::max(w0, h0));
    out.copy = photo;
    if (scale < 1.0) {
        // The sizes are cut off, not rounded; a side cut to 0 makes the resize fail.
        cv::resize(photo, out.copy,
                   cv::Size(static_cast<int>(w0 * scale), static_cast<int>(h0 * scale)), 0, 0,
                   cv::INTER_AREA);
    }
    // The display is made from the detection copy: no display size, up to the zoom's cap,
    // needs more pixels than it has.
    out.picture.size = QSize(w0, h0);
    out.picture.scale = scale;
    out.picture.picture = picture_from_bgr(out.copy);
    out.picture.display_scale = fit_scale(out.picture.size);
    out.picture.display =
        display_picture(out.picture.picture, out.picture.size, out.picture.display_scale);
    return out;
}

DetectionResult detect_in_copy(const cv::Mat& copy, double scale, const QString& card_type) {
    namespace tp = tessavo::pipeline;
    cv::Mat gray;
    cv::cvtColor(copy, gray, cv::COLOR_BGR2GRAY);
    GrayPack pack{gray, scale};

    const auto found =
        tessavo::detector::detect_card(copy, kDetectConfidence, card_type.toStdString());
    // The grey copy goes back even without a card, so that corners the user drags can still snap
    // to edges.
    if (!found) return {std::nullopt, pack};

    tp::CornersD corners;
    for (int i = 0; i < 4; ++i) corners[i] = {(*found)[i].x, (*found)[i].y};
    // When snapping fails, the detector's corners stand.
    if (auto snapped = tessavo::widgets::snap_corners_to_edges(gray, corners)) corners = *snapped;

    CornerList out;
    // Back to photo pixels: at scale 0.4, x = 800 in the copy is 2000 in the photo.
    for (const auto& p : corners) out.append(QPointF(p.x / scale, p.y / scale));
    return {out, pack};
}

DetectWorker::DetectWorker(QByteArray file_bytes, QString card_type, bool turn)
    : QThread(nullptr),
      file_bytes(std::move(file_bytes)),
      card_type(std::move(card_type)),
      turn(turn) {
    register_widget_metatypes();
}

void DetectWorker::run() {
    DetectionResult result;
    std::string refusal;
    bool shown = false;
    try {
        const PreparedPhoto photo = prepare_photo(file_bytes, turn);
        emit decoded(photo.picture);
        shown = true;
        result = detect_in_copy(photo.copy, photo.picture.scale, card_type);
    } catch (const tessavo::pipeline::PhotoRefused& e) {
        // The user is told why; nothing went wrong inside the program.
        refusal = e.what();
    } catch (...) {
        tessavo::detector::_diag_log("[DetectWorker] 检测失败: " + describe_current_exception());
        result = {};
        // Once decoded has gone out the photo stays on display, and a failed detection is reported
        // as finished without corners.
        if (!shown) refusal = tessavo::pipeline::PHOTO_UNREADABLE_MESSAGE;
    }
    try {
        if (!refusal.empty()) emit refused(QString::fromStdString(refusal));
        emit finished(result.corners, result.gray_pack);
    } catch (...) {
        // Only an allocation failure while queueing the results can land here; the slot then
        // keeps what it shows.
    }
}

void ModelPreloadWorker::run() {
    try {
        const cv::Mat black = cv::Mat::zeros(kWarmUpSidePx, kWarmUpSidePx, CV_8UC3);
        tessavo::detector::detect_card(black, kDetectConfidence, "idcard");
    } catch (...) {
        tessavo::detector::_diag_log("[ModelPreloadWorker] 预热失败: " +
                                     describe_current_exception());
    }
    // Outside the try block, so it runs even when the warm-up detection failed.
    tessavo::pipeline::prepare_enhancement();
}
