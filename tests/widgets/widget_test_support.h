#pragma once

// Helpers shared by the widget tests: fonts, grabbing widgets to PNG, photo files and synthetic
// input events.

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QMouseEvent>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "pipeline/image_processor.h"
#include "support/exif.h"
#include "widgets/widget_types.h"

namespace widget_test {

// The program asks for "Microsoft YaHei"; start-up maps it to the installed CJK font.
inline void use_cjk_font() {
    QFont::insertSubstitution("Microsoft YaHei", "WenQuanYi Micro Hei");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
}

// Saves `picture` under the build tree for a person to look at; returns the path.
inline QString grab_to_png_image(const QPixmap& picture, const QString& name) {
    QString dir = qEnvironmentVariable("TESSAVO_TEST_BINARY_DIR");
    if (dir.isEmpty()) dir = QDir::tempPath();
    dir += "/widget_grabs";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    picture.save(path);
    return path;
}

// Saves a picture of `widget` under the build tree for a person to look at; returns the path.
inline QString grab_to_png(QWidget* widget, const QString& name) {
    QCoreApplication::processEvents();  // let pending layouts settle first
    return grab_to_png_image(widget->grab(), name);
}

inline QByteArray to_qbytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

inline QByteArray encode_jpeg(const cv::Mat& image, int quality = 95) {
    std::vector<std::uint8_t> out;
    cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return to_qbytes(out);
}

inline QByteArray encode_png(const cv::Mat& image) {
    std::vector<std::uint8_t> out;
    cv::imencode(".png", image, out);
    return to_qbytes(out);
}

// `jpeg` carrying the orientation tag (1..8).
inline QByteArray with_exif_orientation(const QByteArray& jpeg, int orientation) {
    return to_qbytes(tessavo::testing::with_orientation(
        tessavo::pipeline::Bytes(jpeg.begin(), jpeg.end()), orientation));
}

// Writes `data` to `name` inside `dir`; returns the path.
inline QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return path;
}

// The upright rectangle from (x0, y0) to (x1, y1) as TL, TR, BR, BL.
inline CornerList box(double x0, double y0, double x1, double y1) {
    return {QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y1), QPointF(x0, y1)};
}

// A uniform photo of `w` x `h`: nothing for snapping to find.
inline cv::Mat uniform_photo(int w, int h, int grey = 128) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(grey, grey, grey));
}

// Mouse events sent straight to the widget (position in widget pixels).
inline void send_mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void press(QWidget* w, QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonPress, pos, button, button);
}
inline void move_to(QWidget* w, QPointF pos, Qt::MouseButtons buttons = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}
inline void release(QWidget* w, QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

// A wheel event with the given angle deltas; returns whether it was accepted.
inline bool send_wheel(QWidget* w, int dy, int dx = 0, QPointF pos = {10, 10}) {
    QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(dx, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

}  // namespace widget_test
