#pragma once

// A dialog that shows one picture large on a dark background: wheel zoom, left-drag panning,
// closed by a double click or Escape. A zoomed picture is painted through the painter's scale,
// the visible part only, so zooming in makes no enlarged copy of it.

#include <QDialog>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>

class QScrollArea;
class ViewerCanvas;

// The scale a picture opens at: at most 85 % of the free screen area each way, never enlarged.
double viewer_fit_scale(const QSize& picture, const QSize& available);
// The dialog's size around a picture shown at shown_w x shown_h (at most 92 % of the free area).
QSize viewer_dialog_size(int shown_w, int shown_h, const QSize& available);

class ImageViewer : public QDialog {
    Q_OBJECT
public:
    explicit ImageViewer(const QPixmap& pixmap, const QString& title = QStringLiteral("图片查看"),
                         QWidget* parent = nullptr);

    double scale() const { return _scale; }

    // Shows the picture at the current scale and resizes the dialog around it.
    void _update_scale();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Left-button drag pans the picture.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double _scale = 1.0;
    QScrollArea* _scroll = nullptr;
    ViewerCanvas* _canvas = nullptr;
    bool _panning = false;
    QPointF _pan_last;

    friend class ImageViewerTest;
};
