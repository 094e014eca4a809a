#include "pipeline/image_processor.h"

#include <new>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

namespace {

constexpr const char* kUnreadablePhoto = "无法读取图片，请确认是有效图片文件";
constexpr double kBrightenScale = 1.0;
constexpr double kBrightenOffset = 10.0;
constexpr int kResultJpegQuality = 95;

}  // namespace

cv::Mat decode_photo(const Bytes& file_bytes) {
    // OpenCV throws on an empty buffer rather than returning nothing.
    if (file_bytes.empty()) return {};
    try {
        // IMREAD_COLOR applies a JPEG's orientation tag, as the photo slot's display does.
        return cv::imdecode(file_bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        // A photo too large to hold in memory cannot be read either.
        return {};
    }
}

ProcessedImage process_card_image(const Bytes& file_bytes,
                                  const std::optional<Corners>& user_corners) {
    cv::Mat img = decode_photo(file_bytes);
    if (img.empty()) throw std::runtime_error(kUnreadablePhoto);

    // Given corners are used as they are: neither checked against the photo nor clipped.
    std::optional<Corners> pts = user_corners ? user_corners : detect_id_card_contour(img);

    cv::Mat corrected;
    if (pts) {
        corrected = four_point_transform(img, *pts);
    } else {
        cv::resize(img, corrected, cv::Size(CARD_STANDARD_W, CARD_STANDARD_H), 0, 0,
                   cv::INTER_LANCZOS4);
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
