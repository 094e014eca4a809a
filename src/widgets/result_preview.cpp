/*
 * Fits a result image into a label and keeps the unscaled pixmap as the source for every later
 * fit. set_image stores it and calls _update_display, which resizeEvent calls again whenever the
 * space changes. While the label has no usable size, a short timer repeats the attempt. The
 * optional _pixmap is the state all of them test: without it there is nothing to fit or to open.
 */
#include "widgets/result_preview.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>

#include "widgets/image_viewer.h"
#include "widgets/photo_decode.h"

namespace {

// Taken from the whole width and height, so a centred image has at least 6 pixels free on each
// side.
constexpr int kInsetPx = 12;
constexpr int kMaxFitAttempts = 50;
constexpr int kRetryDelayMs = 10;

const char* const kPlaceholderStyle =
    "QLabel { background-color: #f9fafb; border: 1px solid #e5e7eb; border-radius: 12px; "
    "color: #9ca3af; font-size: 11px; }";
const char* const kResultStyle =
    "QLabel { background-color: #f9fafb; border: 1px solid #e5e7eb; border-radius: 12px; }";

}  // namespace

ImagePreview::ImagePreview(const QString& placeholder) : QLabel(nullptr) {
    setAlignment(Qt::AlignCenter);
    _placeholder = placeholder;
    _retry_count = 0;
    _show_placeholder();
}

void ImagePreview::set_image(const cv::Mat& cv_img) {
    _pixmap = pixmap_from_bgr(cv_img);
    _retry_count = 0;
    // Removes the placeholder at once, so it does not linger while the first fit waits for a size.
    setText(QString());
    setStyleSheet(kResultStyle);
    _update_display();
}

void ImagePreview::clear_preview() {
    // Emptied first, so a retry still pending finds no pixmap and ends without drawing.
    _pixmap.reset();
    _retry_count = 0;
    QLabel::clear();
    _show_placeholder();
}

void ImagePreview::_show_placeholder() {
    setText(_placeholder);
    setStyleSheet(kPlaceholderStyle);
}

// Scales from the stored original, so repeated resizing does not degrade the image. A 400 x 300
// label leaves 388 x 288, and a 1011 x 638 result then fills the width at about 388 x 244.
void ImagePreview::_update_display() {
    if (!_pixmap) return;
    const int w = width() - kInsetPx;
    const int h = height() - kInsetPx;
    if (w <= 0 || h <= 0) {
        ++_retry_count;
        // The 50th failure in a row sets no timer, which bounds the wait to 49 delays of 10 ms; a
        // later resize tries again.
        if (_retry_count < kMaxFitAttempts)
            QTimer::singleShot(kRetryDelayMs, this, &ImagePreview::_update_display);
        return;
    }
    _retry_count = 0;
    setPixmap(_pixmap->scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ImagePreview::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (_pixmap) _update_display();
}

void ImagePreview::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (!_pixmap) return;
    ImageViewer viewer(*_pixmap, QStringLiteral("图片查看"), this);
    // exec() blocks until the dialog closes, which is why the viewer can live on the stack; it
    // also shows the dialog modally despite its setModal(false).
    viewer.exec();
}
