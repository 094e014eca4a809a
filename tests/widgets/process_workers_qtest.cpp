/*
 * Runs the two-image workers on their own threads and checks which signals reach the calling
 * thread, in what order and with which images. Each test builds a worker, may replace its
 * correction or composition call before the start, and hands it to a shared helper that turns the
 * signals into a list of prefixed texts. Fake corrections cover order, error texts and the handing
 * on of corners; rendered photos then go through the real pipeline. A successful run reports a
 * progress text for each image and one for the composition, then its result, while a failure ends
 * the list with an error.
 */
#include <QtTest>

#include <QPointer>

#include <functional>
#include <stdexcept>

#include "pipeline/image_processor.h"
#include "support/render.h"
#include "widget_test_support.h"
#include "widgets/photo_decode.h"
#include "widgets/process_workers.h"

using namespace widget_test;
namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// What a run delivered to the window thread, in order of arrival.
struct Delivery {
    QStringList events;  // "progress:<text>", "finished", "error:<text>"
    cv::Mat first, second, page;
};

// Starts `worker`, collects its signals through queued connections and waits for the end.
Delivery run_to_end(PairProcessWorker* worker) {
    Delivery d;
    // Lives in the calling thread, so signals emitted on the worker's thread are queued to it and
    // the lambdas run here without locks. Being declared after `d`, it is destroyed first, which
    // cuts the connections before the data they write to goes away.
    QObject receiver;
    QObject::connect(worker, &PairProcessWorker::progress, &receiver,
                     [&](const QString& t) { d.events << "progress:" + t; });
    QObject::connect(worker, &PairProcessWorker::finished, &receiver,
                     [&](const cv::Mat& a, const cv::Mat& b, const cv::Mat& c) {
                         d.events << "finished";
                         // Assigning a cv::Mat shares its counted pixel buffer, so the images
                         // remain usable after the worker is deleted.
                         d.first = a;
                         d.second = b;
                         d.page = c;
                     });
    QObject::connect(worker, &PairProcessWorker::error, &receiver,
                     [&](const QString& t) { d.events << "error:" + t; });
    bool ended = false;
    // This is the thread's own end signal, not the worker's `finished` with three images. It comes
    // after a failed run as well, and is queued behind the results sent earlier, so those have
    // arrived once `ended` is set.
    QObject::connect(worker, &QThread::finished, &receiver, [&] { ended = true; });
    worker->start();
    // qWaitFor keeps the event loop turning, without which no queued signal would be delivered. On
    // a timeout the process is aborted, because returning would leave a running thread whose
    // QThread object is about to be destroyed.
    if (!QTest::qWaitFor([&] { return ended; }, 60000)) qFatal("processing run did not end");
    QCoreApplication::processEvents();
    return d;
}

// A fake correction: records the corners it was given and answers with a w x h image whose
// colour tells the call apart; bytes "bad" fail like an undecodable photo.
struct FakeCorrection {
    FakeCorrection(int width, int height) : w(width), h(height) {}
    int w, h;
    // Filled on the worker's thread and read by the test only after the run has ended, so it needs
    // no lock.
    std::vector<std::optional<tp::Corners>> corners_seen;
    std::function<tp::ProcessedImage(const tp::Bytes&, const std::optional<tp::Corners>&)> fn() {
        // Captures `this`, so the fake must stay in place and outlive the run that uses it.
        return [this](const tp::Bytes& bytes, const std::optional<tp::Corners>& c) {
            // Recorded before the bytes are looked at, so calls that go on to throw are counted
            // too.
            corners_seen.push_back(c);
            if (std::string(bytes.begin(), bytes.end()) == "bad")
                throw std::runtime_error("无法读取图片，请确认是有效图片文件");
            // An int is not a std::exception, so it gets past handlers for that type and needs a
            // catch-all in the worker.
            if (std::string(bytes.begin(), bytes.end()) == "odd") throw 42;
            // The first call paints 60 and the second 120 in the blue channel, which lets a test
            // tell from a page pixel which image landed there. cv::Mat takes rows before columns,
            // hence h before w.
            const int shade = 60 * static_cast<int>(corners_seen.size());
            return tp::ProcessedImage{{}, cv::Mat(h, w, CV_8UC3, cv::Scalar(shade, 0, 0))};
        };
    }
};

