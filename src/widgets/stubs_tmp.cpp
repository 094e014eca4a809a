// Temporary bodies so the public classes link; replaced piece by piece.
#include "widgets/corner_edit_label.h"
#include "widgets/detection_workers.h"
#include "widgets/drop_zone.h"
#include "widgets/image_viewer.h"
#include "widgets/photo_decode.h"
#include "widgets/process_workers.h"
#include "widgets/result_preview.h"

// Copies the texts and calls into the members and registers no metatypes.
PairProcessWorker::PairProcessWorker(PairRunSteps steps)
    : calls(steps.calls), first_text_(steps.first_text), second_text_(steps.second_text),
      compose_text_(steps.compose_text) {}
// Returns without calling the pipeline or emitting, so neither progress, finished nor error
// follows.
void PairProcessWorker::run_pair(const QByteArray&, const OptionalCorners&, const QByteArray&,
                                 const OptionalCorners&) {}
// The inputs can be read back from the public members. The empty steps leave both functions in
// calls empty, and invoking an empty std::function throws std::bad_function_call.
ProcessWorker::ProcessWorker(QByteArray a, QByteArray b, OptionalCorners c, OptionalCorners d)
    : PairProcessWorker({}), front_bytes(a), back_bytes(b), front_corners(c), back_corners(d) {}
// The thread ends as soon as it starts: QThread::finished is still emitted, the worker's own
// finished signal is not.
void ProcessWorker::run() {}
HouseholdProcessWorker::HouseholdProcessWorker(QByteArray a, QByteArray b, OptionalCorners c,
                                               OptionalCorners d)
    : PairProcessWorker({}), head_bytes(a), self_bytes(b), head_corners(c), self_corners(d) {}
void HouseholdProcessWorker::run() {}

DetectWorker::DetectWorker(QByteArray b, QString t) : file_bytes(b), card_type(t) {}
void DetectWorker::run() {}
void ModelPreloadWorker::run() {}
// Ignores both arguments and gives a value-initialised result.
DetectionResult detect_photo_corners(const QByteArray&, const QString&) { return {}; }

// A null pixmap, for which isNull() is true, whatever the path.
QPixmap load_photo_pixmap(const QString&) { return {}; }
QPixmap photo_pixmap_from_bytes(const QByteArray&) { return {}; }

CornerEditLabel::CornerEditLabel(QWidget* parent) : QLabel(parent) {}
void CornerEditLabel::set_image(const QPixmap&) {}
void CornerEditLabel::set_corners(const OptionalCorners&) {}
void CornerEditLabel::set_editing(bool) {}
// Gives no corners even after set_corners, which drops its argument; callers must test the
// optional before using it.
OptionalCorners CornerEditLabel::get_corners() const { return {}; }
void CornerEditLabel::clear_all() {}
// This and the two coordinate conversions return an empty optional, so no point maps in either
// direction.
std::optional<CornerEditLabel::DisplayRect> CornerEditLabel::_display_rect() const { return {}; }
std::optional<QPointF> CornerEditLabel::_orig_to_disp(const QPointF&) const { return {}; }
std::optional<QPointF> CornerEditLabel::_disp_to_orig(double, double) const { return {}; }
// Minus one can never be an index into the corner list, so it reads as no corner found.
int CornerEditLabel::_nearest(double, double) const { return -1; }
// Forwarded so that the label still paints its own frame, text or pixmap.
void CornerEditLabel::paintEvent(QPaintEvent* e) { QLabel::paintEvent(e); }
// Mouse events arrive accepted, and an empty override neither ignores them nor calls the base
// class, so they stop here instead of passing to the parent widget.
void CornerEditLabel::mousePressEvent(QMouseEvent*) {}
void CornerEditLabel::mouseMoveEvent(QMouseEvent*) {}
void CornerEditLabel::mouseReleaseEvent(QMouseEvent*) {}
void CornerEditLabel::wheelEvent(QWheelEvent*) {}

// Keeps the first and third arguments; the second is unnamed and dropped.
DropZone::DropZone(const QString& s, const QString&, const QString& t) : side(s), card_type(t) {}
OptionalCorners DropZone::get_user_corners() const { return {}; }
void DropZone::clear() {}
void DropZone::load_image(const QString&) {}
void DropZone::mousePressEvent(QMouseEvent*) {}
void DropZone::resizeEvent(QResizeEvent* e) { QFrame::resizeEvent(e); }
// A drag-enter event counts as refused until a handler accepts it, so no drop is offered to this
// widget.
void DropZone::dragEnterEvent(QDragEnterEvent*) {}
void DropZone::dragLeaveEvent(QDragLeaveEvent*) {}
void DropZone::dropEvent(QDropEvent*) {}

// Only stores the text; nothing here displays it.
ImagePreview::ImagePreview(const QString& p) : _placeholder(p) {}
// Leaves _pixmap empty, so has_result() stays false.
void ImagePreview::set_image(const cv::Mat&) {}
void ImagePreview::clear_preview() {}
void ImagePreview::resizeEvent(QResizeEvent* e) { QLabel::resizeEvent(e); }
void ImagePreview::mouseDoubleClickEvent(QMouseEvent*) {}
void ImagePreview::_show_placeholder() {}
void ImagePreview::_update_display() {}

ImageViewer::ImageViewer(const QPixmap& p, const QString&, QWidget* parent)
    : QDialog(parent), _original_pixmap(p) {}
// The scale keeps its initial 1.0, since neither this nor wheelEvent changes it.
void ImageViewer::_update_scale() {}
void ImageViewer::wheelEvent(QWheelEvent*) {}
void ImageViewer::mouseDoubleClickEvent(QMouseEvent*) {}
// Forwarded, so Escape still closes through QDialog's own handling.
void ImageViewer::keyPressEvent(QKeyEvent* e) { QDialog::keyPressEvent(e); }
void ImageViewer::mousePressEvent(QMouseEvent*) {}
void ImageViewer::mouseMoveEvent(QMouseEvent*) {}
void ImageViewer::mouseReleaseEvent(QMouseEvent*) {}
