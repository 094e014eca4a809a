/*
 * Runs the photo slot: it reads a picked or dropped file, has a DetectWorker decode it and find
 * its corners, and shows both in a scrollable corner editor. load_image and _rotate_image both go
 * through _start_worker, whose callbacks lead to _show_photo and then _on_detected. Each worker
 * carries a generation number, and its results count only while that number is the awaited one.
 * The editor holds corners in display pixels: _scale converts them to photo pixels and _snap_scale
 * from there to the grey copy. Code that changes _scale must therefore move or drop the corners
 * with it.
 */
#include "widgets/drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "pipeline/image_processor.h"
#include "widgets/corner_edit_label.h"
#include "widgets/corner_snap.h"
#include "widgets/detection_workers.h"
#include "widgets/photo_decode.h"

namespace {

constexpr int kMinWidthPx = 280;
constexpr int kMinHeightPx = 390;
constexpr int kMaxHeightPx = 730;
constexpr int kMarginPx = 16;
constexpr int kButtonRowSpacingPx = 10;
constexpr int kButtonWidthPx = 86;
constexpr int kButtonHeightPx = 30;
// The zoom limits apply to the multiplier on fit_scale's result, not to the final display scale,
// which _rescale_display bounds separately.
constexpr double kMinZoomMult = 0.25;
constexpr double kMaxZoomMult = 4.0;
constexpr double kMinDisplayScale = 0.05;
constexpr double kDefaultBoxLow = 0.1;
constexpr double kDefaultBoxHigh = 0.9;

const char* const kIdleStyle =
    "DropZone { border: 3px dashed #d0d5dd; border-radius: 16px; background-color: #fafbfc; }"
    "DropZone:hover { border-color: #667eea; background-color: #f0f1ff; }";
const char* const kHasImageStyle =
    "DropZone { border: 2px solid #10b981; border-radius: 16px; background-color: #f0fdf4; }";
const char* const kDragStyle =
    "DropZone { border: 3px solid #667eea; border-radius: 16px; background-color: #f0f1ff; }";

// Every format the pipeline's decoder reads; phones write the first few.
const char* const kFileFilter =
    "图片文件 (*.jpg *.jpeg *.jpe *.png *.bmp *.dib *.tif *.tiff *.webp *.jp2 *.j2k *.j2c *.jpc "
    "*.pbm *.pgm *.ppm *.pnm *.pfm *.sr *.ras *.hdr *.pic);;所有文件 (*.*)";

QString button_style(const char* background, const char* hover) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border-radius: 6px; "
               "border: none; }"
               "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1String(background), QLatin1String(hover));
}

QPushButton* make_button(const QString& text, const char* background, const char* hover) {
    auto* button = new QPushButton(text);
    button->setFont(QFont("Microsoft YaHei", 9));
    button->setFixedSize(kButtonWidthPx, kButtonHeightPx);
    button->setStyleSheet(button_style(background, hover));
    button->hide();
    return button;
}

QLabel* make_label(const QString& text, const QFont& font, const char* style) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    if (style) label->setStyleSheet(style);
    return label;
}

}  // namespace