QPixmap pixmap_of(const cv::Mat& bgr) { return pixmap_from_bgr(bgr); }

// The expected texts carry the same prefixes that run_to_end adds, so they compare directly with
// its event list.
const QString kCardFront = "progress:正在检测并校正身份证正面...";
const QString kCardBack = "progress:正在检测并校正身份证反面...";
const QString kHeadPage = "progress:正在检测并校正户口本户主页...";
const QString kOwnPage = "progress:正在检测并校正户口本本人页...";
const QString kCompose = "progress:正在生成 A4 排版...";
const QString kUnreadable = "error:无法读取图片，请确认是有效图片文件";

}  // namespace

class ProcessWorkersTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with signals_by_outcome by the `_data` suffix and runs that test once for
    // each row.
    void signals_by_outcome_data() {
        QTest::addColumn<bool>("household");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("card ok") << false << QByteArray("a") << QByteArray("b")
                                 << QStringList{kCardFront, kCardBack, kCompose, "finished"};
        // A failure on the first image ends the run: the second image is not announced, and
        // nothing is composed.
        QTest::newRow("card front unreadable") << false << QByteArray("bad") << QByteArray("b")
                                               << QStringList{kCardFront, kUnreadable};
        QTest::newRow("card back unreadable") << false << QByteArray("a") << QByteArray("bad")
                                              << QStringList{kCardFront, kCardBack, kUnreadable};
        // An exception without a message is reported with a fixed text.
        QTest::newRow("card non-standard error") << false << QByteArray("odd") << QByteArray("b")
                                                 << QStringList{kCardFront, "error:未知错误"};
        QTest::newRow("household ok") << true << QByteArray("a") << QByteArray("b")
                                      << QStringList{kHeadPage, kOwnPage, kCompose, "finished"};
        QTest::newRow("household own page unreadable")
            << true << QByteArray("a") << QByteArray("bad")
            << QStringList{kHeadPage, kOwnPage, kUnreadable};
    }
    // Fake corrections, the real composition: the run's order, texts and result.
    void signals_by_outcome() {
        QFETCH(bool, household);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QStringList, events);
        FakeCorrection fake(household ? tp::HUKOU_STANDARD_W : tp::CARD_STANDARD_W,
                            household ? tp::HUKOU_STANDARD_H : tp::CARD_STANDARD_H);
        std::unique_ptr<PairProcessWorker> worker;
        if (household)
            worker = std::make_unique<HouseholdProcessWorker>(first, second, std::nullopt, std::nullopt);
        else
            worker = std::make_unique<ProcessWorker>(first, second, std::nullopt, std::nullopt);
        // Must be set before the start, since the run calls it from the other thread. Only the
        // correction is replaced; the composition stays the default one.
        worker->calls.correct = fake.fn();
        const Delivery d = run_to_end(worker.get());
        QCOMPARE(d.events, events);
        if (!events.endsWith("finished")) {
            // A failed run must deliver no page, so the member keeps its empty initial state.
            QVERIFY(d.page.empty());
            return;
        }
        QCOMPARE(d.first.size(), cv::Size(fake.w, fake.h));
        QCOMPARE(d.page.size(), cv::Size(2480, 3508));
        // the default composition places the first image above the second
        const int left = household ? 395 : 734;
        // Both images are centred as a group. For cards, (2480 - 1011) / 2 gives left 734, and the
        // first one spans rows 820 to 1457, leaving a gap of 591 before row 2049. Household pages
        // are 1240 high and leave 118 rows between 1695 and 1813.
        const int top1 = household ? 455 : 820;
        const int top2 = household ? 1813 : 2049;
        QCOMPARE(d.page.at<cv::Vec3b>(top1, left), cv::Vec3b(60, 0, 0));
        QCOMPARE(d.page.at<cv::Vec3b>(top2, left), cv::Vec3b(120, 0, 0));
        // The row just above the first image is still white paper, which together with the pixel
        // below it fixes the top edge exactly.
        QCOMPARE(d.page.at<cv::Vec3b>(top1 - 1, left), cv::Vec3b(255, 255, 255));
    }

    void corners_are_handed_on_as_given() {
        FakeCorrection fake(tp::CARD_STANDARD_W, tp::CARD_STANDARD_H);
        // Points lie left of and above the photo's origin, to show that the worker neither clips
        // nor reorders them.
        const CornerList outside{QPointF(-20.5, 10), QPointF(900, -3), QPointF(950.25, 700),
                                 QPointF(5, 760)};
        ProcessWorker worker("a", "b", outside, CornerList{});
        worker.calls.correct = fake.fn();
        QCOMPARE(worker.front_corners, OptionalCorners(outside));
        const Delivery d = run_to_end(&worker);
        QCOMPARE(d.events.last(), QString("finished"));
        QCOMPARE(fake.corners_seen.size(), size_t(2));
        QVERIFY(fake.corners_seen[0]);
        for (int i = 0; i < 4; ++i) {
            // The pipeline's corners are floats while QPointF holds doubles, so the expected value
            // is narrowed in the same way.
            QCOMPARE((*fake.corners_seen[0])[i].x, float(outside[i].x()));
            QCOMPARE((*fake.corners_seen[0])[i].y, float(outside[i].y()));
        }
        QVERIFY(!fake.corners_seen[1]);  // an empty list: the pipeline detects itself

        // A list that is not four points fails the run before the pipeline is asked.
        FakeCorrection second(tp::CARD_STANDARD_W, tp::CARD_STANDARD_H);
        ProcessWorker bad("a", "b", std::nullopt, CornerList{QPointF(1, 1), QPointF(2, 2)});
        bad.calls.correct = second.fn();
        const Delivery e = run_to_end(&bad);
        // The back is announced before its corners are checked, so the list holds two progress
        // texts and the error.
        QCOMPARE(e.events.size(), 3);
        QVERIFY(e.events.last().startsWith("error:"));
        // The one recorded call is the front's, whose absent corners are valid.
        QCOMPARE(second.corners_seen.size(), size_t(1));
    }

    void failing_composition_reports_its_message() {
        FakeCorrection fake(tp::CARD_STANDARD_W, tp::CARD_STANDARD_H);
        ProcessWorker worker("a", "b", std::nullopt, std::nullopt);
        worker.calls.correct = fake.fn();
        // The replacement throws after both corrections have succeeded, so the error has to follow
        // the composition's progress text, and the exception's own message must come through.
        worker.calls.compose = [](const cv::Mat&, const cv::Mat&) -> cv::Mat {
            throw std::invalid_argument("两张图片尺寸不同");
        };
        const Delivery d = run_to_end(&worker);
        // The extra parentheses keep the commas in the braces from being read as further macro
        // arguments.
        QCOMPARE(d.events, (QStringList{kCardFront, kCardBack, kCompose, "error:两张图片尺寸不同"}));
    }

    // The real pipeline on rendered photos: one side with its true corners, one detected.
    void real_card_pipeline() {
        const cv::Size size(1600, 1200);
        const tp::Corners where = tt::centred_quad(size, tp::CARD_RATIO, 0.7, 6, 0.04);
        const auto front = tt::place_document(tt::render_card(1011, 638, 3), size, where,
                                              tt::Background::Textured, 3);
        const auto back = tt::place_document(tt::render_card(1011, 638, 4), size, where,
                                             tt::Background::Plain, 4);
        CornerList given;
        for (const auto& p : front.corners) given << QPointF(p.x, p.y);
        // The front gets the corners it was drawn with, while std::nullopt leaves the back to
        // detection, so one run covers both ways.
        QPointer<ProcessWorker> worker =
            new ProcessWorker(encode_jpeg(front.image), encode_jpeg(back.image), given, std::nullopt);
        const Delivery d = run_to_end(worker);
        delete worker;  // its thread has ended; the images stay valid
        QCOMPARE(d.events, (QStringList{kCardFront, kCardBack, kCompose, "finished"}));
        QCOMPARE(d.first.size(), cv::Size(1011, 638));
        QCOMPARE(d.second.size(), cv::Size(1011, 638));
        QCOMPARE(d.page.size(), cv::Size(2480, 3508));
        QCOMPARE(d.page.type(), CV_8UC3);
        grab_to_png_image(pixmap_of(d.first), "process_worker_front");
        grab_to_png_image(pixmap_of(d.page).scaledToWidth(620, Qt::SmoothTransformation),
                          "process_worker_a4");
        // the corrected front shows the card's dark portrait block where it was drawn
        const cv::Scalar portrait = cv::mean(d.first(cv::Rect(700, 120, 200, 260)));
        const cv::Scalar face = cv::mean(d.first(cv::Rect(60, 560, 300, 50)));
        QVERIFY2(portrait[0] + 40 < face[0], qPrintable(QString("%1 vs %2").arg(portrait[0]).arg(face[0])));
        // NORM_INF is the largest difference of any channel value, so 0.0 means the image was
        // pasted pixel for pixel, without scaling or blending.
        QCOMPARE(cv::norm(d.page(cv::Rect(734, 820, 1011, 638)), d.first, cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(d.page(cv::Rect(734, 2049, 1011, 638)), d.second, cv::NORM_INF), 0.0);

        // Real decode failures: not an image, and empty bytes.
        for (const QByteArray& bytes : {QByteArray("definitely not a photo"), QByteArray()}) {
            // The broken bytes come second, so the front has to pass first and both progress texts
            // precede the error.
            ProcessWorker broken(encode_jpeg(front.image), bytes, std::nullopt, std::nullopt);
            const Delivery e = run_to_end(&broken);
            QCOMPARE(e.events, (QStringList{kCardFront, kCardBack, kUnreadable}));
        }
    }

    // The real household pipeline with the pages' corners given, one of them partly outside.
    void real_household_pipeline() {
        const cv::Size size(2000, 1500);
        const tp::Corners where = tt::centred_quad(size, tp::HUKOU_RATIO, 0.75, -4, 0.03);
        const auto head = tt::place_document(tt::render_household_page(1689, 1240, 60, 5), size,
                                             where, tt::Background::Textured, 5);
        const auto own = tt::place_document(tt::render_household_page(1689, 1240, 60, 6), size,
                                            where, tt::Background::Plain, 6);
        CornerList head_corners, own_corners;
        for (const auto& p : head.corners) head_corners << QPointF(p.x, p.y);
        for (const auto& p : own.corners) own_corners << QPointF(p.x, p.y);
        // Only the first corner is moved, to a point left of and above the photo. The run must
        // still succeed and give a page of the full standard size.
        own_corners[0] = QPointF(-40, -25);  // clipped into the photo by the pipeline
        HouseholdProcessWorker worker(encode_jpeg(head.image), encode_jpeg(own.image), head_corners,
                                      own_corners);
        const Delivery d = run_to_end(&worker);
        QCOMPARE(d.events, (QStringList{kHeadPage, kOwnPage, kCompose, "finished"}));
        QCOMPARE(d.first.size(), cv::Size(1689, 1240));
        QCOMPARE(d.second.size(), cv::Size(1689, 1240));
        QCOMPARE(d.page.size(), cv::Size(2480, 3508));
        // The pages sit in the same column: the first ends at row 1694 and the second starts at
        // 1813, so the two areas do not overlap and each can be compared with its own image.
        QCOMPARE(cv::norm(d.page(cv::Rect(395, 455, 1689, 1240)), d.first, cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(d.page(cv::Rect(395, 1813, 1689, 1240)), d.second, cv::NORM_INF), 0.0);
        grab_to_png_image(pixmap_of(d.page).scaledToWidth(620, Qt::SmoothTransformation),
                          "household_worker_a4");
    }
};

// QTEST_MAIN sets up the application object and event loop that the queued signals depend on. The
// moc code is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ProcessWorkersTest)
#include "process_workers_qtest.moc"
