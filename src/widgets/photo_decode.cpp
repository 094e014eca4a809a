#include "widgets/photo_decode.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <opencv2/imgproc.hpp>

QPixmap photo_pixmap_from_bytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(PHOTO_ALLOCATION_LIMIT_MB);
    QImage image = reader.read();
    if (image.isNull()) return {};
    return QPixmap::fromImage(std::move(image));
}

QPixmap pixmap_from_bgr(const cv::Mat& image_bgr) {
    if (image_bgr.empty()) return {};
    cv::Mat rgb;
    cv::cvtColor(image_bgr, rgb, cv::COLOR_BGR2RGB);
    const QImage view(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                      QImage::Format_RGB888);
    // The view borrows `rgb`'s pixels: copy them before the pixmap may share the buffer.
    return QPixmap::fromImage(view.copy());
}