DropZone::DropZone(const QString& side, const QString& title, const QString& card_type)
    : QFrame(nullptr), side(side), card_type(card_type) {
    // Worker signals cross threads through queued connections, which copy their arguments by way
    // of Qt's metatype system, so the types are registered first.
    register_widget_metatypes();
    choose_file = [](QWidget* parent, const QString& caption, const QString& dir,
                     const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    show_warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };

    setAcceptDrops(true);
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _apply_style(QStringLiteral("idle"));

    _layout = new QVBoxLayout(this);
    _layout->setAlignment(Qt::AlignCenter);
    _layout->setContentsMargins(kMarginPx, kMarginPx, kMarginPx, kMarginPx);

    icon_label = make_label(QStringLiteral("📷"), QFont("Segoe UI", 36), nullptr);
    QFont title_font("Microsoft YaHei", 12);
    title_font.setBold(true);
    title_label = make_label(title, title_font, "color: #374151;");
    hint_label = make_label(QStringLiteral("点击选择 或 拖拽图片到此处"),
                            QFont("Microsoft YaHei", 8), "color: #9ca3af;");

    image_label = new CornerEditLabel();
    image_label->setAlignment(Qt::AlignCenter);
    connect(image_label, &CornerEditLabel::corner_dragged, this, &DropZone::_on_corner_dragged);
    connect(image_label, &CornerEditLabel::zoom_changed, this, &DropZone::_on_zoom);

    image_scroll = new QScrollArea();
    image_scroll->setWidget(image_label);
    image_scroll->setWidgetResizable(false);
    image_scroll->setAlignment(Qt::AlignCenter);
    image_scroll->setFrameShape(QFrame::StyledPanel);
    image_scroll->hide();

    adjust_btn = make_button(QStringLiteral("✋ 微调"), "#f59e0b", "#d97706");
    connect(adjust_btn, &QPushButton::clicked, this, [this] { _set_editing_ui(true); });
    done_btn = make_button(QStringLiteral("✓ 完成"), "#10b981", "#059669");
    connect(done_btn, &QPushButton::clicked, this, [this] { _set_editing_ui(false); });
    rotate_btn = make_button(QStringLiteral("↻  旋转"), "#667eea", "#5a6fd6");
    connect(rotate_btn, &QPushButton::clicked, this, &DropZone::_rotate_image);

    auto* button_row = new QHBoxLayout();
    button_row->setAlignment(Qt::AlignCenter);
    button_row->setSpacing(kButtonRowSpacingPx);
    button_row->addWidget(adjust_btn);
    button_row->addWidget(rotate_btn);
    button_row->addWidget(done_btn);

    // The layout owns both spacers; the kept pointers serve to switch them between expanding,
    // which centres the prompt, and fixed at zero, which leaves the height to the photo.
    _top_spacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    _bottom_spacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    _layout->addItem(_top_spacer);
    _layout->addWidget(icon_label);
    _layout->addWidget(title_label);
    _layout->addWidget(hint_label);
    _layout->addWidget(image_scroll);
    _layout->addItem(_bottom_spacer);
    _layout->addLayout(button_row);
}

void DropZone::_apply_style(const QString& state) {
    // Any state but has_image gives the idle look; the drag look is set directly in
    // dragEnterEvent.
    setStyleSheet(state == QLatin1String("has_image") ? kHasImageStyle : kIdleStyle);
}

void DropZone::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) _open_file_dialog();
}

void DropZone::_open_file_dialog() {
    const QString word = side == SIDE_FRONT ? QStringLiteral("正面") : QStringLiteral("反面");
    const QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString path = choose_file(this, QStringLiteral("选择身份证") + word + QStringLiteral("图片"),
                                     start, QString::fromUtf8(kFileFilter));
    if (!path.isEmpty()) load_image(path);
}

void DropZone::_show_photo_layout() {
    icon_label->hide();
    title_label->hide();
    hint_label->hide();
    image_scroll->show();
    rotate_btn->show();
    // Adjusting waits for corners: _on_detected brings the buttons back through _set_editing_ui.
    adjust_btn->hide();
    done_btn->hide();
    _top_spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _bottom_spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _layout->invalidate();
}

void DropZone::load_image(const QString& path) {
    QByteArray data;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            show_warning(this, QStringLiteral("错误"),
                         QStringLiteral("无法加载图片：") + file.errorString());
            return;
        }
        // readAll returns whatever it got even when reading breaks off, so the error state is
        // checked to keep a truncated photo out.
        data = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            show_warning(this, QStringLiteral("错误"),
                         QStringLiteral("无法加载图片：") + file.errorString());
            return;
        }
    } catch (const std::exception& e) {
        show_warning(this, QStringLiteral("错误"),
                     QStringLiteral("无法加载图片：") + QString::fromUtf8(e.what()));
        return;
    }
    // The slot changes only once the worker has decoded the photo; until then it shows the
    // photo it held.
    _start_worker(data, path, false);
}

