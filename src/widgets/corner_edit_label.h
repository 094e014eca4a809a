#pragma once

// Shows a photo's display copy 1:1 with the document's quadrilateral and four numbered handles;
// in editing mode a handle can be dragged with the left button. Corners are held in pixels of
// the pixmap last given; the host converts them to and from photo pixels.

#include <optional>

#include <QLabel>
#include <QPixmap>

#include "widgets/widget_types.h"

class CornerEditLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int DOT_R = 7;   // handle radius, px
    static constexpr int HIT_R = 16;  // a press grabs a corner strictly closer than this, px

    explicit CornerEditLabel(QWidget* parent = nullptr);

    // Takes the pixmap and fixes the widget's size to it; corners are left as they are.
    void set_image(const QPixmap& pixmap);
    // Copies the corners (none or an empty list clears them), each clamped into the pixmap when
    // one is held, far edges included.
    void set_corners(const OptionalCorners& corners);
    void set_editing(bool on);
    // A copy of the corners, or none when there are none.
    OptionalCorners get_corners() const;
    // Back to the empty state; the host's prev_scale is kept.
    void clear_all();

    // The display scale the host last handed a pixmap at; the editor never uses it.
    std::optional<double> prev_scale() const { return _prev_scale; }
    void set_prev_scale(std::optional<double> scale) { _prev_scale = scale; }

    bool editing() const { return _editing; }
    bool has_pixmap() const { return _pixmap.has_value(); }

    // x0, y0, width, height, scale of the drawn pixmap, or none without a pixmap.
    struct DisplayRect {
        double x0, y0, width, height, scale;
    };
    std::optional<DisplayRect> _display_rect() const;
    std::optional<QPointF> _orig_to_disp(const QPointF& p) const;
    // The point clamped into the pixmap, far edges included; none without a pixmap.
    std::optional<QPointF> _disp_to_orig(double x, double y) const;
    // Index of the corner to grab for a press at (x, y), or -1.
    int _nearest(double x, double y) const;

signals:
    void corner_dragged(int index);
    void zoom_changed(double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool has_corners() const { return _corners.has_value() && !_corners->isEmpty(); }

    std::optional<QPixmap> _pixmap;
    int _orig_w = 0;
    int _orig_h = 0;
    OptionalCorners _corners;
    int _drag_idx = -1;
    bool _editing = false;
    std::optional<double> _prev_scale;

    friend class CornerEditLabelTest;
};
