#include "pipeline/image_processor.h"

#include "pipeline/document_steps.h"

namespace tessavo::pipeline {

ProcessedImage process_card_image(const Bytes& file_bytes,
                                  const std::optional<Corners>& user_corners) {
    const cv::Size standard(CARD_STANDARD_W, CARD_STANDARD_H);
    // Given corners are not clipped: a card partly beyond the photo comes out black there.
    const OffPhotoCorners off_photo = OffPhotoCorners::kUseAsGiven;
    const cv::Mat img = read_document_photo(file_bytes, user_corners, standard, off_photo);
    const std::optional<Corners> pts = user_corners ? user_corners : detect_id_card_contour(img);
    return finish_document(img, pts, standard, off_photo);
}

}  // namespace tessavo::pipeline
