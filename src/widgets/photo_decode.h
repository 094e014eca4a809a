#pragma once

// The Qt side of photo decoding. It honours the orientation tag, as the OpenCV side
// (tessavo::pipeline::decode_photo) does, so corners chosen on the display land on the same
// pixels in detection and processing.

#include <QByteArray>
#include <QPixmap>

#include <opencv2/core.hpp>

// Largest decoded picture Qt may allocate for a photo, in MB: room for a 100-megapixel photo.
constexpr int PHOTO_ALLOCATION_LIMIT_MB = 512;

// The photo turned upright by its orientation tag; a null pixmap when Qt cannot decode the bytes.
QPixmap photo_pixmap_from_bytes(const QByteArray& bytes);

// A pixmap copy of a CV_8UC3 BGR image; a null pixmap for an empty image.
QPixmap pixmap_from_bgr(const cv::Mat& image_bgr);
