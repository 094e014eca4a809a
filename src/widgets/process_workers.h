#pragma once

// Processing runs on a thread of their own: two photos to two corrected images and the A4 page
// that holds both. Results and failures leave only through the signals.

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"
#include "widgets/widget_types.h"

// The pipeline calls of a run; they default to the real pipeline and tests may replace them.
struct PipelineCalls {
    std::function<tessavo::pipeline::ProcessedImage(
        const tessavo::pipeline::Bytes&, const std::optional<tessavo::pipeline::Corners>&)>
        correct;
    std::function<cv::Mat(const cv::Mat&, const cv::Mat&)> compose;
};

// What tells the two kinds of run apart: their step texts and their pipeline calls.
struct PairRunSteps {
    QString first_text;
    QString second_text;
    QString compose_text;
    PipelineCalls calls;
};

// The shared run of both processing workers. Not used directly by the window.
class PairProcessWorker : public QThread {
    Q_OBJECT
public:
    // The pipeline calls of this run; set before start() to replace the real pipeline.
    PipelineCalls calls;

signals:
    void progress(const QString& text);
    // The worker's own result signal (the thread's own notification is &QThread::finished).
    void finished(const cv::Mat& first, const cv::Mat& second, const cv::Mat& a4_page);
    void error(const QString& message);

protected:
    explicit PairProcessWorker(PairRunSteps steps);
    // Corrects both photos, composes the page and emits finished, or emits error once.
    void run_pair(const QByteArray& first_bytes, const OptionalCorners& first_corners,
                  const QByteArray& second_bytes, const OptionalCorners& second_corners);

private:
    QString first_text_;
    QString second_text_;
    QString compose_text_;
};

// The two sides of an ID card: finished carries (front, back, A4 page), 1011 x 638 each side.
class ProcessWorker : public PairProcessWorker {
    Q_OBJECT
public:
    ProcessWorker(QByteArray front_bytes, QByteArray back_bytes, OptionalCorners front_corners,
                  OptionalCorners back_corners);

    const QByteArray front_bytes;
    const QByteArray back_bytes;
    const OptionalCorners front_corners;
    const OptionalCorners back_corners;

protected:
    void run() override;
};

// The two household-register pages: finished carries (head page, own page, A4 page), 1689 x 1240
// each page.
class HouseholdProcessWorker : public PairProcessWorker {
    Q_OBJECT
public:
    HouseholdProcessWorker(QByteArray head_bytes, QByteArray self_bytes,
                           OptionalCorners head_corners, OptionalCorners self_corners);

    const QByteArray head_bytes;
    const QByteArray self_bytes;
    const OptionalCorners head_corners;
    const OptionalCorners self_corners;

protected:
    void run() override;
};
