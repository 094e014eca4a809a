#include <exception>
#include <string>

#include "pipeline/debug_log.h"
#include "pipeline/document_steps.h"
#include "pipeline/image_processor.h"
#include "pipeline/table_frame.h"

namespace tessavo::pipeline {

std::optional<Corners> detect_household_page(const cv::Mat& image_bgr) {
    // Detector road: any error here falls through to the table-frame road without a word.
    try {
        if (std::optional<Corners> corners =
                detector_corners(image_bgr, "hukou", "[融合] 户口本 YOLO+PiDiNet 自适应精修成功")) {
            return corners;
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
    const cv::Size standard(HUKOU_STANDARD_W, HUKOU_STANDARD_H);
    // Every source is clipped onto the last column and row, also the table frame whose right and
    // bottom edges may reach the width and height.
    const OffPhotoCorners off_photo = OffPhotoCorners::kClipIntoPhoto;
    const cv::Mat img = read_document_photo(file_bytes, user_corners, standard, off_photo);
    const std::optional<Corners> pts = user_corners ? user_corners : detect_household_page(img);
    return finish_document(img, pts, standard, off_photo);
}

}  // namespace tessavo::pipeline