void DropZone::_start_worker(const QByteArray& bytes, const QString& path, bool turn) {
    // It has no parent, because destroying the slot would otherwise destroy a thread that may
    // still run, which Qt treats as fatal. The qualified QThread::finished below is the thread's
    // own end; DetectWorker::finished is emitted earlier, from inside run.
    auto* worker = new DetectWorker(bytes, card_type, turn);
    // The worker deletes itself once its thread has ended, never while it runs.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Counting starts at 1, so 0 in the two awaited numbers matches no worker. A worker already
    // running is not stopped; the new number makes its picture unwanted, while corners for the
    // photo still on show are accepted until the new picture arrives.
    const quint64 generation = ++_generation;
    _photo_generation = generation;
    // Each result is applied only while its generation is the awaited one: a superseded
    // worker's results, even those already queued, are dropped.
    connect(worker, &DetectWorker::decoded, this,
            [this, generation, path, turn](const PhotoPicture& picture) {
                // With photo 1 on show and photo 2 loading, _detect_generation is 1 and
                // _photo_generation 2; when photo 2 is decoded they become 2 and 0, and late
                // corners of photo 1 are dropped.
                if (generation != _photo_generation) return;
                _photo_generation = 0;
                _detect_generation = generation;
                _show_photo(picture, path, turn);
            });
    connect(worker, &DetectWorker::refused, this, [this, generation](const QString& message) {
        if (generation != _photo_generation) return;
        // _detect_generation is left alone: the finished that follows from this worker is ignored,
        // and corners still due for the photo on show are accepted.
        _photo_generation = 0;
        rotate_btn->setEnabled(true);
        show_warning(this, QStringLiteral("错误"), message);
    });
    connect(worker, &DetectWorker::finished, this,
            [this, generation](const OptionalCorners& corners, const OptionalGrayPack& gray_pack) {
                if (generation != _detect_generation) return;
                _on_detected(corners, gray_pack);
            });
    _detect_worker = worker;
    // Started last, once every connection is in place, so that no result can be missed.
    worker->start();
}

void DropZone::_show_photo(const PhotoPicture& picture, const QString& path, bool turned) {
    try {
        // Bytes, size, picture and display change together; corners wait for the detection.
        file_bytes = picture.file_bytes;
        _orig_size = picture.size;
        _picture = picture.picture;
        _zoom_mult = 1.0;
        _scale = picture.display_scale;
        image_label->set_prev_scale(_scale);
        image_label->set_image(QPixmap::fromImage(picture.display));
        // The previous photo's corners do not fit this one, and get_user_corners reports none
        // until detection has answered.
        image_label->set_corners(std::nullopt);
    } catch (const std::exception&) {
        // Only allocation can fail here; the slot keeps what it could take.
    }
    // Outside the try block, so a turn that ran out of memory still gives the button back.
    rotate_btn->setEnabled(true);
    // A turn keeps the buttons, the look and the window's status as they are.
    if (turned) return;
    _show_photo_layout();
    _apply_style(QStringLiteral("has_image"));
    emit file_selected(*file_bytes, path);
}

void DropZone::resizeEvent(QResizeEvent* event) {
    // setFixedHeight below can resize the slot again at once; this flag passes that nested event
    // straight to the base class instead of computing the height anew.
    if (_adjusting) {
        QFrame::resizeEvent(event);
        return;
    }
    _adjusting = true;
    int height = static_cast<int>(event->size().width() / CARD_RATIO);
    if (height < kMinHeightPx) {
        height = kMinHeightPx;
    } else if (height > kMaxHeightPx) {
        height = kMaxHeightPx;
    }
    setFixedHeight(height);
    _adjusting = false;
    QFrame::resizeEvent(event);
    // The layout took this event's size, which the fixed height may just have replaced: lay
    // the content out again for the size the slot really has.
    if (height != event->size().height()) _layout->invalidate();
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setStyleSheet(kDragStyle);
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    _apply_style(file_bytes && !file_bytes->isEmpty() ? QStringLiteral("has_image")
                                                      : QStringLiteral("idle"));
}

