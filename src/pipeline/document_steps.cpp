#include "pipeline/document_steps.h"

#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/debug_log.h"
#include "pipeline/refine.h"
#include "pipeline/validate.h"

namespace tessavo::pipeline {

namespace {

constexpr double kDetectorConfidence = 0.3;  // the detector's own default
constexpr int kRefineWindowPx = 35;
constexpr double kRefineMinEdgeScore = 0.18;
constexpr double kBrightenScale = 1.0;
constexpr double kBrightenOffset = 10.0;
constexpr int kResultJpegQuality = 95;

}  // namespace

std::optional<Corners> detector_corners(const cv::Mat& image_bgr, const char* kind,
                                        const std::string& refined_message) {
    const std::optional<Corners> corners = detector::detect_card(image_bgr, kDetectorConfidence, kind);
    if (!corners) return std::nullopt;
    const std::optional<Corners> validated = _validate_idcard_corners(*corners, image_bgr);
    if (!validated) return std::nullopt;
    const std::optional<Corners> refined =
        _refine_corners_by_pidinet(*validated, image_bgr, kRefineWindowPx, kRefineMinEdgeScore);
    if (!refined) return validated;
    _log(refined_message);
    return refined;
}

ProcessedImage finish_document(const cv::Mat& photo, const std::optional<Corners>& corners,
                               cv::Size standard) {
    cv::Mat corrected;
    if (corners) {
        corrected = four_point_transform(photo, *corners, standard.width, standard.height);
    } else {
        cv::resize(photo, corrected, standard, 0, 0, cv::INTER_LANCZOS4);
    }
    corrected = enhance_image(corrected);
    cv::convertScaleAbs(corrected, corrected, kBrightenScale, kBrightenOffset);

    ProcessedImage result;
    cv::imencode(".jpg", corrected, result.jpeg,
                 std::vector<int>{cv::IMWRITE_JPEG_QUALITY, kResultJpegQuality});
    result.image = corrected;
    return result;
}

}  // namespace tessavo::pipeline
