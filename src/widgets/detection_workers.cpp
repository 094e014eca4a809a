#include "widgets/detection_workers.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "inference/diag_log.h"
#include "pipeline/image_processor.h"
#include "widgets/corner_snap.h"

namespace {

constexpr int kWarmUpSidePx = 1600;
constexpr double kDetectConfidence = 0.3;  // the detector's own default

// "TypeName: text" of the exception being handled, the type name demangled.
std::string describe_current_exception() {
    std::string type_name = "unknown";
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        type_name = (status == 0 && demangled) ? demangled.get() : type->name();
    }
    std::string text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    return type_name + ": " + text;
}

}  // namespace

DetectionResult detect_photo_corners(const QByteArray& file_bytes, const QString& card_type) {
    namespace tp = tessavo::pipeline;
    const tp::Bytes bytes(file_bytes.begin(), file_bytes.end());
    const cv::Mat photo = tp::decode_photo(bytes);
    if (photo.empty()) return {};

    const int w0 = photo.cols;
    const int h0 = photo.rows;
    const double scale =
        std::min(1.0, static_cast<double>(DETECT_MAX_SIDE_PX) / std::max(w0, h0));
    cv::Mat copy = photo;
    if (scale < 1.0) {
        // The sizes are cut off, not rounded; a side cut to 0 makes the resize fail.
        cv::resize(photo, copy,
                   cv::Size(static_cast<int>(w0 * scale), static_cast<int>(h0 * scale)), 0, 0,
                   cv::INTER_AREA);
    }
    cv::Mat gray;
    cv::cvtColor(copy, gray, cv::COLOR_BGR2GRAY);
    GrayPack pack{gray, scale};

    const auto found =
        tessavo::detector::detect_card(copy, kDetectConfidence, card_type.toStdString());
    if (!found) return {std::nullopt, pack};

    tp::CornersD corners;
    for (int i = 0; i < 4; ++i) corners[i] = {(*found)[i].x, (*found)[i].y};
    if (auto snapped = tessavo::widgets::snap_corners_to_edges(gray, corners)) corners = *snapped;

    CornerList out;
    for (const auto& p : corners) out.append(QPointF(p.x / scale, p.y / scale));
    return {out, pack};
}

DetectWorker::DetectWorker(QByteArray file_bytes, QString card_type)
    : QThread(nullptr), file_bytes(std::move(file_bytes)), card_type(std::move(card_type)) {
    register_widget_metatypes();
}

void DetectWorker::run() {
    DetectionResult result;
    try {
        result = detect_photo_corners(file_bytes, card_type);
    } catch (...) {
        tessavo::detector::_diag_log("[DetectWorker] 检测失败: " + describe_current_exception());
        result = {};
    }
    try {
        emit finished(result.corners, result.gray_pack);
    } catch (...) {
        // Only an allocation failure while queueing the result can land here; the slot then
        // keeps showing the photo without corners.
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
}