void DropZone::dropEvent(QDropEvent* event) {
    // Not accepted: the drag source is told that nothing was done with its data.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    // Of several dropped files the first is taken; toLocalFile is empty for a URL that is not a
    // local file, and folders fail the isFile test.
    const QString path = urls.first().toLocalFile();
    if (!path.isEmpty() && QFileInfo(path).isFile()) load_image(path);
}

void DropZone::_rotate_image() {
    // Not while a photo is on its way: a turn starts from the photo shown once it is there.
    if (!file_bytes || _photo_generation != 0) return;
    // Enabled again by _show_photo, by a refusal or by clear, whichever comes first.
    rotate_btn->setEnabled(false);
    _start_worker(*file_bytes, QString(), true);
}

void DropZone::_on_detected(const OptionalCorners& corners, const OptionalGrayPack& gray_pack) {
    try {
        if (gray_pack) {
            _gray = gray_pack->gray;
            _snap_scale = gray_pack->scale;
        } else {
            _gray.reset();
            _snap_scale = 1.0;
        }
        // Read now rather than when the photo was shown, because the user may have zoomed while
        // detection ran.
        const double s = _scale;
        OptionalCorners shown;
        if (corners) {
            CornerList scaled;
            for (const QPointF& p : *corners) scaled.append(QPointF(p.x() * s, p.y() * s));
            shown = scaled;
        } else if (_orig_size) {
            // Without detected corners, offer a box that leaves a tenth of the photo free on each
            // side. A 1000 x 600 photo at scale 0.5 gets display corners from (50, 30) to (450,
            // 270).
            const double w = _orig_size->width();
            const double h = _orig_size->height();
            shown = CornerList{QPointF(w * kDefaultBoxLow * s, h * kDefaultBoxLow * s),
                               QPointF(w * kDefaultBoxHigh * s, h * kDefaultBoxLow * s),
                               QPointF(w * kDefaultBoxHigh * s, h * kDefaultBoxHigh * s),
                               QPointF(w * kDefaultBoxLow * s, h * kDefaultBoxHigh * s)};
        }
        image_label->set_corners(shown);
        _set_editing_ui(false);
        // Put off to the event loop, so that pending layout and scroll bar updates can go first.
        QTimer::singleShot(0, this, &DropZone::_center_on_corners);
    } catch (const std::exception&) {
        // Only allocation can fail here; the slot keeps the photo without corners, and
        // processing then detects them itself.
    }
}

void DropZone::_on_zoom(double factor) {
    if (!_picture) return;
    // The multiplier is stored clamped, so extra wheel steps at the limit do not pile up: 3.5
    // times 1.25 becomes 4.0, not 4.375.
    _zoom_mult = std::max(kMinZoomMult, std::min(kMaxZoomMult, _zoom_mult * factor));
    try {
        _rescale_display();
    } catch (const std::exception&) {
        // Only allocation can fail here; the display stays at its last size until the next step.
    }
}

void DropZone::_rescale_display() {
    if (!_picture || !_orig_size) return;
    const double base = fit_scale(*_orig_size);
    // With a fit scale of 0.3, a multiplier of 4 gives 1.2, which is cut to 1.0, so the display
    // does not exceed the photo's own pixels.
    const double new_scale = std::max(kMinDisplayScale, std::min(1.0, base * _zoom_mult));
    // Made from _picture each time, not from the pixmap on show, so repeated zooming does not add
    // up resampling losses.
    const QPixmap display =
        QPixmap::fromImage(display_picture(*_picture, *_orig_size, new_scale));

    const OptionalCorners old = image_label->get_corners();
    _scale = new_scale;
    image_label->set_image(display);
    if (old) {
        // A missing or zero previous scale falls back to the new one, which leaves the corners in
        // place and avoids dividing by zero.
        if (!image_label->prev_scale()) image_label->set_prev_scale(new_scale);
        double ps = *image_label->prev_scale();
        if (ps == 0) ps = new_scale;
        // Dividing by the old scale gives photo pixels: x = 100 at 0.2 is 500 in the photo and 150
        // at 0.3.
        CornerList moved;
        for (const QPointF& p : *old)
            moved.append(QPointF(p.x() / ps * new_scale, p.y() / ps * new_scale));
        image_label->set_corners(moved);
    }
    image_label->set_prev_scale(new_scale);
    QTimer::singleShot(0, this, &DropZone::_center_on_corners);
}

