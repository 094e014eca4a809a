/*
 * Turns a photo and four optional corners into an enhanced document page of a fixed size. Corners
 * come from the detector or from the caller; the same check and clipping then serve both the
 * choice of the region to read and the final warp, so the two agree as long as they get the same
 * corners, size and clipping mode. Bad corners are tolerated while reading and reported by
 * finish_document. No state is kept between the calls.
 */
#include "pipeline/document_steps.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/debug_log.h"
#include "pipeline/enhance.h"
#include "pipeline/refine.h"
#include "pipeline/shape_measures.h"
#include "pipeline/validate.h"

namespace tessavo::pipeline {

namespace {

constexpr double kDetectorConfidence = 0.3;  // the detector's own default
constexpr int kRefineWindowPx = 35;
constexpr double kRefineMinEdgeScore = 0.18;
constexpr int kBrightenBy = 10;
constexpr int kResultJpegQuality = 95;
// Says that the corner coordinates are invalid and asks to set the four corners again.
constexpr const char* kCornersNotFinite = "角点坐标无效，请重新调整四个角点";
// Says that the corners enclose no area of the picture and asks to set them again.
constexpr const char* kCornersOffPhoto = "四个角点没有围住图片上的区域，请重新调整四个角点";
// Less than one pixel of the photo inside the corners warps into a flat, meaningless page.
constexpr double kMinCoveredAreaPx2 = 1.0;

void require_finite(const Corners& corners) {
    for (const cv::Point2f& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw std::runtime_error(kCornersNotFinite);
    }
}

// Refuses corners whose hull covers less than a pixel of the photo.
void require_on_photo(const Corners& corners, cv::Size photo) {
    std::vector<cv::Point2f> hull;
    // The hull makes the test independent of the corners' order, and intersectConvexConvex needs
    // convex input.
    cv::convexHull(std::vector<cv::Point2f>(corners.begin(), corners.end()), hull);
    const float w = static_cast<float>(photo.width), h = static_cast<float>(photo.height);
    const std::vector<cv::Point2f> frame = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> common;
    // Corners on one line fail the first test with area 0; a 100 x 100 square lying wholly beyond
    // the photo passes it and fails the second.
    if (cv::contourArea(hull) < kMinCoveredAreaPx2 ||
        cv::intersectConvexConvex(hull, frame, common) < kMinCoveredAreaPx2) {
        throw std::runtime_error(kCornersOffPhoto);
    }
}

// The corners the warp uses: checked before clipping, which would move corners wholly beyond the
// photo, or an infinite one, silently onto its border; then clipped where the road clips.
Corners corners_to_warp(Corners corners, cv::Size photo, OffPhotoCorners off_photo) {
    require_finite(corners);
    require_on_photo(corners, photo);
    if (off_photo == OffPhotoCorners::kClipIntoPhoto) {
        corners = clip_into_image(corners, photo.width, photo.height);
        // Clipping has changed the shape, so the area is checked again on the corners that the
        // warp will get.
        require_on_photo(corners, photo);
    }
    return corners;
}

}  // namespace

std::optional<Corners> detector_corners(const cv::Mat& image_bgr, const char* kind,
                                        const std::string& refined_message) {
    const std::optional<Corners> corners = detector::detect_card(image_bgr, kDetectorConfidence, kind);
    if (!corners) return std::nullopt;
    const std::optional<Corners> validated = _validate_idcard_corners(*corners, image_bgr);
    if (!validated) return std::nullopt;
    const std::optional<Corners> refined =
        _refine_corners_by_pidinet(*validated, image_bgr, kRefineWindowPx, kRefineMinEdgeScore);
    // Refinement is optional: without a result the validated corners stand and nothing is logged,
    // whereas a failed validation above gives up the detection.
    if (!refined) return validated;
    _log(refined_message);
    return refined;
}

cv::Mat read_document_photo(const Bytes& file_bytes, const std::optional<Corners>& corners,
                            cv::Size standard, OffPhotoCorners off_photo) {
    if (!corners) return read_photo(file_bytes);
    return read_photo_region(file_bytes, [&](cv::Size photo) {
        try {
            // Uses the corners as finish_document will warp them, clipped or not, so that the
            // region covers the pixels of that warp.
            if (std::optional<cv::Rect> region = four_point_source_region(
                    corners_to_warp(*corners, photo, off_photo), photo, standard.width, standard.height)) {
                return *region;
            }
        } catch (const std::runtime_error&) {
            // finish_document reports these corners after the photo was read, as before.
        }
        // Reached when there is no region or the corners were refused: the whole photo is read.
        return cv::Rect(cv::Point(0, 0), photo);
    });
}

ProcessedImage finish_document(const cv::Mat& photo, std::optional<Corners> corners,
                               cv::Size standard, OffPhotoCorners off_photo) {
    cv::Mat corrected;
    if (corners) {
        corrected = four_point_transform(photo, corners_to_warp(*corners, photo.size(), off_photo),
                                         standard.width, standard.height);
    } else {
        // Width and height are scaled separately, so a photo of other proportions is stretched to
        // `standard`.
        cv::resize(photo, corrected, standard, 0, 0, cv::INTER_LANCZOS4);
    }
    corrected = _enhance_brightened(corrected, kBrightenBy);

    ProcessedImage result;
    cv::imencode(".jpg", corrected, result.jpeg,
                 std::vector<int>{cv::IMWRITE_JPEG_QUALITY, kResultJpegQuality});
    // A cv::Mat assignment shares the pixels: the result holds the same image that was encoded,
    // before any JPEG loss.
    result.image = corrected;
    return result;
}

}  // namespace tessavo::pipeline
