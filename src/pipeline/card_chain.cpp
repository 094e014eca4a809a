#include <exception>

#include "detector/card_detector.h"
#include "pipeline/debug_log.h"
#include "pipeline/image_processor.h"
#include "pipeline/learned_edge_search.h"
#include "pipeline/refine.h"
#include "pipeline/validate.h"

namespace tessavo::pipeline {

namespace {

constexpr double kDetectorConfidence = 0.3;  // the detector's own default
constexpr int kRefineWindowPx = 35;
constexpr double kRefineMinEdgeScore = 0.18;

// The detector's corners, validated, then refined along learned edges when that helps.
std::optional<Corners> detector_stage(const cv::Mat& image_bgr) {
    const std::optional<Corners> corners = detector::detect_card(image_bgr, kDetectorConfidence, "idcard");
    if (!corners) return std::nullopt;
    const std::optional<Corners> validated = _validate_idcard_corners(*corners, image_bgr);
    if (!validated) return std::nullopt;
    const std::optional<Corners> refined =
        _refine_corners_by_pidinet(*validated, image_bgr, kRefineWindowPx, kRefineMinEdgeScore);
    if (!refined) return validated;
    _log("[融合] YOLO+PiDiNet 自适应精修成功");
    return refined;
}

}  // namespace

std::optional<Corners> detect_id_card_contour(const cv::Mat& image_bgr) {
    // Each stage falls through on any ordinary error, silently: the stages log their own trouble.
    try {
        if (auto corners = detector_stage(image_bgr)) return corners;
    } catch (const std::exception&) {
    }
    try {
        const std::optional<CornersD> found = _detect_card_by_learned_edges(image_bgr, CARD_RATIO);
        if (!found) return std::nullopt;
        Corners corners;
        for (int i = 0; i < 4; ++i) {
            corners[i] = cv::Point2f(static_cast<float>((*found)[i].x), static_cast<float>((*found)[i].y));
        }
        return corners;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tessavo::pipeline