void DropZone::_center_on_corners() {
    const OptionalCorners cur = image_label->get_corners();
    if (!cur || cur->isEmpty()) return;
    double cx = 0, cy = 0;
    for (const QPointF& p : *cur) {
        cx += p.x();
        cy += p.y();
    }
    cx /= 4.0;
    cy /= 4.0;
    QScrollBar* h = image_scroll->horizontalScrollBar();
    QScrollBar* v = image_scroll->verticalScrollBar();
    // Half a page less puts the centre in the middle: centre 900 with a page of 400 scrolls to
    // 700. The scroll bar itself clamps values outside its range.
    h->setValue(static_cast<int>(cx - h->pageStep() / 2.0));
    v->setValue(static_cast<int>(cy - v->pageStep() / 2.0));
}

void DropZone::_set_editing_ui(bool on) {
    image_label->set_editing(on);
    // Rotating is hidden during editing, so the button cannot start a turn in the middle of an
    // adjustment.
    adjust_btn->setVisible(!on);
    rotate_btn->setVisible(!on);
    done_btn->setVisible(on);
}

void DropZone::_on_corner_dragged(int idx) {
    if (!_gray || idx < 0) return;
    const OptionalCorners cur = image_label->get_corners();
    if (!cur || cur->size() != 4) return;
    // From display to grey copy pixels in one step: with _scale 0.2 and _snap_scale 0.4 the ratio
    // is 2, so x = 150 is probed at 300.
    const double ratio = _snap_scale / _scale;
    tessavo::pipeline::CornersD cur_snap;
    for (int i = 0; i < 4; ++i) cur_snap[i] = {(*cur)[i].x() * ratio, (*cur)[i].y() * ratio};
    try {
        const auto snapped = tessavo::widgets::snap_corners_for_dragged(*_gray, cur_snap, idx);
        if (!snapped) return;
        CornerList back;
        for (const auto& p : *snapped) back.append(QPointF(p.x / ratio, p.y / ratio));
        // The snapped list starts one place later in the cycle, so the corner just dragged now
        // sits at (idx + 3) % 4 in the editor.
        image_label->set_corners(back);
    } catch (const std::exception&) {
        // As when no edge is found: the corner stays where the user dropped it.
    }
}

OptionalCorners DropZone::get_user_corners() const {
    if (!file_bytes) return std::nullopt;
    const OptionalCorners cur = image_label->get_corners();
    if (!cur || cur->isEmpty()) return std::nullopt;
    CornerList out;
    // Dividing by the current scale removes the zoom: x = 300 at 0.25 is 1200 in the photo.
    for (const QPointF& p : *cur) out.append(QPointF(p.x() / _scale, p.y() / _scale));
    return out;
}

void DropZone::clear() {
    file_bytes.reset();
    _orig_size.reset();
    // A running worker carries on, but 0 matches no generation, so its results are dropped.
    // _generation itself keeps counting, which prevents a later worker from reusing an old number.
    _photo_generation = 0;
    _detect_generation = 0;
    image_label->clear_all();
    image_scroll->hide();
    rotate_btn->hide();
    adjust_btn->hide();
    done_btn->hide();
    _gray.reset();
    _scale = 1.0;
    _snap_scale = 1.0;
    _zoom_mult = 1.0;
    _picture.reset();
    // A turn under way had disabled the button, and its callbacks will no longer reach the lines
    // that enable it.
    rotate_btn->setEnabled(true);
    _top_spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    _bottom_spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    _layout->invalidate();
    icon_label->show();
    title_label->show();
    hint_label->show();
    _apply_style(QStringLiteral("idle"));
    // Emitted last, so that receivers find the slot already empty.
    emit cleared();
}
