/*
 * Runs the correction of two photos and the composing of their page on a worker thread. Each
 * worker stores its inputs at construction, and start() leads through run() to the shared
 * run_pair, which calls the pipeline through the replaceable calls member. The two kinds of worker
 * differ in their texts and pipeline functions, not in the sequence. Replacing calls has to happen
 * before start(), since the thread reads it without a lock.
 */
#include "widgets/process_workers.h"

#include <exception>
#include <stdexcept>

namespace tp = tessavo::pipeline;

namespace {

// A present, non-empty list becomes the pipeline's corners; absent or empty lets the pipeline
// detect them itself.
std::optional<tp::Corners> to_pipeline_corners(const OptionalCorners& corners) {
    if (!corners || corners->isEmpty()) return std::nullopt;
    // Thrown inside run_pair's try block, so a wrong count reaches the window as an error signal
    // and the run stops there.
    if (corners->size() != 4) throw std::invalid_argument("角点数量必须为 4 个");
    tp::Corners out;
    // Order is kept: corner i of the list becomes corner i of the pipeline, with coordinates
    // narrowed from double to float.
    for (int i = 0; i < 4; ++i) {
        out[i] = cv::Point2f(static_cast<float>((*corners)[i].x()),
                             static_cast<float>((*corners)[i].y()));
    }
    return out;
}

tp::Bytes to_bytes(const QByteArray& data) { return tp::Bytes(data.begin(), data.end()); }

PipelineCalls card_calls() {
    return {[](const tp::Bytes& b, const std::optional<tp::Corners>& c) {
                return tp::process_card_image(b, c);
            },
            [](const cv::Mat& a, const cv::Mat& b) { return tp::create_a4_output(a, b); }};
}

PipelineCalls household_calls() {
    return {[](const tp::Bytes& b, const std::optional<tp::Corners>& c) {
                return tp::process_household_page(b, c);
            },
            [](const cv::Mat& a, const cv::Mat& b) { return tp::create_a4_household(a, b); }};
}

}  // namespace

// The thread has no parent object, so whoever creates a worker must also see to its deletion.
// Metatypes are registered here, before any run can emit, because queued signals need them to copy
// a cv::Mat.
PairProcessWorker::PairProcessWorker(PairRunSteps steps)
    : QThread(nullptr),
      calls(std::move(steps.calls)),
      first_text_(std::move(steps.first_text)),
      second_text_(std::move(steps.second_text)),
      compose_text_(std::move(steps.compose_text)) {
    register_widget_metatypes();
}

// The steps run strictly in turn, each announced before its work begins. An exception skips
// everything after it, so a failed correction emits neither the later texts nor finished.
void PairProcessWorker::run_pair(const QByteArray& first_bytes,
                                 const OptionalCorners& first_corners,
                                 const QByteArray& second_bytes,
                                 const OptionalCorners& second_corners) {
    try {
        emit progress(first_text_);
        // The cv::Mat holds its pixels by reference count, so they outlive the temporary result it
        // is taken from.
        const cv::Mat first = calls.correct(to_bytes(first_bytes), to_pipeline_corners(first_corners)).image;
        emit progress(second_text_);
        const cv::Mat second = calls.correct(to_bytes(second_bytes), to_pipeline_corners(second_corners)).image;
        emit progress(compose_text_);
        const cv::Mat page = calls.compose(first, second);
        emit finished(first, second, page);
    } catch (const std::exception& e) {
        // The message is read as UTF-8 because texts such as the corner count error are not ASCII.
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        // An exception that left run() would end the whole process, so other thrown types are
        // caught too and get a fixed text.
        emit error(QStringLiteral("未知错误"));
    }
}

// Parameters share the members' names; inside std::move the name means the parameter. The members
// are const, so what the thread reads cannot change after construction.
ProcessWorker::ProcessWorker(QByteArray front_bytes, QByteArray back_bytes,
                             OptionalCorners front_corners, OptionalCorners back_corners)
    : PairProcessWorker({QStringLiteral("正在检测并校正身份证正面..."),
                         QStringLiteral("正在检测并校正身份证反面..."),
                         QStringLiteral("正在生成 A4 排版..."), card_calls()}),
      front_bytes(std::move(front_bytes)),
      back_bytes(std::move(back_bytes)),
      front_corners(std::move(front_corners)),
      back_corners(std::move(back_corners)) {}

void ProcessWorker::run() { run_pair(front_bytes, front_corners, back_bytes, back_corners); }

HouseholdProcessWorker::HouseholdProcessWorker(QByteArray head_bytes, QByteArray self_bytes,
                                               OptionalCorners head_corners,
                                               OptionalCorners self_corners)
    : PairProcessWorker({QStringLiteral("正在检测并校正户口本户主页..."),
                         QStringLiteral("正在检测并校正户口本本人页..."),
                         QStringLiteral("正在生成 A4 排版..."), household_calls()}),
      head_bytes(std::move(head_bytes)),
      self_bytes(std::move(self_bytes)),
      head_corners(std::move(head_corners)),
      self_corners(std::move(self_corners)) {}

// The head page goes first, which fixes the argument order of finished.
void HouseholdProcessWorker::run() { run_pair(head_bytes, head_corners, self_bytes, self_corners); }
