/*
 * Runs the photo detection workers against a scripted detector and checks the corners, the grey
 * image, the decoded picture and the log entries that come out. A test installs a FakeDetector,
 * encodes a synthetic photo in memory and either calls the two halves of a run directly or starts
 * a DetectWorker and collects its signals. The fake sees the shrunken detection copy, so its boxes
 * are in copy pixels, while the corners checked at the end are in photo pixels. It has to be
 * installed before a run starts and outlive it, because the override points back to it.
 */
#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "widget_test_support.h"
#include "widgets/detection_workers.h"

using namespace widget_test;
using tessavo::pipeline::Corners;

namespace {

// A fake detector that records its calls and answers with a box at 20 % / 80 % of the image it
// was given (or none).
struct FakeDetector {
    // Keeps just the facts the tests compare, so no image data has to outlive the detector call.
    struct Call {
        cv::Size size;
        int channels;
        double conf;
        std::string card_type;
        bool all_zero;
    };
    // Taken while a call is recorded, which happens on the worker's thread. The tests read the
    // calls without it, after wait() has returned or after a run on their own thread.
    std::mutex mutex;
    std::vector<Call> calls;
    // Takes precedence over the fixed corners: with false the answer is none even when those are
    // set.
    bool find = true;
    // In pixels of the image the detector is given, which differ from photo pixels once the photo
    // has been shrunk.
    std::optional<Corners> fixed;

    // The lambda keeps a bare pointer to this object, so the object must stay in place until its
    // destructor takes the override away again.
    void install() {
        tessavo::detector::set_detect_card_override(
            [this](const cv::Mat& img, double conf, const std::string& type) -> std::optional<Corners> {
                std::lock_guard<std::mutex> lock(mutex);
                // countNonZero accepts single-channel images, so reshape(1) first lays the
                // channels side by side: 1600 x 1600 with three channels becomes 4800 x 1600 with
                // one.
                calls.push_back({img.size(), img.channels(), conf, type, cv::countNonZero(img.reshape(1)) == 0});
                if (!find) return std::nullopt;
                if (fixed) return fixed;
                const float w = img.cols, h = img.rows;
                return Corners{cv::Point2f(0.2f * w, 0.2f * h), cv::Point2f(0.8f * w, 0.2f * h),
                               cv::Point2f(0.8f * w, 0.8f * h), cv::Point2f(0.2f * w, 0.8f * h)};
            });
    }
    ~FakeDetector() { tessavo::detector::set_detect_card_override(nullptr); }
};

// Both halves of a worker's run, on this thread.
DetectionResult detect_photo_corners(const QByteArray& bytes, const QString& type) {
    const PreparedPhoto photo = prepare_photo(bytes, false);
    return detect_in_copy(photo.copy, photo.picture.scale, type);
}

// What a DetectWorker emitted in one run.
struct WorkerRun {
    std::vector<PhotoPicture> decoded;
    QStringList refused;
    DetectionResult result;
};

// Runs a DetectWorker to its end and returns what it emitted; it must end with one result.
WorkerRun run_worker(const QByteArray& bytes, const QString& type = "idcard", bool turn = false) {
    DetectWorker worker(bytes, type, turn);
    WorkerRun out;
    int emitted = 0;
    // The worker object belongs to the calling thread but emits from its own, so an automatic
    // connection would queue these calls, and no event loop runs here to deliver them. Direct
    // calls fill the result on the worker's thread, and wait() makes it readable here.
    QObject::connect(&worker, &DetectWorker::decoded, &worker,
                     [&](const PhotoPicture& p) { out.decoded.push_back(p); }, Qt::DirectConnection);
    QObject::connect(&worker, &DetectWorker::refused, &worker,
                     [&](const QString& m) { out.refused << m; }, Qt::DirectConnection);
    QObject::connect(&worker, &DetectWorker::finished, &worker,
                     [&](const OptionalCorners& c, const OptionalGrayPack& g) {
                         out.result = {c, g};
                         ++emitted;
                     }, Qt::DirectConnection);
    worker.start();
    worker.wait();
    // The QTest macros leave a function with a plain return, which does not compile where a
    // WorkerRun has to be returned, so the run is aborted instead.
    if (emitted != 1) qFatal("DetectWorker emitted %d results", emitted);
    return out;
}

QString diag_log_text(const QTemporaryDir& tmp) {
    QFile f(tmp.filePath("qrn_diag.log"));
    // A log that was not created reads as an empty text, so a comparison with QString() passes
    // when nothing was logged.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

class DetectionWorkersTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        qputenv("TMPDIR", tmp_.path().toUtf8());  // the diagnostic log goes here
    }
    // Runs before each test function and data row, so an entry left by an earlier one cannot
    // satisfy or spoil a check.
    void init() { QFile::remove(tmp_.filePath("qrn_diag.log")); }

