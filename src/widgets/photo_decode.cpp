#include "widgets/photo_decode.h"

#include <algorithm>

QImage picture_from_bgr(const cv::Mat& image_bgr) {
    if (image_bgr.empty()) return {};
    const QImage view(image_bgr.data, image_bgr.cols, image_bgr.rows,
                      static_cast<qsizetype>(image_bgr.step), QImage::Format_BGR888);
    // The conversion copies the borrowed pixels into an image of its own.
    return view.convertToFormat(QImage::Format_RGB32);
}

QPixmap pixmap_from_bgr(const cv::Mat& image_bgr) {
    return QPixmap::fromImage(picture_from_bgr(image_bgr));
}

double fit_scale(QSize photo_size) {
    const int longer = std::max(photo_size.width(), photo_size.height());
    return longer > 0 ? std::min(1.0, DISPLAY_MAX_SIDE_PX / longer) : 1.0;
}

QImage display_picture(const QImage& picture, QSize photo_size, double scale) {
    const QSize box(std::max(1, static_cast<int>(photo_size.width() * scale)),
                    std::max(1, static_cast<int>(photo_size.height() * scale)));
    if (picture.size() == box) return picture;
    // The box keeps the photo's own proportions; the picture's may differ by its cut-off pixels.
    return picture.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
