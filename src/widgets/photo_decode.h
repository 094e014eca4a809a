#pragma once

// Pictures of decoded photos for the screen. The photo slot shows what the pipeline's decoder
// (tessavo::pipeline::read_photo) gives, never a decode of its own, so the picture shown is the
// photo processed and corners land on the same pixels.

#include <QImage>
#include <QPixmap>
#include <QSize>

#include <opencv2/core.hpp>

// Longest side of a photo's display at the fitted scale, px.
constexpr double DISPLAY_MAX_SIDE_PX = 400.0;

// A copy of a CV_8UC3 BGR image in the screen's own format (RGB32); null for an empty image.
QImage picture_from_bgr(const cv::Mat& image_bgr);

// A pixmap copy of a CV_8UC3 BGR image; a null pixmap for an empty image.
QPixmap pixmap_from_bgr(const cv::Mat& image_bgr);

// The fitted display scale of a photo of `photo_size`: its longer side at most 400 px, never
// enlarged.
double fit_scale(QSize photo_size);

// The display of a photo of `photo_size` at `scale`: `picture` (the photo at any resolution)
// smoothly scaled to the photo's size times the scale, each side cut off to a whole pixel and at
// least 1.
QImage display_picture(const QImage& picture, QSize photo_size, double scale);
