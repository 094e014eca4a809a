#pragma once

// Value types the widgets and their workers hand to each other and to the window through
// (queued) signals.

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QSize>

#include <opencv2/core.hpp>

// Four corners as [x, y] pairs, in the pixel space the holder states; neighbours consecutive.
using CornerList = QList<QPointF>;
// Corners, or none (no photo, or its detection has not reported yet).
using OptionalCorners = std::optional<CornerList>;

// The grey detection copy of a photo and its scale: detection pixels per photo pixel (0 < scale <= 1).
struct GrayPack {
    cv::Mat gray;  // CV_8UC1
    double scale = 1.0;
};
using OptionalGrayPack = std::optional<GrayPack>;

// A photo decoded for the slot, made on the detection worker so that the window only shows it.
struct PhotoPicture {
    QByteArray file_bytes;  // the photo bytes shown: those read, or after a turn the new JPEG
    QSize size;             // of the decoded photo, in photo pixels
    QImage picture;         // the detection copy as a picture; every display is made from it
    double scale = 1.0;     // picture pixels per photo pixel
    QImage display;         // the picture at the fitted display scale
    double display_scale = 1.0;
};

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(OptionalCorners)
Q_DECLARE_METATYPE(OptionalGrayPack)
Q_DECLARE_METATYPE(PhotoPicture)

// Registers the types above for queued signals; safe to call more than once.
void register_widget_metatypes();
