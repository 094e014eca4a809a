#pragma once

// Corner detection of one photo on a worker thread, and the detector's warm-up after start-up.
// Both write their failures with tessavo::detector::_diag_log (inference/diag_log.h), the one
// writer of the diagnostic log.

#include <QByteArray>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include "widgets/widget_types.h"

// Longest side of the copy that detection and snapping work on.
constexpr int DETECT_MAX_SIDE_PX = 1600;

// Decodes `file_bytes` once (turned 90 degrees clockwise and re-encoded as JPEG first when
// `turn` is set), hands the photo's picture to the window, then detects on a copy whose longer
// side is at most 1600 px, snaps the corners to the grey edges and reports them in photo pixels
// with the grey copy and its scale.
class DetectWorker : public QThread {
    Q_OBJECT
public:
    explicit DetectWorker(QByteArray file_bytes, QString card_type = QStringLiteral("idcard"),
                          bool turn = false);

    const QByteArray file_bytes;
    const QString card_type;
    const bool turn;

signals:
    // The photo is decoded: its picture, before detection starts.
    void decoded(const PhotoPicture& picture);
    // The photo cannot be shown or processed: the user's message. No detection follows.
    void refused(const QString& message);
    // Once per run, last: (corners in photo pixels or none, grey pack or none). The thread's own
    // notification is &QThread::finished.
    void finished(const OptionalCorners& corners, const OptionalGrayPack& gray_pack);

protected:
    void run() override;
};

// Runs the detector once on a black 1600 x 1600 image so that its model is loaded early, and sets
// up the enhancement's colour conversions.
class ModelPreloadWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

protected:
    void run() override;
};

// The two halves of a DetectWorker's run, without the thread; also used by the benchmark.
struct PreparedPhoto {
    PhotoPicture picture;
    cv::Mat copy;  // the BGR detection copy, picture.scale times the photo's size
};
// Throws read_photo's errors for bytes it refuses, and any error of the reduction.
PreparedPhoto prepare_photo(const QByteArray& file_bytes, bool turn);

struct DetectionResult {
    OptionalCorners corners;
    OptionalGrayPack gray_pack;
};
DetectionResult detect_in_copy(const cv::Mat& copy, double scale, const QString& card_type);