    void detection_copy_sizes_and_photo_pixels_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("copy_w");
        QTest::addColumn<int>("copy_h");
        QTest::addColumn<double>("scale");
        // One scale brings the longer side down to 1600: 1600 / 4000 = 0.4, and 3000 * 0.4 = 1200.
        QTest::newRow("4000x3000") << 4000 << 3000 << 1600 << 1200 << 0.4;
        // Sizes are cut off, not rounded: 4624 * (1600 / 4624) lands just below 1600 and becomes
        // 1599, and 3472 * 0.34602 = 1201.4 becomes 1201.
        QTest::newRow("4624x3472 cut off") << 4624 << 3472 << 1599 << 1201 << 0.3460207612456747;
        QTest::newRow("1920x1080") << 1920 << 1080 << 1600 << 900 << 0.8333333333333334;
        // Exactly at the limit, and here the height is the longer side; the photo keeps its size.
        QTest::newRow("longer side 1600") << 1000 << 1600 << 1000 << 1600 << 1.0;
        QTest::newRow("small") << 640 << 480 << 640 << 480 << 1.0;
    }
    void detection_copy_sizes_and_photo_pixels() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, copy_w);
        QFETCH(int, copy_h);
        QFETCH(double, scale);
        FakeDetector fake;
        fake.install();
        // Uniform photo: the snap finds nothing, so the detector's corners come back unsnapped.
        const DetectionResult r = detect_photo_corners(encode_jpeg(uniform_photo(w, h)), "idcard");
        QCOMPARE(fake.calls.size(), size_t(1));
        QCOMPARE(fake.calls[0].size, cv::Size(copy_w, copy_h));
        QCOMPARE(fake.calls[0].conf, 0.3);
        QVERIFY(r.gray_pack);
        QCOMPARE(r.gray_pack->scale, scale);
        QCOMPARE(r.gray_pack->gray.type(), CV_8UC1);
        QCOMPARE(r.gray_pack->gray.size(), cv::Size(copy_w, copy_h));
        QVERIFY(r.corners);
        QCOMPARE(r.corners->size(), 4);
        // detector order, divided by the scale
        QCOMPARE(r.corners->at(0).x(), double(0.2f * copy_w) / scale);
        // For 4000 x 3000 the lower edge of the box is 0.8 * 1200 = 960 in the copy, and 960 / 0.4
        // = 2400 in the photo.
        QCOMPARE(r.corners->at(2).y(), double(0.8f * copy_h) / scale);
    }

    void results_by_case() {
        FakeDetector fake;
        fake.install();
        // Bytes that do not decode: refused with the user's message, then (none, none), no
        // diagnostic entry.
        for (const QByteArray& bytes : {QByteArray("not an image at all"), QByteArray()}) {
            const WorkerRun run = run_worker(bytes);
            QVERIFY(run.decoded.empty());
            QCOMPARE(run.refused, QStringList{"无法读取图片，请确认是有效图片文件"});
            QVERIFY(!run.result.corners && !run.result.gray_pack);
        }
        QVERIFY(fake.calls.empty());
        QCOMPARE(diag_log_text(tmp_), QString());
        DetectionResult r;

        // Nothing found: (none, grey pack).
        fake.find = false;
        r = run_worker(encode_jpeg(uniform_photo(800, 600)), "hukou").result;
        QVERIFY(!r.corners);
        // The grey image is handed over without corners too, since snapping a box placed by hand
        // needs it.
        QVERIFY(r.gray_pack);
        QCOMPARE(r.gray_pack->gray.size(), cv::Size(800, 600));
        QCOMPARE(fake.calls.back().card_type, std::string("hukou"));

        // A PNG with alpha reaches the detector as three channels.
        fake.find = true;
        cv::Mat bgra(300, 400, CV_8UC4, cv::Scalar(10, 200, 30, 0));
        r = run_worker(encode_png(bgra)).result;
        QVERIFY(r.corners);
        QCOMPARE(fake.calls.back().channels, 3);
    }

    void failure_in_the_run_is_logged_and_reported_as_none() {
        FakeDetector fake;
        fake.install();
        // 2 x 5000: scale 0.32, width cut off to 0, so the resize fails.
        const WorkerRun run = run_worker(encode_png(uniform_photo(2, 5000)));
        QVERIFY(!run.result.corners);
        QVERIFY(!run.result.gray_pack);
        QVERIFY(run.decoded.empty());
        // The resize fails before any picture has been handed over, so the user gets the same
        // message as for an unreadable file. What tells the two apart is the log entry.
        QCOMPARE(run.refused, QStringList{"无法读取图片，请确认是有效图片文件"});
        const QString log = diag_log_text(tmp_);
        QVERIFY2(log.contains("] [DetectWorker] 检测失败: cv::Exception: "), qPrintable(log));
        QVERIFY(fake.calls.empty());
    }

    void snapped_corners_run_one_place_ahead() {
        // A bright card on a dark 2000 x 1500 photo (scale 0.8); the detector is 6 px off.
        cv::Mat photo(1500, 2000, CV_8UC3, cv::Scalar(40, 40, 40));
        photo(cv::Rect(500, 400, 1000, 625)).setTo(cv::Scalar(220, 220, 220));
        FakeDetector fake;
        // in copy pixels the card spans 400..1200 x 320..820
        fake.fixed = Corners{cv::Point2f(406, 314), cv::Point2f(1194, 326), cv::Point2f(1206, 814),
                             cv::Point2f(394, 826)};
        fake.install();
        const DetectionResult r = run_worker(encode_png(photo)).result;
        QVERIFY(r.corners);
        // Clockwise from the top left, in photo pixels: the card's copy position divided by 0.8.
        const QPointF truth[4] = {{500, 400}, {1500, 400}, {1500, 1025}, {500, 1025}};
        for (int i = 0; i < 4; ++i) {
            // Element 0 is compared with the top-right corner (1500, 400) and element 3 with the
            // top-left one, the shift by one that snapping brings.
            const QPointF d = r.corners->at(i) - truth[(i + 1) % 4];
            // An unsnapped corner would fail: 6 px off on both axes in the copy is 7.5 px in the
            // photo, a distance of about 10.6.
            QVERIFY2(std::hypot(d.x(), d.y()) < 3.0,
                     qPrintable(QString("%1: %2,%3").arg(i).arg(r.corners->at(i).x()).arg(r.corners->at(i).y())));
        }
    }

    void orientation_tag_is_honoured() {
        FakeDetector fake;
        fake.install();
        // Stored 300 x 200, tagged "turn 90 degrees clockwise to view": the photo is 200 x 300.
        const QByteArray tagged = with_exif_orientation(encode_jpeg(uniform_photo(300, 200)), 6);
        // Both the detector's input and the grey image must be upright, otherwise corners and
        // picture would lie in different orientations.
        const DetectionResult r = detect_photo_corners(tagged, "idcard");
        QCOMPARE(fake.calls.back().size, cv::Size(200, 300));
        QCOMPARE(r.gray_pack->gray.size(), cv::Size(200, 300));
    }

    // The window gets the decoded photo before detection starts, as a picture of the detection
    // copy and its fitted display: one decode serves both.
    void the_picture_is_the_detection_copy() {
        FakeDetector fake;
        fake.install();
        cv::Mat photo(3000, 4000, CV_8UC3);
        // Noise gives neighbouring pixels unrelated values, so a shifted copy or another
        // interpolation would show in the exact comparison below.
        cv::randu(photo, 0, 255);
        const WorkerRun run = run_worker(encode_png(photo));
        QCOMPARE(run.decoded.size(), size_t(1));
        const PhotoPicture& p = run.decoded[0];
        QCOMPARE(p.size, QSize(4000, 3000));
        QCOMPARE(p.scale, 0.4);
        QCOMPARE(p.picture.size(), QSize(1600, 1200));
        // The display is fitted to 400 on the longer side: 400 / 4000 = 0.1, independent of the
        // 0.4 used for detection.
        QCOMPARE(p.display_scale, 0.1);
        QCOMPARE(p.display.size(), QSize(400, 300));
        cv::Mat copy;
        cv::resize(photo, copy, cv::Size(1600, 1200), 0, 0, cv::INTER_AREA);
        for (const QPoint at : {QPoint(0, 0), QPoint(1599, 0), QPoint(800, 600), QPoint(17, 1199)}) {
            // Mat::at takes the row first, hence y before x, and OpenCV stores blue, green, red
            // where QColor expects red, green, blue.
            const cv::Vec3b want = copy.at<cv::Vec3b>(at.y(), at.x());
            QCOMPARE(p.picture.pixelColor(at), QColor(want[2], want[1], want[0]));
        }
        QCOMPARE(run.result.gray_pack->gray.size(), cv::Size(1600, 1200));
        QVERIFY(run.refused.isEmpty());
    }

    // A turn decodes, turns and re-encodes as JPEG 95, and hands over the new bytes.
    void a_turn_reencodes_the_turned_photo() {
        FakeDetector fake;
        fake.install();
        const WorkerRun run = run_worker(encode_png(uniform_photo(500, 300)), "idcard", true);
        QCOMPARE(run.decoded.size(), size_t(1));
        const PhotoPicture& p = run.decoded[0];
        QCOMPARE(p.size, QSize(300, 500));
        // FF D8 opens a JPEG file; the input was a PNG, so these bytes can only come from
        // re-encoding.
        QCOMPARE(p.file_bytes.left(2), QByteArray("\xFF\xD8"));
        const cv::Mat reread = cv::imdecode(std::vector<uchar>(p.file_bytes.begin(), p.file_bytes.end()),
                                            cv::IMREAD_UNCHANGED);
        QCOMPARE(reread.size(), cv::Size(300, 500));
        QCOMPARE(fake.calls.back().size, cv::Size(300, 500));
    }

    void warm_up_runs_the_detector_once_on_black() {
        FakeDetector fake;
        fake.install();
        ModelPreloadWorker worker;
        worker.start();
        // wait() returns false when the time runs out, so a hanging warm-up fails here and does
        // not block the test.
        QVERIFY(worker.wait(10000));
        QCOMPARE(fake.calls.size(), size_t(1));
        QCOMPARE(fake.calls[0].size, cv::Size(1600, 1600));
        QCOMPARE(fake.calls[0].channels, 3);
        QVERIFY(fake.calls[0].all_zero);
        QCOMPARE(fake.calls[0].card_type, std::string("idcard"));
        QCOMPARE(diag_log_text(tmp_), QString());
    }

    void result_arrives_queued_on_the_window_thread() {
        FakeDetector fake;
        fake.install();
        DetectWorker worker(encode_jpeg(uniform_photo(400, 300)));
        QObject receiver;
        QThread* delivered_on = nullptr;
        OptionalCorners got;
        // No connection type is given: the receiver lives on the test's thread and the signal
        // comes from the worker's, so Qt queues the call.
        QObject::connect(&worker, &DetectWorker::finished, &receiver,
                         [&](const OptionalCorners& c, const OptionalGrayPack&) {
                             delivered_on = QThread::currentThread();
                             got = c;
                         });
        worker.start();
        // wait() blocks without handling events, so the result is still queued when it returns;
        // the QTRY macro below runs the event loop that delivers it.
        QVERIFY(worker.wait(10000));
        QTRY_VERIFY(delivered_on != nullptr);
        QCOMPARE(delivered_on, QThread::currentThread());
        QVERIFY(got);
    }
};

// Creates a QCoreApplication, which is enough for the queued delivery and the QImage work here; no
// window is opened.
QTEST_GUILESS_MAIN(DetectionWorkersTest)
#include "detection_workers_qtest.moc"
