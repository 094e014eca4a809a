/*
 * Drives a DropZone slot with clicks, wheel steps, drags and direct calls, and checks the picture,
 * corners, buttons and warnings it ends up with. Slot wraps a shown DropZone whose dialogs are
 * replaced, while FakeDetector answers in place of the detector and can hold a call back until the
 * test releases it. A load decodes in a DetectWorker, shows the photo, and later receives corners,
 * so most tests wait in two steps: first for the photo or a warning, then for the corners. The
 * fake is declared before the slot, so that the slot is destroyed first and waits for its worker
 * while the fake still exists.
 */
#include <QtTest>

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "support/render.h"
#include "widget_test_support.h"
#include "widgets/corner_edit_label.h"
#include "widgets/detection_workers.h"
#include "widgets/drop_zone.h"

using namespace widget_test;
using tessavo::pipeline::Corners;

namespace {

// A fake detector: a box at 20 % / 80 % of the image it is given (or a fixed box, or none).
// Calls for images of a width in `held_widths` wait until that width is released.
class FakeDetector {
public:
    // Installs itself on construction. The lambda keeps a bare pointer, so the object must not be
    // destroyed while a detection can still call it.
    FakeDetector() {
        tessavo::detector::set_detect_card_override(
            [this](const cv::Mat& img, double, const std::string&) { return detect(img); });
    }
    ~FakeDetector() {
        // Wakes calls that are still held, which would otherwise wait on a condition variable that
        // is about to go away.
        release_all();
        tessavo::detector::set_detect_card_override(nullptr);
    }
    // The width is that of the detection copy: a 4000 x 3000 photo is held with 1600. Set it
    // before the load or turn, or the call may already have passed.
    void hold(int width) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.insert(width);
    }
    void release(int width) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.erase(width);
        }
        // Notifies after the mutex is free, so a woken call can take it at once. All waiters are
        // woken because they may wait for different widths; those still held go back to sleep.
        cv_.notify_all();
    }
    void release_all() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.clear();
        }
        cv_.notify_all();
    }
    // Returns a copy made under the lock, since a worker may append at any moment.
    std::vector<cv::Size> sizes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_;
    }
    // Reads an atomic without the lock, so tests can poll it to learn that a worker has reached
    // the detector.
    int waiting() const { return waiting_; }

    // Looked up after the wait, so the value at the time of release decides the answer of a held
    // call. Atomic because the test's thread writes it while a worker may read it.
    std::atomic<bool> find{true};
    std::optional<Corners> fixed;  // set before any detection starts

private:
    std::optional<Corners> detect(const cv::Mat& img) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Recorded before the wait, so sizes() lists a held call as well.
        sizes_.push_back(img.size());
        ++waiting_;
        // The wait gives up the mutex while it sleeps, so a second detection can enter and the
        // test can still call hold, release and sizes. The condition is checked again after each
        // wake-up.
        cv_.wait(lock, [&] { return held_.count(img.cols) == 0; });
        --waiting_;
        if (!find) return std::nullopt;
        if (fixed) return fixed;
        const float w = img.cols, h = img.rows;
        return Corners{cv::Point2f(0.2f * w, 0.2f * h), cv::Point2f(0.8f * w, 0.2f * h),
                       cv::Point2f(0.8f * w, 0.8f * h), cv::Point2f(0.2f * w, 0.8f * h)};
    }

    // Guards held_ and sizes_, which the test's thread and the workers both use.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<int> held_;
    std::vector<cv::Size> sizes_;
    std::atomic<int> waiting_{0};
};

// Compares element by element and axis by axis, so the same box listed from another starting
// corner does not count as near.
bool near(const CornerList& a, const CornerList& b, double tol = 1e-6) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        if (std::abs(a[i].x() - b[i].x()) > tol || std::abs(a[i].y() - b[i].y()) > tol) return false;
    }
    return true;
}

namespace tp = tessavo::pipeline;

// A photo of four coloured quadrants, so that a turn shows in any corner of it.
cv::Mat quadrant_photo(int w = 96, int h = 64) {
    // Colours are in blue, green, red order: red top left, green top right, blue bottom left, near
    // white bottom right. The right and lower parts take the remainder of the division, so odd
    // sizes are covered completely.
    cv::Mat photo(h, w, CV_8UC3);
    photo(cv::Rect(0, 0, w / 2, h / 2)).setTo(cv::Scalar(40, 40, 220));
    photo(cv::Rect(w / 2, 0, w - w / 2, h / 2)).setTo(cv::Scalar(40, 200, 40));
    photo(cv::Rect(0, h / 2, w / 2, h - h / 2)).setTo(cv::Scalar(220, 60, 40));
    photo(cv::Rect(w / 2, h / 2, w - w / 2, h - h / 2)).setTo(cv::Scalar(230, 230, 230));
    return photo;
}

// True when the picture shown has, at each quadrant's centre, the colour the decoded photo has
// there.
bool same_quadrant_colours(const QImage& shown, const cv::Mat& decoded) {
    // Samples by fraction of each image's own size, so a scaled display can be compared with the
    // full photo.
    for (double fy : {0.25, 0.75}) {
        for (double fx : {0.25, 0.75}) {
            const QColor a = shown.pixelColor(int(fx * shown.width()), int(fy * shown.height()));
            const cv::Vec3b b = decoded.at<cv::Vec3b>(int(fy * decoded.rows), int(fx * decoded.cols));
            // 40 levels leave room for lossy formats and palettes, while two quadrants of the
            // colour photo differ by far more in at least one channel: red and green by 180 in
            // red.
            if (std::abs(a.blue() - b[0]) > 40 || std::abs(a.green() - b[1]) > 40 ||
                std::abs(a.red() - b[2]) > 40)
                return false;
        }
    }
    return true;
}

QByteArray encoded(const cv::Mat& image, const std::string& ext) {
    std::vector<std::uint8_t> out;
    // Aborts when a format cannot be written, so that it cannot drop out of the fixtures
    // unnoticed.
    if (!cv::imencode(ext, image, out)) qFatal("cannot encode %s", ext.c_str());
    return to_qbytes(out);
}

