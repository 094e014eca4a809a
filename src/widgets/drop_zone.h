#pragma once

// The photo slot: a framed area that takes one photo by click or drop, shows it through its
// corner editor, turns it by 90 degrees, detects its corners on a worker thread, lets the user
// adjust them (snapped to the edges on release) and zooms with the wheel.

#include <functional>
#include <optional>

#include <QByteArray>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"
#include "widgets/widget_types.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class CornerEditLabel;
class DetectWorker;

class DropZone : public QFrame {
    Q_OBJECT
public:
    static inline const QString SIDE_FRONT = QStringLiteral("front");
    static inline const QString SIDE_BACK = QStringLiteral("back");
    static constexpr double CARD_RATIO = tessavo::pipeline::CARD_RATIO;

    DropZone(const QString& side, const QString& title,
             const QString& card_type = QStringLiteral("idcard"));

    // True exactly when the slot holds a photo.
    bool has_image() const { return file_bytes.has_value(); }
    // The corners in photo pixels, in the editor's order, or none (no photo, or its detection
    // has not reported yet).
    OptionalCorners get_user_corners() const;
    // Empties the slot and emits cleared; a running detection is cut off.
    void clear();
    // Reads the file whole and hands it to a detection worker, which decodes it once for the
    // display and for detection; the slot shows the photo when it is decoded. A file that cannot
    // be read, decoded or processed shows a warning and changes nothing.
    void load_image(const QString& path);

    const QString side;
    const QString card_type;
    // The photo bytes: the file as read, or after a rotation the turned photo as JPEG; none
    // means the slot is empty. Always bytes that decode.
    std::optional<QByteArray> file_bytes;

    // Seams for tests: the open-file dialog (parent, caption, start folder, filter -> path or
    // empty) and the warning box (parent, title, text).
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> choose_file;
    std::function<void(QWidget*, const QString&, const QString&)> show_warning;

signals:
    // A photo read from `path` is shown (not emitted for a turn).
    void file_selected(const QByteArray& data, const QString& path);
    void cleared();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _apply_style(const QString& state);
    void _open_file_dialog();
    void _rotate_image();
    void _start_worker(const QByteArray& bytes, const QString& path, bool turn);
    void _show_photo(const PhotoPicture& picture, const QString& path, bool turned);
    void _show_photo_layout();
    void _on_detected(const OptionalCorners& corners, const OptionalGrayPack& gray_pack);
    void _on_zoom(double factor);
    void _rescale_display();
    void _center_on_corners();
    void _set_editing_ui(bool on);
    void _on_corner_dragged(int idx);

    bool _adjusting = false;
    std::optional<QSize> _orig_size;
    QPointer<DetectWorker> _detect_worker;
    std::optional<cv::Mat> _gray;
    double _scale = 1.0;
    double _snap_scale = 1.0;
    // The photo at the detection copy's size: every display, up to the zoom's cap, is made
    // from it.
    std::optional<QImage> _picture;
    double _zoom_mult = 1.0;

    // Every worker gets the next generation. Its picture is taken only while its generation is
    // the awaited photo one, its corners only while it is the shown photo's one.
    quint64 _generation = 0;
    quint64 _photo_generation = 0;
    quint64 _detect_generation = 0;

    QVBoxLayout* _layout = nullptr;
    QLabel* icon_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* hint_label = nullptr;
    CornerEditLabel* image_label = nullptr;
    QScrollArea* image_scroll = nullptr;
    QPushButton* adjust_btn = nullptr;
    QPushButton* done_btn = nullptr;
    QPushButton* rotate_btn = nullptr;
    QSpacerItem* _top_spacer = nullptr;
    QSpacerItem* _bottom_spacer = nullptr;

    friend class DropZoneTest;
};
