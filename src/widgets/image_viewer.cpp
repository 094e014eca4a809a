/*
 * Keeps one scale for one picture and derives the canvas size, the dialog size and the scroll
 * range from it. The constructor picks the opening scale and builds the widgets, then goes through
 * _update_scale, which is also the path of each wheel step. The canvas sizes itself first, and the
 * dialog is then sized from the canvas. Dragging leaves the scale alone and only moves the scroll
 * bars, using _panning and _pan_last to carry the drag from one mouse event to the next.
 */
#include "widgets/image_viewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Lower than kMaxDialogFraction so that the frame extras still fit around an opening picture: on a
// height of 1040 the picture gets at most 884, plus 50 makes 934, under the dialog's limit of 956.
constexpr double kFitFraction = 0.85;
constexpr double kMaxDialogFraction = 0.92;
// Steps multiply, so one step in and one step out return to the same scale, up to rounding, unless
// a limit cut one of them.
constexpr double kZoomStep = 1.12;
constexpr double kMinScale = 0.1;
constexpr double kMaxScale = 4.0;
constexpr int kMinWidthPx = 400;
constexpr int kMinHeightPx = 300;
constexpr int kFrameExtraWidthPx = 22;
constexpr int kFrameExtraHeightPx = 50;
constexpr int kHintHeightPx = 26;

QRect available_geometry() {
    // Without a screen the pointer is null, and a fixed area stands in so that the size arithmetic
    // still has something to work on.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1040);
}

}  // namespace

// The picture at a scale. Reduced, it is drawn from one smooth copy at the shown size, which is
// never larger than the picture; enlarged, only the exposed part is drawn through the painter's
// scale, so no zoom step copies the picture.
class ViewerCanvas : public QWidget {
public:
    explicit ViewerCanvas(const QPixmap& picture) : _picture(picture) {}