// A 629-byte JPEG whose frame header declares 30000 x 30000 pixels.
QByteArray huge_jpeg() {
    QByteArray jpeg = encode_jpeg(uniform_photo(8, 8));
    // FF C0 starts the frame header of a baseline JPEG. After the marker come two bytes of length
    // and one of precision, which puts the height at offset 5 and the width at offset 7.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    for (int at : {5, 7}) {
        // Both are big-endian 16-bit values: 30000 is 0x7530, written as 75 30. Together they
        // declare 900 million pixels.
        jpeg[sof + at] = char(30000 >> 8);
        jpeg[sof + at + 1] = char(30000 & 0xFF);
    }
    return jpeg;
}

// An 8 x 4 BMP of 16 bits per pixel (5-5-5), all red.
QByteArray bmp_16_bit() {
    QByteArray b("BM");
    // Appends the lowest n bytes of v, least significant first, as BMP fields are stored.
    auto put = [&](quint32 v, int n) {
        for (int i = 0; i < n; ++i) b.append(char(v >> (8 * i)));
    };
    // File size: 14 bytes of file header, 40 of info header and 8 * 4 * 2 = 64 of pixels. A row
    // takes 16 bytes, already a multiple of four, so it needs no padding.
    put(54 + 64, 4);
    put(0, 4);
    put(54, 4);
    for (quint32 v : {40u, 8u, 4u}) put(v, 4);
    put(1, 2);
    put(16, 2);
    for (quint32 v : {0u, 64u, 2835u, 2835u, 0u, 0u}) put(v, 4);
    // The five bits of red are set and green and blue are zero.
    for (int i = 0; i < 32; ++i) put(0x7C00, 2);
    return b;
}

// The refused flag is the expected outcome, and the test checks it in both directions: a marked
// file must fail to decode and an unmarked one must decode.
struct PhotoFixture {
    const char* what;
    QString ext;
    QByteArray bytes;
    bool refused = false;
};

// Photos in every format the slot offers, with orientation tags in the forms Qt's readers and
// OpenCV's disagree on, and formats that only one of the two reads.
std::vector<PhotoFixture> photo_fixtures() {
    const cv::Mat photo = quadrant_photo();
    cv::Mat grey, real;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // The floating-point formats PFM, HDR and PIC are written from this copy, scaled to the range
    // 0 to 1.
    photo.convertTo(real, CV_32FC3, 1.0 / 255);
    const QByteArray jpeg_bytes = encode_jpeg(photo);
    const tp::Bytes jpeg(jpeg_bytes.begin(), jpeg_bytes.end());
    const QByteArray png = encode_png(photo);
    const QByteArray jp2 = encoded(photo, ".jp2");
    // FF 4F FF 51 are the first two markers of a JPEG 2000 codestream; cutting there drops the
    // boxes that the JP2 container puts in front of it.
    const QByteArray codestream = jp2.mid(jp2.indexOf("\xFF\x4F\xFF\x51"));
    std::vector<PhotoFixture> out = {
        {"JPEG orientation 6 stored as LONG", "jpg",
         to_qbytes(tessavo::testing::with_orientation(jpeg, 6, tessavo::testing::kExifLong))},
        {"JPEG orientation 6 stored twice", "jpg",
         to_qbytes(tessavo::testing::with_orientation(jpeg, 6, tessavo::testing::kExifShort, 2))},
        {"16-bit BMP", "bmp", bmp_16_bit()},
        {"GIF", "gif", QByteArray::fromHex("47494638396101000100800000ffffff0000002c00000000010001000002024401003b"), true},
        {"JPEG 2000 codestream", "j2k", codestream},
        {"JPEG 2000 codestream", "j2c", codestream},
        {"JPEG 2000 codestream", "jpc", codestream},
        {"PGM", "pgm", encoded(grey, ".pgm")},
        {"PBM", "pbm", encoded(grey, ".pbm")},
    };
    // Orientations 5 to 8 swap width and height, so an ignored tag shows in the photo's size as
    // well as in its colours.
    for (int orientation = 5; orientation <= 8; ++orientation) {
        out.push_back({"PNG with an eXIf orientation", "png",
                       to_qbytes(tessavo::testing::png_with_orientation(tp::Bytes(png.begin(), png.end()), orientation))});
    }
    for (const char* ext : {"jpg", "jpeg", "jpe", "png", "bmp", "dib", "tif", "tiff", "webp", "jp2",
                            "ppm", "pnm", "sr", "ras"}) {
        // The extension picks the encoder and names the file, so content and name agree.
        out.push_back({ext, ext, encoded(photo, std::string(".") + ext)});
    }
    for (const char* ext : {"pfm", "hdr", "pic"}) out.push_back({ext, ext, encoded(real, std::string(".") + ext)});
    QBuffer palette;
    palette.open(QIODevice::WriteOnly);
    // Wraps the photo's pixels without copying them, so the Mat must stay alive; the conversion to
    // a palette below makes its own image.
    const QImage rgb(photo.data, photo.cols, photo.rows, int(photo.step), QImage::Format_BGR888);
    // Writing TIFF needs Qt's image plugin for it. Where that is not installed, write() returns
    // false and this fixture is left out.
    if (QImageWriter(&palette, "tiff").write(rgb.convertToFormat(QImage::Format_Indexed8))) {
        out.push_back({"palette TIFF", "tif", palette.data()});
    }
    return out;
}

QString describe(const OptionalCorners& c) {
    // Failure messages are built from this, also when the corners are missing, so none has to be
    // handled before the dereference.
    if (!c) return "none";
    QString s;
    for (const QPointF& p : *c) s += QString("(%1, %2) ").arg(p.x()).arg(p.y());
    return s;
}

}  // namespace

class DropZoneTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Goes into each file name, so two photos of a run do not overwrite each other and paths can
    // be told apart.
    int file_no_ = 0;

    QString photo_file(const QByteArray& bytes, const QString& ext = "jpg") {
        return write_file(dir_, QString("photo%1.%2").arg(++file_no_).arg(ext), bytes);
    }
    QString uniform_file(int w, int h) { return photo_file(encode_jpeg(uniform_photo(w, h))); }

    // A shown slot whose file dialog and warning box are fakes.
    struct Slot {
        DropZone zone;
        QStringList warnings;
        // Declared after the zone because its initialiser takes the zone's address and signal.
        QSignalSpy selected{&zone, &DropZone::file_selected};
        explicit Slot(const QString& side = DropZone::SIDE_FRONT, const QString& type = "idcard")
            : zone(side, QStringLiteral("人像面（正面）"), type) {
            // A real message box would wait for a click; this one records title and text, joined
            // by a bar, and returns at once.
            zone.show_warning = [this](QWidget*, const QString& title, const QString& text) {
                warnings << title + "|" + text;
            };
            zone.resize(420, 500);
            // isVisible() is true only for a child whose window is shown, so the button and label
            // checks depend on this.
            zone.show();
        }
        // Waits for a running worker, so that it does not outlive the slot or call a detector fake
        // that is already gone.
        ~Slot() { settle(); }
        CornerEditLabel* editor() { return zone.image_label; }
        OptionalCorners shown() { return zone.image_label->get_corners(); }
        // Loads `path` and waits until the slot has shown the photo or warned.
        void load(const QString& path) {
            // Selections and warnings are counted together, since a load ends in one or the other.
            // The count is taken before the call because an unreadable path warns inside
            // load_image itself.
            const qsizetype before = selected.count() + warnings.size();
            zone.load_image(path);
            QTRY_VERIFY_WITH_TIMEOUT(selected.count() + warnings.size() > before, 10000);
        }
        // Turns the photo and waits until the turned photo is shown or refused.
        void turn() {
            // The button is disabled during a turn, so its return to enabled marks the end,
            // whether the turned photo was shown or refused.
            zone._rotate_image();
            QTRY_VERIFY_WITH_TIMEOUT(zone.rotate_btn->isEnabled(), 10000);
        }
        // Waits until no detection of this slot is running and every queued result is handled.
        void settle() {
            // The slot's pointer to its worker turns null once the run is over; events are then
            // handled once more for whatever is still queued.
            QTRY_VERIFY_WITH_TIMEOUT(zone._detect_worker.isNull(), 10000);
            QCoreApplication::processEvents();
        }
    };

    // Qt delivers a drop or a drag leave only after an accepted drag enter.
    static bool drag_enter(QWidget* w, const QMimeData& mime) {
        QDragEnterEvent ev(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so that a true result can only come from a widget accepting the event.
        ev.ignore();
        QApplication::sendEvent(w, &ev);
        return ev.isAccepted();
    }
    static void drag_leave(QWidget* w) {
        QMimeData mime;
        // The file need not exist: no drop follows, and the enter alone puts the slot into its
        // highlighted state.
        mime.setUrls({QUrl::fromLocalFile("/tmp/x.jpg")});
        drag_enter(w, mime);
        QDragLeaveEvent leave;
        QApplication::sendEvent(w, &leave);
    }

private slots:
    void initTestCase() {
        use_cjk_font();
        QVERIFY(dir_.isValid());
    }

    void empty_slot() {
        Slot s;
        DropZone& z = s.zone;
        QVERIFY(!z.has_image());
        QVERIFY(!z.get_user_corners());
        QVERIFY(z.acceptDrops());
        QCOMPARE(z.minimumSize(), QSize(280, 390));
        QVERIFY(z.icon_label->isVisible() && z.title_label->isVisible() && z.hint_label->isVisible());
        QCOMPARE(z.title_label->text(), QStringLiteral("人像面（正面）"));
        QCOMPARE(z.hint_label->text(), QStringLiteral("点击选择 或 拖拽图片到此处"));
        QVERIFY(!z.image_scroll->isVisible());
        for (QPushButton* b : {z.adjust_btn, z.done_btn, z.rotate_btn}) QVERIFY(!b->isVisible());
        // The border tells the states apart in these tests: dashed for an empty slot, solid
        // #667eea while a drag is over it, solid #10b981 with a photo.
        QVERIFY(z.styleSheet().contains("3px dashed #d0d5dd"));
        QVERIFY(z.styleSheet().contains("DropZone:hover"));
        QCOMPARE(z.rotate_btn->text(), QStringLiteral("↻  旋转"));
        QCOMPARE(z.rotate_btn->size(), QSize(86, 30));
        grab_to_png(&z, "drop_zone_empty");
    }

    void height_follows_width_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("500") << 500 << 390;
        // The rows sit on the edges of the rule: up to 619 the height stays at its minimum of 390,
        // from 620 it grows with the width, and at 1158 it has reached 730, which 1200 does not
        // exceed.
        QTest::newRow("619") << 619 << 390;
        QTest::newRow("620") << 620 << 391;
        QTest::newRow("800") << 800 << 504;
        QTest::newRow("1158") << 1158 << 730;
        QTest::newRow("1200") << 1200 << 730;
    }
    void height_follows_width() {
        QFETCH(int, width);
        QFETCH(int, height);
        Slot s;
        // Asks for 300, below the minimum of 390, so the height checked afterwards is the slot's
        // own choice.
        s.zone.resize(width, 300);
        QCoreApplication::processEvents();
        QCOMPARE(s.zone.width(), width);
        QCOMPARE(s.zone.height(), height);
    }

    // Inside a window's layout the slot is first given the layout's height; its content is laid
    // out again, centred, for the height it fixes itself.
    void content_is_centred_for_the_fixed_height() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* zone = new DropZone(DropZone::SIDE_BACK, QStringLiteral("国徽面（反面）"));
        // The layout makes the window the zone's parent, so the zone is deleted with it.
        layout->addWidget(zone);
        window.resize(440, 760);
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(zone->height(), 390);
        const int above = zone->icon_label->geometry().top();
        // The space above the icon must match the space below the hint. Had the content stayed
        // laid out for the taller height first offered, the two would differ by far more than the
        // 4 px allowed for rounding.
        const int below = zone->height() - zone->hint_label->geometry().bottom();
        QVERIFY2(std::abs(above - below) <= 4, qPrintable(QString("%1 above, %2 below").arg(above).arg(below)));
        grab_to_png(zone, "drop_zone_in_layout");
    }

    void click_opens_the_dialog_with_its_caption_data() {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("caption");
        // The caption follows the side alone: both card types expect the same two texts.
        QTest::newRow("front idcard") << "front" << "idcard" << "选择身份证正面图片";
        QTest::newRow("back idcard") << "back" << "idcard" << "选择身份证反面图片";
        QTest::newRow("head page") << "front" << "hukou" << "选择身份证正面图片";
        QTest::newRow("own page") << "back" << "hukou" << "选择身份证反面图片";
    }
    void click_opens_the_dialog_with_its_caption() {
        QFETCH(QString, side);
        QFETCH(QString, type);
        QFETCH(QString, caption);
        FakeDetector fake;
        Slot s(side, type);
        QStringList captions, filters;
        QString answer;
        // Returns whatever the test has put into answer at the time of the click; while that is
        // empty, the dialog counts as cancelled.
        s.zone.choose_file = [&](QWidget* parent, const QString& cap, const QString&,
                                 const QString& filter) {
            if (parent != &s.zone) qFatal("dialog without the slot as parent");
            captions << cap;
            filters << filter;
            return answer;
        };
        // A right click must not open the dialog, so no caption may have been recorded.
        QTest::mouseClick(&s.zone, Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(captions.size(), 0);
        QTest::mouseClick(&s.zone, Qt::LeftButton, {}, QPoint(5, 5));  // cancelled
        QCOMPARE(captions, QStringList{caption});
        QVERIFY2(filters.first().startsWith(QStringLiteral("图片文件 (*.jpg *.jpeg ")), qPrintable(filters.first()));
        QVERIFY(filters.first().endsWith(QStringLiteral(");;所有文件 (*.*)")));
        QVERIFY(!s.zone.has_image());
        QCOMPARE(s.selected.count(), 0);

        answer = uniform_file(640, 480);
        QTest::mouseClick(&s.zone, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(s.selected.count(), 1);
        QVERIFY(s.zone.has_image());
        QCOMPARE(s.selected.at(0).at(1).toString(), answer);
        QTRY_VERIFY(s.shown());
        // A press on the margin of a slot showing a photo opens the dialog again.
        answer = uniform_file(500, 400);
        QTest::mouseClick(&s.zone, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(captions.size(), 3);
        // The old photo stays until the new one is decoded, so the wait is for the new size;
        // has_image() would be true already.
        QTRY_COMPARE(s.zone._orig_size, std::optional<QSize>(QSize(500, 400)));
        s.settle();
        QCOMPARE(fake.sizes().back(), cv::Size(500, 400));
    }

    // Photo larger than the display: corners in photo, display and detection pixels.
    void three_pixel_spaces() {
        FakeDetector fake;
        // Holds the detection by the width of its copy, so that the slot can be checked with the
        // photo shown and no corners yet.
        fake.hold(1600);
        Slot s;
        const QString path = uniform_file(4000, 3000);
        s.load(path);
        // The longer side is fitted to 400 display pixels: 400 / 4000 = 0.1.
        QCOMPARE(s.zone._scale, 0.1);
        QCOMPARE(s.editor()->size(), QSize(400, 300));
        QVERIFY(s.zone.image_scroll->isVisible());
        QVERIFY(s.zone.rotate_btn->isVisible());
        QVERIFY(!s.zone.adjust_btn->isVisible());
        QVERIFY(!s.zone.icon_label->isVisible());
        QVERIFY(s.zone.styleSheet().contains("2px solid #10b981"));
        QVERIFY(!s.zone.get_user_corners());  // detection still running
        fake.release(1600);
        QTRY_VERIFY(s.shown());
        // the detector saw the 1600 x 1200 copy; its box (320, 240)-(1280, 960) is
        // (800, 600)-(3200, 2400) in the photo and (80, 60)-(320, 240) on the display
        QCOMPARE(fake.sizes().back(), cv::Size(1600, 1200));
        // The scale from photo to grey image is separate from the display scale: 1600 / 4000 =
        // 0.4.
        QCOMPARE(s.zone._snap_scale, 0.4);
        QVERIFY2(near(*s.shown(), box(80, 60, 320, 240), 1e-3), qPrintable(describe(s.shown())));
        QVERIFY2(near(*s.zone.get_user_corners(), box(800, 600, 3200, 2400), 1e-2),
                 qPrintable(describe(s.zone.get_user_corners())));
        QVERIFY(s.zone._gray);
        QCOMPARE(s.zone._gray->cols, 1600);
        // Viewing: adjust and rotate shown, done hidden.
        QVERIFY(s.zone.adjust_btn->isVisible() && s.zone.rotate_btn->isVisible());
        QVERIFY(!s.zone.done_btn->isVisible());
        QVERIFY(!s.editor()->editing());
    }

    // 36 MP decode to 144 MB, beyond Qt's default allocation limit of 128 MB.
    void a_large_phone_photo_is_shown() {
        FakeDetector fake;
        Slot s;
        s.load(uniform_file(6000, 6000));
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(6000, 6000)));
        QCOMPARE(s.editor()->size(), QSize(400, 400));
        QTRY_VERIFY(s.shown());
    }

    void default_box_when_nothing_is_found_and_zoom() {
        FakeDetector fake;
        fake.find = false;
        Slot s;
        s.load(uniform_file(1000, 800));
        QCOMPARE(s.zone._scale, 0.4);
        QTRY_VERIFY(s.shown());
        // The default box leaves a margin of a tenth on each side: (100, 80)-(900, 720) in the
        // photo, times 0.4 on the display.
        QVERIFY(near(*s.shown(), box(40, 32, 360, 288), 1e-9));
        QVERIFY(near(*s.zone.get_user_corners(), box(100, 80, 900, 720), 1e-9));
        QVERIFY(s.zone._gray);  // kept for snapping the default box

        // One wheel notch of 120 multiplies the zoom by 1.1, so the scale goes from 0.4 to 0.44
        // and the picture to 440 x 352. The display corners move along, while the photo corners
        // must stay.
        QVERIFY(send_wheel(s.editor(), 120));
        QCOMPARE(s.zone._zoom_mult, 1.1);
        QVERIFY(std::abs(s.zone._scale - 0.44) < 1e-12);
        QCOMPARE(s.editor()->size(), QSize(440, 352));
        QVERIFY(near(*s.shown(), box(44, 35.2, 396, 316.8), 1e-9));
        QVERIFY(near(*s.zone.get_user_corners(), box(100, 80, 900, 720), 1e-9));
        QVERIFY(send_wheel(s.editor(), 0));  // a touchpad's zero-delta event is no step
        QCOMPARE(s.zone._zoom_mult, 1.1);
        QVERIFY(send_wheel(s.editor(), -120));
        // A step out divides by the same 1.1; the tolerance allows for floating-point rounding.
        QVERIFY(std::abs(s.zone._zoom_mult - 1.0) < 1e-12);
        QVERIFY(near(*s.zone.get_user_corners(), box(100, 80, 900, 720), 1e-9));
    }

    void zoom_limits_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("steps");  // positive: in, negative: out
        QTest::addColumn<double>("zoom_mult");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("display");
        // The fitted scale is 0.1 and the multiplier stops at 0.25, since twenty free steps would
        // reach about 0.15. 0.1 * 0.25 = 0.025 is then raised to the floor of 0.05, giving 200 x
        // 150.
        QTest::newRow("floor 0.05") << 4000 << 3000 << -20 << 0.25 << 0.05 << QSize(200, 150);
        // The multiplier stops at 4.0, where twenty free steps would reach about 6.7, and the
        // scale is capped at 1.0.
        QTest::newRow("small photo never enlarged") << 300 << 200 << 20 << 4.0 << 1.0 << QSize(300, 200);
        // The fitted scale is 400 / 10000 = 0.04, already below the floor. One step in gives
        // 0.044, which is raised to 0.05 and shows 500 x 5.
        QTest::newRow("very long photo jumps to 0.05") << 10000 << 100 << 1 << 1.1 << 0.05 << QSize(500, 5);
    }
    void zoom_limits() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, steps);
        QFETCH(double, zoom_mult);
        QFETCH(double, scale);
        QFETCH(QSize, display);
        FakeDetector fake;
        Slot s;
        s.load(photo_file(encode_png(uniform_photo(w, h)), "png"));
        QTRY_VERIFY(s.shown());
        for (int i = 0; i < std::abs(steps); ++i) send_wheel(s.editor(), steps > 0 ? 120 : -120);
        QVERIFY(std::abs(s.zone._zoom_mult - zoom_mult) < 1e-9);
        QCOMPARE(s.zone._scale, scale);
        QCOMPARE(s.editor()->size(), display);
        // corners still on the same photo pixels
        const double bw = w, bh = h;
        QVERIFY2(near(*s.zone.get_user_corners(),
                      box(0.2f * bw, 0.2f * bh, 0.8f * bw, 0.8f * bh), 1e-3),
                 qPrintable(describe(s.zone.get_user_corners())));
    }

    // The multiplier keeps growing while the picture is capped at full size. After three steps in,
    // three steps out only bring it back to 1.0, and the fourth is the first to shrink the
    // picture.
    void small_photo_zoom_out_waits_for_the_multiplier() {
        FakeDetector fake;
        Slot s;
        s.load(uniform_file(300, 200));
        QTRY_VERIFY(s.shown());
        for (int i = 0; i < 3; ++i) send_wheel(s.editor(), 120);  // 1.331
        send_wheel(s.editor(), -120);                             // 1.21
        QCOMPARE(s.zone._scale, 1.0);
        send_wheel(s.editor(), -120);
        send_wheel(s.editor(), -120);
        send_wheel(s.editor(), -120);  // 0.909...
        QVERIFY(s.zone._scale < 1.0);
    }

    // Files that cannot be processed are refused at load: a warning, and the slot as it was.
    void refused_files_change_nothing() {
        FakeDetector fake;
        {
            Slot s;
            s.load(photo_file("this is no picture", "jpg"));
            QCOMPARE(s.warnings, QStringList{"错误|无法读取图片，请确认是有效图片文件"});
            QVERIFY(!s.zone.has_image());
            QCOMPARE(s.selected.count(), 0);
            QVERIFY(s.zone.icon_label->isVisible());
            QVERIFY(!s.zone.rotate_btn->isVisible());
            s.settle();
            QVERIFY(fake.sizes().empty());
            // With no photo loaded, leaving must bring back the dashed border of the empty slot.
            drag_leave(&s.zone);
            QVERIFY(s.zone.styleSheet().contains("3px dashed"));
        }
        {
            // While a photo is shown with its detection still running: picture, bytes and the
            // coming corners stay those of the photo shown.
            Slot s;
            fake.hold(1000);
            s.load(uniform_file(1000, 800));
            const QByteArray shown_bytes = *s.zone.file_bytes;
            // Makes sure the detection is inside the detector before the refused files are loaded,
            // so that both arrive in the middle of a run.
            QTRY_VERIFY(fake.waiting() == 1);
            s.load(photo_file(QByteArray(), "jpg"));  // an empty file
            s.load(photo_file(huge_jpeg(), "jpg"));
            QCOMPARE(s.warnings, (QStringList{"错误|无法读取图片，请确认是有效图片文件",
                                              "错误|图片尺寸过大（超过 2.5 亿像素），无法处理"}));
            QCOMPARE(s.selected.count(), 1);
            QCOMPARE(*s.zone.file_bytes, shown_bytes);
            QCOMPARE(s.zone._scale, 0.4);
            QCOMPARE(s.editor()->size(), QSize(400, 320));
            fake.release(1000);
            QTRY_VERIFY(s.shown());
            // The held detection still delivers its box, 20 % to 80 % of 1000 x 800, so a refused
            // load must not cancel the run of the photo shown.
            QVERIFY(near(*s.zone.get_user_corners(), box(200, 160, 800, 640), 1e-3));
        }
    }

    // The picture shown is the photo the pipeline decodes, whatever the format and its
    // orientation tag; what the pipeline cannot decode is refused. Every format that loads is
    // offered by the open dialog's filter.
    void the_slot_shows_what_processing_decodes() {
        QString filter;
        {
            Slot s;
            s.zone.choose_file = [&](QWidget*, const QString&, const QString&, const QString& f) {
                filter = f;
                // An empty answer cancels the dialog; the click serves only to read the filter.
                return QString();
            };
            QTest::mouseClick(&s.zone, Qt::LeftButton, {}, QPoint(5, 5));
        }
        for (const PhotoFixture& c : photo_fixtures()) {
            FakeDetector fake;
            fake.find = false;
            const tessavo::pipeline::Bytes bytes(c.bytes.begin(), c.bytes.end());
            // The pipeline's own decoder gives the reference: an empty result means the slot has
            // to refuse the file, otherwise size and colours must match.
            const cv::Mat decoded = tessavo::pipeline::decode_photo(bytes);
            if (decoded.empty()) {
                QVERIFY2(c.refused, c.what);
                Slot s;
                s.load(photo_file(c.bytes, c.ext));
                QVERIFY2(!s.zone.has_image(), c.what);
                QCOMPARE(s.warnings, QStringList{"错误|无法读取图片，请确认是有效图片文件"});
                continue;
            }
            QVERIFY2(!c.refused, c.what);
            // The extension must be followed by a space or bracket, so that *.tiff does not pass
            // for *.tif.
            QVERIFY2(filter.contains(QRegularExpression("[( ]\\*\\." + c.ext + "[ )]")),
                     qPrintable(QString(c.what) + ": ." + c.ext + " not offered"));
            // Keeps the corners away until the picture has been grabbed, so that no box is drawn
            // over the sampled colours. The photos are small enough to reach the detector
            // unshrunk, so their own width is the one to hold.
            fake.hold(decoded.cols);
            Slot s;
            s.load(photo_file(c.bytes, c.ext));
            QVERIFY2(s.warnings.isEmpty(), qPrintable(QString(c.what) + ": " + s.warnings.join(",")));
            QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(decoded.cols, decoded.rows)));
            const QImage shown = s.editor()->grab().toImage();
            QVERIFY2(same_quadrant_colours(shown, decoded), c.what);
            fake.release(decoded.cols);
            QTRY_VERIFY(s.shown());
            QCOMPARE(fake.sizes().back(), decoded.size());
        }
    }

    void a_huge_photo_is_refused_before_decoding() {
        FakeDetector fake;
        Slot s;
        s.load(photo_file(huge_jpeg(), "jpg"));
        // The message names the size, not an unreadable file, so the refusal rests on the declared
        // 30000 x 30000. Decoding that would need about 2.7 GB.
        QCOMPARE(s.warnings, QStringList{"错误|图片尺寸过大（超过 2.5 亿像素），无法处理"});
        QVERIFY(!s.zone.has_image());
        QCOMPARE(s.selected.count(), 0);
    }

    void unreadable_path_warns_and_changes_nothing() {
        FakeDetector fake;
        Slot s;
        s.load(uniform_file(640, 480));
        s.settle();
        const QByteArray before = *s.zone.file_bytes;
        const QString missing = dir_.filePath("no_such_photo.jpg");
        // Called directly and checked on the next line without waiting: the file is read inside
        // load_image, so this warning comes at once.
        s.zone.load_image(missing);
        QCOMPARE(s.warnings.size(), 1);
        QVERIFY(s.warnings[0].startsWith("错误|无法加载图片："));
        // Something must follow the prefix, so the warning carries a reason.
        QVERIFY(s.warnings[0].size() > QString("错误|无法加载图片：").size());
        QCOMPARE(*s.zone.file_bytes, before);
        QCOMPARE(s.selected.count(), 1);
        QVERIFY(s.shown());
        // A folder cannot be read as a file either.
        s.zone.load_image(dir_.path());
        QCOMPARE(s.warnings.size(), 2);
        QCOMPARE(*s.zone.file_bytes, before);
    }

    void drag_and_drop() {
        FakeDetector fake;
        Slot s;
        const QString a = uniform_file(640, 480);
        const QString b = uniform_file(500, 400);
        auto drop = [&](const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            // Sends the enter first, in the order a real drag has.
            drag_enter(&s.zone, mime);
            QDropEvent ev(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&s.zone, &ev);
            return ev.isAccepted();
        };
        // Plain text is refused and leaves the look alone.
        {
            QMimeData text;
            text.setText("hello");
            QVERIFY(!drag_enter(&s.zone, text));
            QVERIFY(s.zone.styleSheet().contains("dashed"));
        }
        {
            QMimeData mime;
            mime.setUrls({QUrl("https://example.com/x.jpg")});
            // Entering asks for URLs but not for local files, so a web address lights up the slot
            // and is turned away on the drop.
            QVERIFY(drag_enter(&s.zone, mime));
            QVERIFY(s.zone.styleSheet().contains("3px solid #667eea"));
            grab_to_png(&s.zone, "drop_zone_drag");
            QDragLeaveEvent leave;
            QApplication::sendEvent(&s.zone, &leave);
            QVERIFY(s.zone.styleSheet().contains("dashed"));
        }
        QVERIFY(!drop({QUrl("https://example.com/x.jpg")}));
        // The first URL decides: a folder in front is refused although a usable photo follows it.
        QVERIFY(!drop({QUrl::fromLocalFile(dir_.path()), QUrl::fromLocalFile(a)}));
        QVERIFY(!drop({}));
        QVERIFY(!s.zone.has_image());
        QCOMPARE(s.selected.count(), 0);
        // Of several files the first is loaded, and the others are ignored without a warning. The
        // event stays unaccepted even for this drop, which does load a photo.
        QVERIFY(!drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
        QTRY_COMPARE(s.selected.count(), 1);
        QCOMPARE(s.selected.at(0).at(1).toString(), a);
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(640, 480)));
    }

    void rotation_turns_and_detects_again() {
        FakeDetector fake;
        // Without a find the corners are the default box, which is easy to compute for the turned
        // size.
        fake.find = false;
        Slot s;
        s.load(uniform_file(1000, 800));
        QTRY_VERIFY(s.shown());
        // Zooms in by one step, so that the reset to 1.0 after the turn can be seen.
        send_wheel(s.editor(), 120);
        // The turned photo is 800 wide, so this holds the second detection and leaves the first
        // alone.
        fake.hold(800);
        s.zone.rotate_btn->click();
        s.zone._rotate_image();  // ignored while the first turn is under way
        QTRY_VERIFY(s.zone.rotate_btn->isEnabled());
        // bytes, size and display changed together; corners wait for the new detection
        const cv::Mat turned = cv::imdecode(
            std::vector<uchar>(s.zone.file_bytes->begin(), s.zone.file_bytes->end()), cv::IMREAD_UNCHANGED);
        // 800 x 1000 also shows that the second request was ignored, as two turns would give 1000
        // x 800 again.
        QCOMPARE(turned.size(), cv::Size(800, 1000));
        QCOMPARE(s.zone.file_bytes->left(2), QByteArray("\xFF\xD8"));
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(800, 1000)));
        QCOMPARE(s.zone._zoom_mult, 1.0);
        QCOMPARE(s.zone._scale, 0.4);
        QCOMPARE(s.editor()->size(), QSize(320, 400));
        QVERIFY(!s.shown());
        QVERIFY(!s.zone.get_user_corners());
        // A turn does not announce a new file, so the count stays at the one from the load.
        QCOMPARE(s.selected.count(), 1);
        fake.release(800);
        QTRY_VERIFY(s.shown());
        QCOMPARE(fake.sizes().back(), cv::Size(800, 1000));
        QVERIFY(near(*s.zone.get_user_corners(), box(80, 100, 720, 900), 1e-9));
        // Four turns give back the orientation, not the bytes.
        for (int i = 0; i < 3; ++i) s.turn();
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(1000, 800)));
        // A turn asked for while another photo is on its way would turn the one it replaces.
        s.zone.load_image(uniform_file(600, 500));
        s.zone._rotate_image();
        s.settle();
        // Turning the new photo would give 500 x 600, and turning the replaced one 800 x 1000.
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(600, 500)));
    }

    void rotation_of_a_png_with_alpha_gives_a_jpeg() {
        FakeDetector fake;
        Slot s;
        cv::Mat bgra(300, 400, CV_8UC4, cv::Scalar(0, 0, 255, 0));
        s.load(photo_file(encode_png(bgra), "png"));
        QTRY_VERIFY(s.shown());
        s.turn();
        const cv::Mat turned = cv::imdecode(
            std::vector<uchar>(s.zone.file_bytes->begin(), s.zone.file_bytes->end()), cv::IMREAD_UNCHANGED);
        // IMREAD_UNCHANGED would give four channels for the original PNG. Three show that the slot
        // now holds a re-encoded photo, as JPEG has no alpha.
        QCOMPARE(turned.channels(), 3);
        QCOMPARE(turned.size(), cv::Size(300, 400));
        s.settle();
    }

    void orientation_tag_is_honoured_everywhere() {
        FakeDetector fake;
        fake.find = false;
        Slot s;
        const QByteArray tagged = with_exif_orientation(encode_jpeg(uniform_photo(300, 200)), 6);
        s.load(photo_file(tagged));
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(200, 300)));
        QCOMPARE(s.editor()->size(), QSize(200, 300));
        QTRY_VERIFY(s.shown());
        QCOMPARE(fake.sizes().back(), cv::Size(200, 300));
        QVERIFY(near(*s.zone.get_user_corners(), box(20, 30, 180, 270), 1e-9));
        // The turn starts from the upright photo.
        s.turn();
        // Upright the photo is 200 x 300, so a turn gives 300 x 200. Turning the stored 300 x 200
        // pixels would give 200 x 300 instead.
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(300, 200)));
        s.settle();
        QCOMPARE(fake.sizes().back(), cv::Size(300, 200));
    }

    void stale_results_never_reach_the_slot() {
        FakeDetector fake;
        Slot s;
        // A superseded worker still running: its later result is dropped.
        fake.hold(1000);
        s.load(uniform_file(1000, 800));
        // A QPointer turns null when the worker is deleted, which lets the test watch its lifetime
        // without prolonging it.
        QPointer<DetectWorker> first = s.zone._detect_worker;
        QTRY_VERIFY(fake.waiting() == 1);
        fake.hold(600);
        s.load(uniform_file(600, 500));
        QVERIFY(first);  // still referenced while it runs
        QVERIFY(first->isRunning());
        // The first detection ends while the second is held, so corners appearing now could only
        // be the stale ones.
        fake.release(1000);
        QTRY_VERIFY(first.isNull());  // released once its run ended
        QVERIFY(!s.shown());
        fake.release(600);
        QTRY_VERIFY(s.shown());
        QVERIFY(near(*s.zone.get_user_corners(), box(120, 100, 480, 400), 1e-3));

        // A result already queued when the next load comes is dropped as well.
        s.zone.load_image(uniform_file(1000, 800));
        QPointer<DetectWorker> queued = s.zone._detect_worker;
        // Blocks until the run has ended without handling events, so its signals are left waiting
        // in this thread's queue.
        QVERIFY(queued->wait(10000));  // emitted, not yet delivered
        fake.hold(640);
        // Waiting for this photo runs the event loop, which also takes the old result from the
        // queue. With the new detection held, the slot must still have no corners afterwards.
        s.load(uniform_file(640, 480));
        QTRY_VERIFY(queued.isNull());
        QCoreApplication::processEvents();
        QCOMPARE(s.zone._orig_size, std::optional<QSize>(QSize(640, 480)));
        QVERIFY2(!s.shown(), qPrintable(describe(s.shown())));
        fake.release(640);
        QTRY_VERIFY(s.shown());
        QVERIFY(near(*s.zone.get_user_corners(), box(128, 96, 512, 384), 1e-3));

        // Clearing while a detection runs: the slot stays empty.
        fake.hold(1000);
        s.load(uniform_file(1000, 800));
        QSignalSpy cleared(&s.zone, &DropZone::cleared);
        s.zone.clear();
        QCOMPARE(cleared.count(), 1);
        // The detection finishes after the clear, and its box must not bring corners back to the
        // empty slot.
        fake.release(1000);
        s.settle();
        QVERIFY(!s.zone.has_image());
        QVERIFY(!s.shown());
        QVERIFY(!s.zone.get_user_corners());
        QVERIFY(s.zone.icon_label->isVisible());
        QVERIFY(!s.zone.image_scroll->isVisible());
        QVERIFY(s.zone.styleSheet().contains("dashed"));
        QCOMPARE(s.zone._scale, 1.0);
        QVERIFY(!s.zone._gray);
        send_wheel(s.editor(), 120);  // no photo: nothing changes
        QCOMPARE(s.zone._zoom_mult, 1.0);
    }

    void dragging_a_corner_snaps_it() {
        // A bright card on a dark 800 x 600 photo; display scale 0.5, detection scale 1.0.
        cv::Mat photo(600, 800, CV_8UC3, cv::Scalar(35, 35, 35));
        photo(cv::Rect(200, 150, 400, 250)).setTo(cv::Scalar(225, 225, 225));
        FakeDetector fake;
        fake.fixed = Corners{cv::Point2f(205, 146), cv::Point2f(596, 154), cv::Point2f(604, 396),
                             cv::Point2f(195, 404)};
        Slot s;
        s.load(photo_file(encode_png(photo), "png"));
        QTRY_VERIFY(s.shown());
        // The worker's snap moved the list on by one: element 0 is the card's top-right corner.
        const OptionalCorners detected = s.zone.get_user_corners();
        // The fake's corners are 4 to 5 px off on each axis, so a distance below 1.5 px shows that
        // the worker snapped them to the card.
        QVERIFY2(std::hypot(detected->at(0).x() - 600, detected->at(0).y() - 150) < 1.5,
                 qPrintable(describe(detected)));
        s.zone.adjust_btn->click();
        QVERIFY(s.editor()->editing());
        QVERIFY(s.zone.done_btn->isVisible());
        QVERIFY(!s.zone.adjust_btn->isVisible() && !s.zone.rotate_btn->isVisible());
        grab_to_png(&s.zone, "drop_zone_editing");

        // Drag element 2 (the card's bottom-left, display (100, 200)) 8 display px away.
        const QPointF start = s.shown()->at(2);
        press(s.editor(), start);
        move_to(s.editor(), start + QPointF(-6, 5));
        // The release triggers the snap. The drag left the corner (-12, 10) photo pixels away, so
        // it can be within 1.5 px again only by snapping.
        release(s.editor(), start + QPointF(-6, 5));
        const OptionalCorners snapped = s.zone.get_user_corners();
        // back on the card's corner, and the list moved on once more: the dragged corner is
        // element (2 + 3) % 4 = 1
        QVERIFY2(std::hypot(snapped->at(1).x() - 200, snapped->at(1).y() - 400) < 1.5,
                 qPrintable(describe(snapped)));
        s.zone.done_btn->click();
        QVERIFY(!s.editor()->editing());
        QVERIFY(s.zone.rotate_btn->isVisible());

        // Without a grey image (a failed detection) a drag is not snapped.
        s.zone._gray.reset();
        s.zone.adjust_btn->click();
        const QPointF p = s.shown()->at(0);
        press(s.editor(), p);
        move_to(s.editor(), p + QPointF(10, 10));
        release(s.editor(), p + QPointF(10, 10));
        // The corner stays exactly where it was let go, and the list keeps its order because no
        // snap has shifted it.
        QCOMPARE(s.shown()->at(0), p + QPointF(10, 10));
    }

    // The detector's box may run past the photo's edge; the slot shows it on the photo, where
    // every handle can be grabbed.
    void a_box_past_the_edge_is_held_on_the_photo() {
        FakeDetector fake;
        // Each coordinate is held to the photo's range separately: (1100, -20) becomes (1000, 0)
        // and (-30, 850) becomes (0, 800). At the display scale of 0.4 the box is then the full
        // 400 x 320.
        fake.fixed = Corners{cv::Point2f(-60, -40), cv::Point2f(1100, -20), cv::Point2f(1080, 900),
                             cv::Point2f(-30, 850)};
        Slot s;
        s.load(uniform_file(1000, 800));
        QTRY_VERIFY(s.shown());
        QVERIFY2(near(*s.shown(), box(0, 0, 400, 320)), qPrintable(describe(s.shown())));
        QVERIFY2(near(*s.zone.get_user_corners(), box(0, 0, 1000, 800)),
                 qPrintable(describe(s.zone.get_user_corners())));
        s.zone.adjust_btn->click();
        // Presses 2 px inside the bottom-right handle at (400, 320), which would be out of reach
        // had the corner stayed at (432, 360).
        press(s.editor(), {398, 318});
        move_to(s.editor(), {300, 250});
        release(s.editor(), {300, 250});
        // The corner lands on the pointer, without keeping the 2 px offset of the press, and the
        // uniform photo offers no edge to snap to.
        QCOMPARE(s.shown()->at(2), QPointF(300, 250));
    }

    void grab_slot_with_a_rendered_card() {
        FakeDetector fake;
        const Corners where = tessavo::testing::centred_quad({1600, 1200}, 1.585, 0.7, 8, 0.05);
        const auto photo = tessavo::testing::place_document(tessavo::testing::render_card(), {1600, 1200},
                                                            where, tessavo::testing::Background::Textured);
        // The photo is 1600 wide, so its detection copy has the same size and the true corners can
        // be used without scaling.
        fake.fixed = where;
        Slot s;
        s.load(photo_file(encode_jpeg(photo.image)));
        QTRY_VERIFY(s.shown());
        // Lets pending layout and paint events run before the picture is taken.
        QCoreApplication::processEvents();
        const QString path = grab_to_png(&s.zone, "drop_zone_card");
        // Checks just that the picture was written; it is there to be looked at.
        QVERIFY(QFile::exists(path));
    }
};

// Creates the QApplication that widgets need.
QTEST_MAIN(DropZoneTest)
#include "drop_zone_qtest.moc"
