#include "pipeline/image_processor.h"

#include <new>

#include <opencv2/imgcodecs.hpp>

#include "pipeline/document_steps.h"

namespace tessavo::pipeline {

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
    const cv::Mat img = decode_photo_or_throw(file_bytes);
    // Given corners are used as they are: neither checked against the photo nor clipped.
    const std::optional<Corners> pts = user_corners ? user_corners : detect_id_card_contour(img);
    return finish_document(img, pts, cv::Size(CARD_STANDARD_W, CARD_STANDARD_H));
}

}  // namespace tessavo::pipeline
