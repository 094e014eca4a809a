#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/debug_log.h"
#include "pipeline/image_processor.h"
#include "pipeline/refine.h"
#include "pipeline/table_frame.h"
#include "pipeline/validate.h"

namespace tessavo::pipeline {

namespace {
constexpr const char* kDetectorKind = "hukou";
constexpr double kDetectorConfidence = 0.3;  // the detector's default
constexpr int kRefineWindowPx = 35;
constexpr double kRefineMinEdgeScore = 0.18;
constexpr double kBrightenOffset = 10.0;
constexpr int kJpegQuality = 95;
}  // namespace

std::optional<Corners> detect_household_page(const cv::Mat& image_bgr) {
    // Detector road: any error here falls through to the table-frame road without a word.
    try {
        if (std::optional<Corners> corners = detector::detect_card(image_bgr, kDetectorConfidence, kDetectorKind)) {
            if (std::optional<Corners> validated = _validate_idcard_corners(*corners, image_bgr)) {
                std::optional<Corners> refined = _refine_corners_by_pidinet(
                    *validated, image_bgr, kRefineWindowPx, kRefineMinEdgeScore);
                if (!refined) return validated;
                _log("[融合] 户口本 YOLO+PiDiNet 自适应精修成功");
                return refined;
            }
        }
    } catch (const std::exception&) {
    }

    try {
        if (std::optional<Corners> corners = _detect_household_by_table_border(image_bgr)) {
            _log("PiDiNet扩展后角点: " + format_corner_list(*corners));
            return corners;
        }
        _log("PiDiNet未找到表格边框");
        return std::nullopt;
    } catch (const std::exception& e) {
        _log(std::string("PiDiNet异常: ") + e.what());
        return std::nullopt;
    }
}

ProcessedImage process_household_page(const Bytes& file_bytes, const std::optional<Corners>& user_corners) {
    const cv::Mat img = decode_photo(file_bytes);
    if (img.empty()) throw std::runtime_error("无法读取图片，请确认是有效图片文件");

    std::optional<Corners> pts = user_corners ? user_corners : detect_household_page(img);
    cv::Mat corrected;
    if (pts) {
        // Every source is clipped onto the last column and row, also the table frame whose right
        // and bottom edges may reach the width and height.
        const float max_x = static_cast<float>(img.cols - 1);
        const float max_y = static_cast<float>(img.rows - 1);
        for (cv::Point2f& p : *pts) {
            p.x = std::clamp(p.x, 0.0f, max_x);
            p.y = std::clamp(p.y, 0.0f, max_y);
        }
        corrected = four_point_transform(img, *pts, HUKOU_STANDARD_W, HUKOU_STANDARD_H, 0, 0);
    } else {
        cv::resize(img, corrected, cv::Size(HUKOU_STANDARD_W, HUKOU_STANDARD_H), 0, 0, cv::INTER_LANCZOS4);
    }
    corrected = enhance_image(corrected);
    cv::convertScaleAbs(corrected, corrected, 1.0, kBrightenOffset);

    ProcessedImage result;
    cv::imencode(".jpg", corrected, result.jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
    result.image = corrected;
    return result;
}

}  // namespace tessavo::pipeline