    // Sizes are cut to whole pixels: 333 at scale 0.85 gives 283. The widget takes the same size
    // as the reduced copy, which paintEvent relies on.
    void set_scale(double scale) {
        _scale = scale;
        const QSize shown(static_cast<int>(_picture.width() * scale),
                          static_cast<int>(_picture.height() * scale));
        // Made from the full picture each time, so repeated zooming does not add up blur. At scale
        // 1.0 and above the copy is null, and that null is what sends paintEvent to the direct
        // drawing.
        _reduced = scale < 1.0
                       ? _picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       : QPixmap();
        resize(shown);
        // A resize to the size the widget already has causes no repaint, so one is requested
        // explicitly.
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // The reduced copy is as large as the widget, so the exposed rectangle serves unchanged as
        // both target and source.
        if (!_reduced.isNull()) {
            painter.drawPixmap(event->rect(), _reduced, event->rect());
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(_scale, _scale);
        // The exposed area in picture pixels, a pixel wider each way for the filter's reach.
        const QRectF source = painter.transform()
                                  .inverted()
                                  .mapRect(QRectF(event->rect()))
                                  .adjusted(-1, -1, 1, 1)
                                  .intersected(QRectF(_picture.rect()));
        // Target and source are the same rectangle because the painter's scale does the enlarging;
        // this keeps the widened edge in register with the rest.
        painter.drawPixmap(source, _picture, source);
    }

private:
    QPixmap _picture;
    QPixmap _reduced;
    double _scale = 1.0;
};

// The tighter side decides: 4000 x 3000 on 1920 x 1040 gives 0.408 by width and about 0.295 by
// height, so 0.295 is used. An empty picture returns 1.0 before any division by zero.
double viewer_fit_scale(const QSize& picture, const QSize& available) {
    if (picture.width() <= 0 || picture.height() <= 0) return 1.0;
    return std::min({available.width() * kFitFraction / picture.width(),
                     available.height() * kFitFraction / picture.height(), 1.0});
}

// On 1920 x 1040, a picture shown at 800 x 600 gives 822 x 650, while one at 3000 x 2000 is held
// to 1766 x 956 and the scroll area covers the rest.
QSize viewer_dialog_size(int shown_w, int shown_h, const QSize& available) {
    return QSize(std::min(shown_w + kFrameExtraWidthPx,
                          static_cast<int>(available.width() * kMaxDialogFraction)),
                 std::min(shown_h + kFrameExtraHeightPx,
                          static_cast<int>(available.height() * kMaxDialogFraction)));
}

ImageViewer::ImageViewer(const QPixmap& pixmap, const QString& title, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setModal(false);
    _scale = viewer_fit_scale(pixmap.size(), available_geometry().size());
    setMinimumSize(kMinWidthPx, kMinHeightPx);

    _scroll = new QScrollArea();
    // The canvas must keep the size set_scale gives it; a resizable widget would be stretched to
    // the viewport instead.
    _scroll->setWidgetResizable(false);
    _scroll->setAlignment(Qt::AlignCenter);
    _scroll->setStyleSheet("QScrollArea { background: #1a1a2e; border: none; }");
    _canvas = new ViewerCanvas(pixmap);
    // The scroll area takes ownership of the canvas, and the layout below makes the dialog the
    // parent of the scroll area and the hint, so none of them is deleted by hand.
    _scroll->setWidget(_canvas);

    auto* hint = new QLabel(QStringLiteral("滚轮缩放  ·  拖拽平移  ·  双击/ESC 关闭"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedHeight(kHintHeightPx);
    hint->setStyleSheet("color: #999; background: #12122a; font-size: 11px; padding: 2px;");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_scroll);
    layout->addWidget(hint);

    // Must come last: it uses _scale, _canvas and _scroll, all set above.
    _update_scale();
}

// The canvas goes first because the dialog's size is read from it. Each call also returns the view
// to the top left corner, so a panned position does not survive a zoom step.
void ImageViewer::_update_scale() {
    _canvas->set_scale(_scale);
    resize(viewer_dialog_size(_canvas->width(), _canvas->height(), available_geometry().size()));
    _scroll->verticalScrollBar()->setValue(0);
    _scroll->horizontalScrollBar()->setValue(0);
}

void ImageViewer::wheelEvent(QWheelEvent* event) {
    // Touchpads send zero-delta events at the start and end of a scroll: not a step.
    const int delta = event->angleDelta().y();
    if (delta != 0) {
        const double factor = delta > 0 ? kZoomStep : 1.0 / kZoomStep;
        // Clamped after the step: 3.8 times 1.12 is 4.256 and becomes 4.0.
        _scale = std::max(kMinScale, std::min(_scale * factor, kMaxScale));
        _update_scale();
    }
    event->accept();
}

void ImageViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // Ends any drag, so a later move event cannot pan on a stale _pan_last.
    _panning = false;
    close();
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    // Other keys keep the standard dialog behaviour.
    QDialog::keyPressEvent(event);
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    _panning = true;
    // Screen coordinates, so the differences in mouseMoveEvent do not depend on where the window
    // stands.
    _pan_last = event->globalPosition();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // The button state is checked as well as the flag, so a release that never arrived here does
    // not leave the picture stuck to the cursor.
    if (!_panning || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF pos = event->globalPosition();
    const QPointF delta = pos - _pan_last;
    _pan_last = pos;
    // Dragging the picture right shows more of its left part.
    QScrollBar* h = _scroll->horizontalScrollBar();
    QScrollBar* v = _scroll->verticalScrollBar();
    // Moving 12 pixels right takes a value of 100 to 88. The scroll bars hold the value within
    // their range, so dragging past an edge just stops there.
    h->setValue(h->value() - static_cast<int>(std::lround(delta.x())));
    v->setValue(v->value() - static_cast<int>(std::lround(delta.y())));
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Releasing another button during a left drag does not end the drag.
    if (event->button() == Qt::LeftButton) _panning = false;
}
