/*
 * Draws a pixmap with a quadrilateral and its handles on top, and turns mouse input into corner
 * moves. The widget is fixed to the pixmap's size, so widget and pixmap coordinates coincide and
 * the conversion helpers only check for a pixmap or clamp. set_image() belongs before
 * set_corners(), because clamping uses the stored size. A press picks a corner, moves overwrite
 * it, and the release reports its index; the wheel only emits a factor and leaves the scaling to
 * the host.
 */
#include "widgets/corner_edit_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kMinWidthPx = 260;
constexpr int kMinHeightPx = 240;
constexpr double kZoomInFactor = 1.1;
// The reciprocal of the zoom-in factor, so one step in and one step out cancel.
constexpr double kZoomOutFactor = 1.0 / 1.1;
constexpr int kFillAlpha = 40;
constexpr int kEdgePenWidthPx = 2;
constexpr int kLabelOffsetPx = 9;
const QColor kEditingColor(234, 179, 8);
const QColor kViewingColor(16, 185, 129);

}  // namespace

CornerEditLabel::CornerEditLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setScaledContents(false);
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::ArrowCursor);
}

void CornerEditLabel::set_image(const QPixmap& pixmap) {
    _pixmap = pixmap;
    _orig_w = pixmap.width();
    _orig_h = pixmap.height();
    setFixedSize(pixmap.size());
    update();
}

void CornerEditLabel::set_corners(const OptionalCorners& corners) {
    _corners = corners;  // QList copy: the caller's list stays its own
    // A corner off the picture could be neither seen nor grabbed: it is held on the edge.
    if (_corners && _pixmap) {
        // The helper returns none only without a pixmap, which the condition excludes. On an 800 x
        // 600 pixmap, (820, -5) becomes (800, 0).
        for (QPointF& p : *_corners) p = *_disp_to_orig(p.x(), p.y());
    }
    update();
}

void CornerEditLabel::set_editing(bool on) {
    _editing = on;
    setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

OptionalCorners CornerEditLabel::get_corners() const {
    if (!has_corners()) return std::nullopt;
    return CornerList(*_corners);
}

void CornerEditLabel::clear_all() {
    _pixmap.reset();
    _corners.reset();
    _orig_w = 0;
    _orig_h = 0;
    // Ends a drag in progress: further moves are ignored and the release emits nothing.
    _drag_idx = -1;
    _editing = false;
    // set_image() pinned both minimum and maximum through setFixedSize(); unless both are reset,
    // the empty label stays bound to the last picture's size.
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QLabel::clear();
    update();
}

std::optional<CornerEditLabel::DisplayRect> CornerEditLabel::_display_rect() const {
    if (!_pixmap || _orig_w == 0) return std::nullopt;
    return DisplayRect{0.0, 0.0, static_cast<double>(_orig_w), static_cast<double>(_orig_h), 1.0};
}

std::optional<QPointF> CornerEditLabel::_orig_to_disp(const QPointF& p) const {
    if (!_pixmap) return std::nullopt;
    return p;
}

std::optional<QPointF> CornerEditLabel::_disp_to_orig(double x, double y) const {
    if (!_pixmap) return std::nullopt;
    return QPointF(std::max(0.0, std::min(x, static_cast<double>(_orig_w))),
                   std::max(0.0, std::min(y, static_cast<double>(_orig_h))));
}

// Compares squared distances, starting from 16 * 16 = 256. A press 10 px across and 12 px down
// from a corner gives 244 and hits; one exactly 16 px away gives 256 and misses. The bound shrinks
// with each hit, so the closest corner wins, and the lower index on a tie.
int CornerEditLabel::_nearest(double x, double y) const {
    if (!has_corners()) return -1;
    int best = -1;
    double bound = static_cast<double>(HIT_R) * HIT_R;
    for (int i = 0; i < _corners->size(); ++i) {
        const auto c = _orig_to_disp((*_corners)[i]);
        if (!c) continue;
        const double dd = (c->x() - x) * (c->x() - x) + (c->y() - y) * (c->y() - y);
        if (dd < bound) {
            best = i;
            bound = dd;
        }
    }
    return best;
}

void CornerEditLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    const auto rect = _display_rect();
    if (!_pixmap || !rect) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(rect->x0, rect->y0, rect->width, rect->height), *_pixmap,
                       QRectF(_pixmap->rect()));
    if (!has_corners()) return;

    const QColor outline = _editing ? kEditingColor : kViewingColor;
    QColor fill = outline;
    fill.setAlpha(kFillAlpha);
    const CornerList& pts = *_corners;

    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(QPolygonF(pts));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline, kEdgePenWidthPx, Qt::SolidLine));
    const int n = pts.size();
    for (int i = 0; i < n; ++i) {
        const QPointF& a = pts[i];
        // The remainder closes the outline: with four corners, the last edge joins index 3 to
        // index 0.
        const QPointF& b = pts[(i + 1) % n];
        painter.drawLine(static_cast<int>(a.x()), static_cast<int>(a.y()), static_cast<int>(b.x()),
                         static_cast<int>(b.y()));
    }

    for (int i = 0; i < n; ++i) {
        const QPointF& p = pts[i];
        painter.setBrush(outline);
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        painter.drawEllipse(p, DOT_R, DOT_R);
        painter.setBrush(QColor(255, 255, 255));
        painter.setPen(Qt::NoPen);
        // A white disc of radius 4 inside the coloured one of radius 7 leaves a ring.
        painter.drawEllipse(p, DOT_R - 3, DOT_R - 3);
        painter.setPen(QPen(outline, 1));
        painter.drawText(QPoint(static_cast<int>(p.x()) + kLabelOffsetPx,
                                static_cast<int>(p.y()) - kLabelOffsetPx),
                         QString::number(i + 1));
    }
}

void CornerEditLabel::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !has_corners() || !_editing) return;
    const QPointF pos = event->position();
    _drag_idx = _nearest(pos.x(), pos.y());
    if (_drag_idx >= 0) setCursor(Qt::ClosedHandCursor);
}

void CornerEditLabel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // The host may have set a shorter corner list during the drag, so the index is checked again.
    if (_drag_idx < 0 || !has_corners() || _drag_idx >= _corners->size()) return;
    const QPointF pos = event->position();
    if (const auto p = _disp_to_orig(pos.x(), pos.y())) {
        (*_corners)[_drag_idx] = *p;
        update();
    }
}

void CornerEditLabel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The index is cleared before the signal goes out, so a slot that calls back into the label
    // finds no drag active. A press on a corner without any move is reported too.
    const int idx = _drag_idx;
    _drag_idx = -1;
    setCursor(_editing ? Qt::CrossCursor : Qt::ArrowCursor);
    if (idx >= 0) emit corner_dragged(idx);
}

void CornerEditLabel::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!_pixmap) return;
    // Touchpads send zero-delta events at the start and end of a scroll: not a step.
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    // Only the sign counts: deltas of 120 and 240 both give one step.
    emit zoom_changed(delta > 0 ? kZoomInFactor : kZoomOutFactor);
}
