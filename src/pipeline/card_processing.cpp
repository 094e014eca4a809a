#include "pipeline/image_processor.h"

#include "pipeline/document_steps.h"

namespace tessavo::pipeline {

ProcessedImage process_card_image(const Bytes& file_bytes,
                                  const std::optional<Corners>& user_corners) {
    const cv::Mat img = read_photo(file_bytes);
    // Given corners are not clipped: a card partly beyond the photo comes out black there.
    const std::optional<Corners> pts = user_corners ? user_corners : detect_id_card_contour(img);
    return finish_document(img, pts, cv::Size(CARD_STANDARD_W, CARD_STANDARD_H),
                           OffPhotoCorners::kUseAsGiven);
}

}  // namespace tessavo::pipeline
