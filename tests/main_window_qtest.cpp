// The main window offscreen: start-up state, the process button's rule, whole runs in both modes
// with rendered photos, saving, printing with stand-ins for lp, errors and closing during a run.
// Dialogs, message boxes and the shell verbs go through the window's seams.

#include "main_window.h"

#include "app/app_env.h"
#include "detector/card_detector.h"
#include "pipeline/image_processor.h"
#include "platform/print_file.h"
#include "platform/qt/app_identity.h"
#include "support/render.h"
#include "widgets/drop_zone.h"
#include "widgets/process_workers.h"
#include "widgets/result_preview.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>


using tessavo::pipeline::Corners;

namespace {

// Where the rendered documents lie, as fractions of the photo's size. Both photos of a run use
// the same place, so the stand-in detector can answer for either from the image it is given.
const Corners kCardPlace = {cv::Point2f(0.18f, 0.22f), cv::Point2f(0.80f, 0.25f),
                            cv::Point2f(0.78f, 0.76f), cv::Point2f(0.20f, 0.73f)};
// Corners run clockwise from the top left. On a 1600 x 1200 photo the first lies at 192, 180. The
// sides are slightly askew, so correcting the page takes a real perspective warp.
const Corners kPagePlace = {cv::Point2f(0.12f, 0.15f), cv::Point2f(0.88f, 0.13f),
                            cv::Point2f(0.90f, 0.86f), cv::Point2f(0.10f, 0.84f)};

// A file that cannot be opened gives an empty array, which recorded_dpi reports as "other" with 0
// dpi, so a missing file fails the comparison and not the read.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The resolution a PNG (pHYs, pixels per metre) or JPEG (JFIF density in dots per inch) records.
struct Recorded {
    // "PNG", "JPEG" or "other", taken from the leading bytes and not from the file's name.
    QString format;
    // Stays 0 when no resolution is recorded or its unit is not one that converts to dots per
    // inch.
    int dpi = 0;
};

Recorded recorded_dpi(const QString& path) {
    QByteArray f = file_bytes(path);
    // char may be signed; without the cast 0xFF would read as -1 and spoil both the signature test
    // and the shifts.
    auto u8 = [&](int i) { return static_cast<unsigned char>(f[i]); };
    auto be32 = [&](int i) { return (u8(i) << 24) | (u8(i + 1) << 16) | (u8(i + 2) << 8) | u8(i + 3); };
    if (f.startsWith("\x89PNG\r\n\x1a\n")) {
        // After the four letters of the chunk type come the horizontal and vertical densities,
        // four bytes each with the highest first, and then a unit byte. That puts them at offsets
        // 4, 8 and 12 from the match.
        int at = f.indexOf("pHYs");
        if (at < 0) return {"PNG", 0};
        int ppm = be32(at + 4);
        // Unit 1 means the metre. 300 dpi is stored as 11811 pixels per metre: 11811 * 0.0254 =
        // 299.9994, and adding 0.5 before cutting off the fraction gives 300.
        return {"PNG", u8(at + 12) == 1 ? static_cast<int>(ppm * 0.0254 + 0.5) : 0};
    }
    // The JFIF header has its name at offset 6, the unit at 13 and the horizontal density at 14
    // and 15. The length check keeps these reads inside the file, and the explicit 5 includes the
    // name's closing zero.
    if (f.size() > 18 && u8(0) == 0xFF && u8(1) == 0xD8 && f.mid(6, 5) == QByteArray("JFIF\0", 5)) {
        int units = u8(13);
        // 300 is stored as the bytes 1 and 44: 1 * 256 + 44.
        int density = (u8(14) << 8) | u8(15);
        return {"JPEG", units == 1 ? density : 0};
    }
    return {"other", 0};
}

// A pipeline call that waits until the test lets it go, for runs that must last.
struct Gate {
    // Written by the test's thread and polled by the worker's, hence atomic.
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    void pass() {
        // Set before the wait, so a test that sees it knows the run has reached its correction and
        // will stay there until the gate opens.
        entered = true;
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString photos_;
    QString desktop_;
    std::unique_ptr<MainWindow> w_;

    // What went through the seams.
    struct SaveDialogCall {
        QString title, start, filter;
    };
    std::vector<SaveDialogCall> save_calls_;
    // Paths the save dialog will return, used up from the front. With none left it returns an
    // empty path, as a cancelled dialog does.
    std::deque<QString> save_answers_;
    struct Box {
        QString kind, title, text;
    };
    std::vector<Box> boxes_;
    bool answer_yes_ = false;
    std::vector<QString> opened_folders_;
    bool open_folder_fails_ = false;
    // QVERIFY returns without a value and so cannot stand in a callback that must return one. A
    // wrong parent is noted here and checked in cleanup.
    bool orphan_dialog_ = false;

    QString card_photo_ = {};
    QString card_photo2_ = {};
    QString page_photo_ = {};
    QString page_photo2_ = {};

    MainWindow& w() { return *w_; }
    QString status() { return w().status_bar->currentMessage(); }

    void make_window() {
        w_ = std::make_unique<MainWindow>();
        // The callbacks replace the real dialogs before a test touches the window, so nothing
        // modal can block the run. They read this object's members when called, so a test may set
        // its answers after the window is made.
        w().get_save_file_name = [this](QWidget* parent, const QString& title, const QString& start,
                                        const QString& filter) {
            if (parent != w_.get()) orphan_dialog_ = true;
            save_calls_.push_back({title, start, filter});
            QString answer = save_answers_.empty() ? QString() : save_answers_.front();
            if (!save_answers_.empty()) save_answers_.pop_front();
            return answer;
        };
        w().ask_yes_no = [this](QWidget* parent, const QString& title, const QString& text) {
            if (parent != w_.get()) orphan_dialog_ = true;
        boxes_.push_back({"question", title, text});
            return answer_yes_;
        };
        w().show_critical = [this](QWidget*, const QString& title, const QString& text) {
            boxes_.push_back({"critical", title, text});
        };
        w().show_warning = [this](QWidget*, const QString& title, const QString& text) {
            boxes_.push_back({"warning", title, text});
        };
        w().show_about_box = [this](QWidget*, const QString& title, const QString& text) {
            boxes_.push_back({"about", title, text});
        };
        w().open_folder = [this](const QString& folder) {
            if (open_folder_fails_) throw std::runtime_error("no file manager");
            opened_folders_.push_back(folder);
        };
        w().desktop_folder = [this] { return desktop_; };
    }

    // Gives the photo's path, or an empty one if the file could not be opened, on which the tests
    // that load it then fail.
    QString write_photo(const QString& name, const cv::Mat& image) {
        QString path = photos_ + "/" + name;
        auto bytes = tessavo::testing::encode(image, ".jpg", 92);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Loads `path` into `zone` and waits until the slot shows it.
    void load(DropZone* zone, const QString& path) {
        // The spy is set up before loading starts, so the signal cannot slip past it.
        QSignalSpy shown(zone, &DropZone::file_selected);
        zone->load_image(path);
        // A failed check inside a helper leaves the helper alone; the calling test goes on and
        // usually fails at its next check.
        QTRY_VERIFY2_WITH_TIMEOUT(shown.count() == 1, qPrintable("slot did not take " + path), 10000);
    }

    // Loads both photos of `mode` and waits until their slots have detected the corners, so a
    // run warps the documents rather than the whole photos.
    void load_mode(const QString& mode) {
        const bool household = mode == "household";
        // Switches to the household mode but not back: for "idcard" the window must already be in
        // that mode, as a new one is.
        if (household) w().mode_combo->setCurrentIndex(1);
        DropZone* first = household ? w().head_zone : w().front_zone;
        DropZone* second = household ? w().self_zone : w().back_zone;
        load(first, household ? page_photo_ : card_photo_);
        load(second, household ? page_photo2_ : card_photo2_);
        // has_image alone would not do: corners are found after the slot has taken its photo, and
        // a run started earlier would go without them.
        QTRY_VERIFY_WITH_TIMEOUT(first->get_user_corners() && second->get_user_corners(), 20000);
    }

    // Processes events while it waits, which the end of a run needs in order to reach the window.
    void wait_for_run_end() { QTRY_VERIFY_WITH_TIMEOUT(!w()._running, 60000); }

    // A finished run in `mode` with the real pipeline.
    void run_in(const QString& mode) {
        load_mode(mode);
        // Qt ignores clicks on a disabled button, so without this check a run that was never
        // started would pass the wait below at once.
        QVERIFY(w().process_btn->isEnabled());
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        wait_for_run_end();
        QCOMPARE(status(), QStringLiteral("✓ 处理完成！"));
    }

    // Makes every run of the window use `correct` for both photos and the real composition.
    void use_pipeline(std::function<tessavo::pipeline::ProcessedImage(
                          const tessavo::pipeline::Bytes&, const std::optional<Corners>&)>
                          correct) {
        // The callback lasts as long as the window holds it, so `correct` is captured by value.
        // Each worker then gets its own copy and does not depend on the window for it.
        w().prepare_worker = [correct](PairProcessWorker& worker) { worker.calls.correct = correct; };
    }

    // Makes every run wait in its first correction until the test opens the gate. The gate
    // outlives the window's workers: it belongs to the test object.
    Gate& hold_runs() {
        // Frees the gate of an earlier test, so a worker still waiting at it must have ended;
        // cleanup opens the gate and waits for that reason.
        gate_ = std::make_unique<Gate>();
        Gate* gate = gate_.get();
        use_pipeline([gate](const tessavo::pipeline::Bytes& bytes, const std::optional<Corners>& c) {
            gate->pass();
            // Once let through, a held run does the real correction, so its result is a proper
            // one.
            return tessavo::pipeline::process_card_image(bytes, c);
        });
        return *gate;
    }
    std::unique_ptr<Gate> gate_;

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        // Set before the first window is made. The print tests expect the print copy directly
        // inside this folder.
        qputenv("TMPDIR", tmp_.path().toUtf8());
        photos_ = tmp_.path() + "/photos";
        desktop_ = tmp_.path() + "/Desktop";
        QVERIFY(QDir().mkpath(photos_));
        QVERIFY(QDir().mkpath(desktop_));
        tessavo::platform::apply_application_identity(QStringLiteral("Tessavo"),
                                                      QStringLiteral("Tessavo"));
        // The start-up update check asks a closed port on this machine, never the network.
        UpdateChecker::set_test_overrides({QStringLiteral("http://127.0.0.1:9"), 1, ""});

        // The detector answers with the document's place in whatever copy it is given.
        tessavo::detector::set_detect_card_override(
            [](const cv::Mat& image, double, const std::string& kind) -> std::optional<Corners> {
                // countNonZero accepts a single channel, so the image is viewed as one wide
                // channel first. A wholly black image counts as holding no document.
                if (cv::countNonZero(image.reshape(1)) == 0) return std::nullopt;  // the warm-up
                // Fractions scale to the size of whatever is passed in, so a reduced copy and the
                // full photo get matching corners.
                return tessavo::testing::scaled_quad(kind == "hukou" ? kPagePlace : kCardPlace, image.size());
            });

        using namespace tessavo::testing;
        cv::Size photo_size(1600, 1200);
        // The seed varies the rendering, so front and back are different pictures. The card is
        // drawn at 1011 x 638, the size that a corrected side is expected to have.
        auto card = [&](std::uint32_t seed) {
            return place_document(render_card(1011, 638, seed), photo_size,
                                  tessavo::testing::scaled_quad(kCardPlace, photo_size), Background::Textured, seed)
                .image;
        };
        auto page = [&](std::uint32_t seed) {
            return place_document(render_household_page(1689, 1240, 60, seed), photo_size,
                                  tessavo::testing::scaled_quad(kPagePlace, photo_size), Background::Plain, seed)
                .image;
        };
        card_photo_ = write_photo("front.jpg", card(1));
        card_photo2_ = write_photo("back.jpg", card(2));
        page_photo_ = write_photo("head.jpg", page(3));
        page_photo2_ = write_photo("self.jpg", page(4));
    }

    // Qt Test calls this before each test function and again for each data row, so every row
    // begins with an unused window and empty records.
    void init() {
        save_calls_.clear();
        save_answers_.clear();
        boxes_.clear();
        answer_yes_ = false;
        opened_folders_.clear();
        open_folder_fails_ = false;
        orphan_dialog_ = false;
        make_window();
    }

    void cleanup() {
        tessavo::platform::set_print_program_for_testing("");
        QVERIFY2(!orphan_dialog_, "dialogs have the window as parent");
        // A test that failed half-way may leave a run waiting at its gate.
        if (gate_) gate_->open = true;
        // Waits for the worker after the gate is open; the other way round, a run left at its gate
        // would use up the whole minute.
        if (w_ && w_->_worker) w_->_worker->wait(60000);
        if (w_) {
            w_->close();
            w_.reset();
        }
    }

    void startUpState() {
        QCOMPARE(w().windowTitle(), QStringLiteral("Tessavo"));
        QCOMPARE(w().minimumSize(), QSize(1040, 720));
        QCOMPARE(w().size(), QSize(1160, 820));
        QCOMPARE(w()._mode, QStringLiteral("idcard"));
        QCOMPARE(w().mode_combo->currentIndex(), 0);
        QCOMPARE(w().mode_combo->count(), 2);
        QCOMPARE(w().mode_combo->itemText(0), QStringLiteral("📇  身份证拼接"));
        QCOMPARE(w().mode_combo->itemData(1).toString(), QStringLiteral("household"));
        for (DropZone* zone : {w().front_zone, w().back_zone, w().head_zone, w().self_zone}) {
            QVERIFY(!zone->has_image());
        }
        w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w()));
        QVERIFY(w().idcard_upload->isVisible());
        QVERIFY(!w().household_upload->isVisible());
        QVERIFY(!w().process_btn->isEnabled());
        QVERIFY(w().reset_btn->isEnabled());
        // Grey while disabled: sample the button's middle row away from its text.
        QImage button = w().process_btn->grab().toImage();
        QColor edge = button.pixelColor(button.width() / 8, button.height() / 2);
        QCOMPARE(edge.name(), QStringLiteral("#d0d0d0"));
        QVERIFY(!w().progress_bar->isVisible());
        QVERIFY(!w().loading_label->isVisible());
        QVERIFY(w().loading_label->text().isEmpty());
        QVERIFY(!w().result_area->isVisible());
        // QMainWindow makes an empty menu bar when asked for one it lacks, so the test looks at
        // visibility and entries instead of expecting null.
        QVERIFY(!w().menuBar()->isVisible());
        QVERIFY(w().menuBar()->actions().isEmpty());
        QCOMPARE(status(), QStringLiteral("就绪 — 请上传身份证正反面图片"));
        auto* maker = w().status_bar->findChild<QLabel*>("maker_label");
        QVERIFY(maker);
        QVERIFY(maker->text().contains(tessavo::app::APP_VENDOR));
        QVERIFY(maker->text().contains(tessavo::app::APP_SITE));
        QCOMPARE(w().download_btn->text(), QStringLiteral("💾 下载 A4 排版图片 (PNG, 300DPI)"));
    }

    void helpMenuAndAbout() {
        QCOMPARE(w().help_btn->text(), QStringLiteral("帮助(&H)"));
        QCOMPARE(w().help_btn->popupMode(), QToolButton::InstantPopup);
        QMenu* menu = w().help_btn->menu();
        QVERIFY(menu);
        QList<QAction*> actions = menu->actions();
        // The separator is an action as well: two entries and the line between them.
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), QStringLiteral("检查更新(&U)"));
        QCOMPARE(actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("关于(&A)"));
        QVERIFY(actions[2]->shortcut().isEmpty());

        // Ctrl+U reaches the update entry with the menu closed.
        w().show();
        w().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w()));
        // Listening to the action itself shows that the shortcut reached it without depending on
        // the outcome of the check it starts.
        QSignalSpy update_spy(actions[0], &QAction::triggered);
        QTest::keyClick(&w(), Qt::Key_U, Qt::ControlModifier);
        QCOMPARE(update_spy.count(), 1);

        actions[2]->trigger();
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0].kind, QStringLiteral("about"));
        QCOMPARE(boxes_[0].title, QStringLiteral("关于"));
        QVERIFY2(boxes_[0].text.startsWith(QStringLiteral("<h3>Tessavo</h3><p>版本 v1.0.6</p><p>手机拍照 → "
                                                          "智能识别边缘 → 透视校正 → 增强 → A4 排版输出</p><p>")),
                 qPrintable(boxes_[0].text));
        QVERIFY(boxes_[0].text.contains(tessavo::app::APP_SITE));
        QVERIFY(boxes_[0].text.endsWith("</p>"));
    }

    void modeSwitchTexts() {
        // isVisible is false for any child of a hidden window, so the window has to be shown
        // before the upload areas can be told apart.
        w().show();
        w().mode_combo->setCurrentIndex(1);
        QCOMPARE(w()._mode, QStringLiteral("household"));
        QVERIFY(!w().idcard_upload->isVisible());
        QVERIFY(w().household_upload->isVisible());
        QCOMPARE(w().result_section_title->text(), QStringLiteral("📋 校正后的户口本"));
        QCOMPARE(w().front_result_label->text(), QStringLiteral("户主页"));
        QCOMPARE(w().back_result_label->text(), QStringLiteral("本人页"));
        QCOMPARE(w().save_first_btn->text(), QStringLiteral("📥 单独保存户主页"));
        QCOMPARE(w().save_second_btn->text(), QStringLiteral("📥 单独保存本人页"));
        QCOMPARE(w().download_btn->text(), QStringLiteral("💾  下载 A4 排版图片 (户口本, PNG, 300DPI)"));
        QCOMPARE(status(), QStringLiteral("就绪 — 请上传户口本户主页和本人页图片"));

        w().mode_combo->setCurrentIndex(0);
        QCOMPARE(w().front_result_label->text(), QStringLiteral("正面（人像面）"));
        // After a switch the icon is followed by two spaces, whereas the start-up text has one;
        // the comparison is exact, so the two texts are not interchangeable.
        QCOMPARE(w().download_btn->text(), QStringLiteral("💾  下载 A4 排版图片 (PNG, 300DPI)"));
        QCOMPARE(status(), QStringLiteral("就绪 — 请上传身份证正反面图片"));
    }

    void loadTextNamesTheFileWhateverTheSeparator() {
        // Not a picture: the signals are emitted directly, so the slots decode nothing and the
        // handling of the name is tested alone.
        const QByteArray bytes("x");
        emit w().front_zone->file_selected(bytes, QStringLiteral("C:\\照片\\正面.jpg"));
        QCOMPARE(status(), QStringLiteral("已加载正面图片：正面.jpg"));
        // A path with both separators: the name begins after the last of either kind, here the
        // slash that follows "a\b".
        emit w().back_zone->file_selected(bytes, QStringLiteral("/home/u/a\\b/反面.png"));
        QCOMPARE(status(), QStringLiteral("已加载反面图片：反面.png"));
        // The household slots are hidden in this mode, yet their loads are reported as well.
        emit w().head_zone->file_selected(bytes, QStringLiteral("head.jpg"));
        QCOMPARE(status(), QStringLiteral("已加载户主页图片：head.jpg"));
        emit w().self_zone->file_selected(bytes, QStringLiteral("/p/self.jpg"));
        QCOMPARE(status(), QStringLiteral("已加载本人页图片：self.jpg"));
    }

    void processButtonRule() {
        // Holding the run keeps it from ending between the checks made while it is going on.
        Gate& gate = hold_runs();
        QPushButton* btn = w().process_btn;
        load(w().front_zone, card_photo_);
        QVERIFY(!btn->isEnabled());
        load(w().back_zone, card_photo2_);
        QVERIFY(btn->isEnabled());
        // The two card photos do not count for the household mode, which needs its own pair.
        w().mode_combo->setCurrentIndex(1);
        QVERIFY(!btn->isEnabled());
        load(w().head_zone, page_photo_);
        QVERIFY(!btn->isEnabled());
        w().mode_combo->setCurrentIndex(0);
        QVERIFY2(btn->isEnabled(), "the card photos are still in their slots");

        QTest::mouseClick(btn, Qt::LeftButton);
        // Holds straight after the click, before any event is processed, so a second click cannot
        // get in between.
        QVERIFY(w()._running);
        QVERIFY(!btn->isEnabled());
        QVERIFY(!w().reset_btn->isEnabled());
        QCOMPARE(status(), QStringLiteral("正在智能识别和校正..."));
        QTRY_VERIFY(gate.entered);

        // Loads and switches during the run never enable the button.
        load(w().front_zone, card_photo2_);
        QCOMPARE(status(), QStringLiteral("已加载正面图片：back.jpg"));
        QVERIFY(!btn->isEnabled());
        w().mode_combo->setCurrentIndex(1);
        // The household slots are now both filled, so the button would be enabled here if the run
        // did not forbid it.
        load(w().self_zone, page_photo2_);
        QVERIFY(!btn->isEnabled());
        w().mode_combo->setCurrentIndex(0);
        QVERIFY(!btn->isEnabled());
        QTest::mouseClick(btn, Qt::LeftButton);  // disabled: no second run
        QVERIFY(!btn->isEnabled());

        gate.open = true;
        wait_for_run_end();
        QVERIFY(btn->isEnabled());
        QVERIFY(w().reset_btn->isEnabled());
        // The mode was left and chosen again during the run. It matches the run's own mode when
        // the result arrives, so the result is shown. The window itself is hidden, hence
        // isVisibleTo.
        QVERIFY(w().result_area->isVisibleTo(&w()));
    }

    void wholeRun_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("side_size");
        // The size is that of one corrected side; the A4 page has the same size in both modes.
        QTest::newRow("idcard") << QStringLiteral("idcard") << QSize(1011, 638);
        QTest::newRow("household") << QStringLiteral("household") << QSize(1689, 1240);
    }

    void wholeRun() {
        QFETCH(QString, mode);
        QFETCH(QSize, side_size);
        w().show();
        load_mode(mode);
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        // Checked right after the click, while the event loop has not yet had a chance to deliver
        // the end of the run.
        QVERIFY(w().progress_bar->isVisible());
        QVERIFY(w().loading_label->isVisible());
        QVERIFY(!w().result_area->isVisible());
        wait_for_run_end();
        QCOMPARE(status(), QStringLiteral("✓ 处理完成！"));
        QVERIFY(boxes_.empty());
        QVERIFY(!w().progress_bar->isVisible());
        QVERIFY(!w().loading_label->isVisible());
        QVERIFY(w().result_area->isVisible());
        QVERIFY(w().a4_result_preview->has_result());
        QVERIFY(w().front_result_preview->has_result());
        QVERIFY(w().back_result_preview->has_result());
        const bool household = mode == "household";
        const auto& first = household ? w()._head_img : w()._front_img;
        const auto& second = household ? w()._self_img : w()._back_img;
        QVERIFY(first && second && w()._a4_img);
        QCOMPARE(QSize(first->cols, first->rows), side_size);
        QCOMPARE(QSize(second->cols, second->rows), side_size);
        // A4 at 300 dpi: 210 mm / 25.4 * 300 is about 2480, and 297 mm gives about 3508.
        QCOMPARE(QSize(w()._a4_img->cols, w()._a4_img->rows), QSize(2480, 3508));
        // A run fills the images of its own mode and leaves those of the other empty.
        QVERIFY(!(household ? w()._front_img : w()._head_img));

        // Switching away and back forgets the result; the photos stay.
        w().mode_combo->setCurrentIndex(household ? 0 : 1);
        // Two switches end in the mode the run was made in, so a result still missing here was
        // dropped by the switch and not merely hidden.
        w().mode_combo->setCurrentIndex(household ? 1 : 0);
        QVERIFY(!w()._a4_img);
        QVERIFY(!w().result_area->isVisible());
        QVERIFY(!w().a4_result_preview->has_result());
        QVERIFY(w().process_btn->isEnabled());
    }

    void loadingAPhotoForgetsTheResult() {
        run_in("idcard");
        QVERIFY(w()._a4_img);
        load(w().head_zone, page_photo_);  // a slot of the other mode counts too
        QVERIFY(!w()._a4_img);
        QVERIFY(!w().result_area->isVisibleTo(&w()));
        QVERIFY(w().process_btn->isEnabled());
    }

    // A photo that does not decode never reaches a run (the slot refuses it); an error the run
    // meets is shown with its text.
    void processingErrorIsShownAndTheButtonComesBack() {
        // The return type is spelt out because a lambda that does nothing but throw would be
        // deduced to return void and not fit the pipeline's signature.
        use_pipeline([](const tessavo::pipeline::Bytes&, const std::optional<Corners>&)
                         -> tessavo::pipeline::ProcessedImage {
            throw std::runtime_error(tessavo::pipeline::PHOTO_UNREADABLE_MESSAGE);
        });
        load_mode("idcard");
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        wait_for_run_end();
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0].kind, QStringLiteral("critical"));
        QCOMPARE(boxes_[0].title, QStringLiteral("处理失败"));
        QCOMPARE(boxes_[0].text, QStringLiteral("图片处理时出错：\n无法读取图片，请确认是有效图片文件"));
        QCOMPARE(status(), QStringLiteral("✗ 处理失败"));
        QVERIFY(w().process_btn->isEnabled());
        QVERIFY(w().reset_btn->isEnabled());
        QVERIFY(!w().progress_bar->isVisibleTo(&w()));
        QVERIFY(!w().result_area->isVisibleTo(&w()));
        // The photos stay in their slots after an error, so the user can try again without loading
        // them anew.
        QVERIFY(w().front_zone->has_image());
    }

    void emptyErrorTextKeepsTheSecondLine() {
        use_pipeline([](const tessavo::pipeline::Bytes&, const std::optional<Corners>&)
                         -> tessavo::pipeline::ProcessedImage { throw std::runtime_error(""); });
        load_mode("idcard");
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        wait_for_run_end();
        QCOMPARE(boxes_.size(), size_t(1));
        // The message keeps its line break though nothing follows it: an exception without text
        // still gives a box.
        QCOMPARE(boxes_[0].text, QStringLiteral("图片处理时出错：\n"));
    }

    void resetEmptiesBothModes() {
        // Photos are put into both modes and the reset is made from the card mode, so the
        // household slots are emptied while hidden.
        load_mode("household");
        w().mode_combo->setCurrentIndex(0);
        load(w().front_zone, card_photo_);
        QTest::mouseClick(w().reset_btn, Qt::LeftButton);
        for (DropZone* zone : {w().front_zone, w().back_zone, w().head_zone, w().self_zone}) {
            QVERIFY(!zone->has_image());
        }
        QCOMPARE(w()._mode, QStringLiteral("idcard"));
        QVERIFY(!w().process_btn->isEnabled());
        QCOMPARE(status(), QStringLiteral("就绪 — 请上传身份证正反面图片"));
    }

    void resultOfARunWhoseModeWasLeftIsNotShown() {
        Gate& gate = hold_runs();
        load_mode("idcard");
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        QTRY_VERIFY(gate.entered);
        // The mode changes while the worker is held, so the result is certain to arrive after the
        // switch.
        w().mode_combo->setCurrentIndex(1);
        gate.open = true;
        wait_for_run_end();
        // The result is dropped, not stored for later: neither the mode that was left nor the new
        // one gets an image.
        QVERIFY(!w()._a4_img && !w()._front_img && !w()._head_img);
        QVERIFY(!w().result_area->isVisibleTo(&w()));
        QVERIFY(!w().process_btn->isEnabled());  // no register photos yet
        QVERIFY(w().reset_btn->isEnabled());
    }

    void savePage_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("filter");
        // The format found in the file, which need not be that of the button pressed.
        QTest::addColumn<QString>("written");
        QTest::newRow("png button") << "idcard" << "download_btn" << "page.png" << "身份证_A4排版.png"
                                    << "PNG 图片 (*.png);;所有文件 (*.*)" << "PNG";
        QTest::newRow("jpg button") << "idcard" << "save_jpg_btn" << "page.jpg" << "身份证_A4排版.jpg"
                                    << "JPG 图片 (*.jpg);;所有文件 (*.*)" << "JPEG";
        // The name's ending beats the button, whatever its case: the JPG button with "page.PNG"
        // writes a PNG.
        QTest::newRow("jpg button, .PNG name") << "idcard" << "save_jpg_btn" << "page.PNG"
                                               << "身份证_A4排版.jpg"
                                               << "JPG 图片 (*.jpg);;所有文件 (*.*)" << "PNG";
        // A name without an ending is written as JPEG, even from the PNG button.
        QTest::newRow("png button, no dot") << "idcard" << "download_btn" << "page" << "身份证_A4排版.png"
                                            << "PNG 图片 (*.png);;所有文件 (*.*)" << "JPEG";
        QTest::newRow("household png") << "household" << "download_btn" << "户口.png"
                                       << "户口本_A4排版.png" << "PNG 图片 (*.png);;所有文件 (*.*)"
                                       << "PNG";
    }

    void savePage() {
        QFETCH(QString, mode);
        QFETCH(QString, button);
        QFETCH(QString, chosen);
        QFETCH(QString, proposed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        run_in(mode);
        const QString target = desktop_ + "/" + chosen;
        // A file from an earlier row would otherwise be read in place of one that was not written.
        QFile::remove(target);
        // The dialog is answered during the click, so the path must be queued beforehand.
        save_answers_.push_back(target);
        answer_yes_ = true;
        QTest::mouseClick(w().findChild<QPushButton*>(button), Qt::LeftButton);

        QCOMPARE(save_calls_.size(), size_t(1));
        QCOMPARE(save_calls_[0].title, QStringLiteral("保存 A4 排版图片"));
        QCOMPARE(save_calls_[0].start, desktop_ + "/" + proposed);
        QCOMPARE(save_calls_[0].filter, filter);
        Recorded r = recorded_dpi(target);
        QCOMPARE(r.format, written);
        QCOMPARE(r.dpi, 300);
        QCOMPARE(status(), QStringLiteral("✓ 已保存到：") + target);
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0].kind, QStringLiteral("question"));
        QCOMPARE(boxes_[0].title, QStringLiteral("保存成功"));
        QCOMPARE(boxes_[0].text,
                 QStringLiteral("图片已保存到：\n") + target + QStringLiteral("\n\n是否打开所在文件夹？"));
        // The folder opened is the one that holds the chosen file, and it is opened once.
        QCOMPARE(opened_folders_, std::vector<QString>{desktop_});
    }

    void saveQuestionAnsweredNoOrCancelled() {
        run_in("idcard");
        save_answers_.push_back(desktop_ + "/no.png");
        answer_yes_ = false;
        w()._save("PNG");
        QVERIFY(opened_folders_.empty());
        QCOMPARE(status(), QStringLiteral("✓ 已保存到：") + desktop_ + "/no.png");

        // Cancel: nothing written, nothing shown.
        boxes_.clear();
        // Empties the folder of the file saved above, so that finding it empty at the end proves
        // the cancelled save wrote nothing.
        QDir(desktop_).removeRecursively();
        QDir().mkpath(desktop_);
        // No answer is queued any more, so the dialog returns an empty path, which the window
        // takes as a cancel.
        w()._save("JPG");
        QCOMPARE(save_calls_.size(), size_t(2));
        QVERIFY(boxes_.empty());
        QVERIFY(QDir(desktop_).isEmpty());
    }

    void folderThatCannotBeOpenedIsNotAFailedSave() {
        run_in("idcard");
        const QString target = desktop_ + "/opened.png";
        save_answers_.push_back(target);
        answer_yes_ = true;
        open_folder_fails_ = true;
        w()._save("PNG");
        QCOMPARE(recorded_dpi(target).format, QStringLiteral("PNG"));
        QCOMPARE(status(), QStringLiteral("✓ 已保存到：") + target);
        // The success question comes first and the warning second. Failing to open the folder does
        // not take back the saved file or its status text.
        QCOMPARE(boxes_.size(), size_t(2));
        QCOMPARE(boxes_[1].kind, QStringLiteral("warning"));
        QCOMPARE(boxes_[1].title, QStringLiteral("打开文件夹失败"));
        QVERIFY(boxes_[1].text.contains(target));
        QVERIFY(boxes_[1].text.contains(QStringLiteral("no file manager")));
    }

    void saveFailureKeepsTheStatusText() {
        run_in("idcard");
        // A file standing where a folder should be, and a folder that does not exist: both fail
        // for every user, root included.
        const QString not_a_folder = tmp_.path() + "/plain_file";
        QFile plain(not_a_folder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        for (const QString& target : {not_a_folder + "/page.png", tmp_.path() + "/missing/dir/page.png"}) {
            // The question or error of the previous target would otherwise be counted with this
            // one.
            boxes_.clear();
            save_answers_.push_back(target);
            w()._save("PNG");
            QCOMPARE(boxes_.size(), size_t(1));
            QCOMPARE(boxes_[0].kind, QStringLiteral("critical"));
            QCOMPARE(boxes_[0].title, QStringLiteral("保存失败"));
            // The text must be longer than its fixed beginning, so the reason for the failure has
            // to follow, whatever the system's wording.
            QVERIFY2(boxes_[0].text.startsWith(QStringLiteral("无法保存文件：")) &&
                         boxes_[0].text.size() > QStringLiteral("无法保存文件：").size(),
                     qPrintable(boxes_[0].text));
            // The text left by the finished run stays; a failed save does not announce itself in
            // the status bar.
            QCOMPARE(status(), QStringLiteral("✓ 处理完成！"));
            QVERIFY(!QFile::exists(target));
        }
    }

    void saveOneSide_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("title");
        // The word for this side in the status text, which reads "✓ 正面已保存到：" and the path for the
        // card's front.
        QTest::addColumn<QString>("side");
        QTest::addColumn<QSize>("size");
        QTest::newRow("card front") << "idcard" << "save_first_btn" << "身份证_正面.jpg"
                                    << "保存身份证_正面图片" << "正面" << QSize(1011, 638);
        QTest::newRow("card back") << "idcard" << "save_second_btn" << "身份证_反面.jpg"
                                   << "保存身份证_反面图片" << "反面" << QSize(1011, 638);
        QTest::newRow("head page") << "household" << "save_first_btn" << "户口本_户主页.jpg"
                                   << "保存户口本_户主页图片" << "户主页" << QSize(1689, 1240);
        QTest::newRow("own page") << "household" << "save_second_btn" << "户口本_本人页.jpg"
                                  << "保存户口本_本人页图片" << "本人页" << QSize(1689, 1240);
    }

    void saveOneSide() {
        QFETCH(QString, mode);
        QFETCH(QString, button);
        QFETCH(QString, proposed);
        QFETCH(QString, title);
        QFETCH(QString, side);
        QFETCH(QSize, size);
        run_in(mode);
        const QString target = desktop_ + "/" + proposed;
        QFile::remove(target);
        save_answers_.push_back(target);
        QTest::mouseClick(w().findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(save_calls_.size(), size_t(1));
        QCOMPARE(save_calls_[0].title, title);
        QCOMPARE(save_calls_[0].start, desktop_ + "/" + proposed);
        QCOMPARE(save_calls_[0].filter, QStringLiteral("JPEG 图片 (*.jpg);;PNG 图片 (*.png);;所有文件 (*.*)"));
        Recorded r = recorded_dpi(target);
        QCOMPARE(r.format, QStringLiteral("JPEG"));
        QCOMPARE(r.dpi, 300);
        // Read back from disk, to show that the corrected side was saved at its full size and not
        // as the preview displays it.
        QImage saved(target);
        QCOMPARE(saved.size(), size);
        QCOMPARE(status(), QStringLiteral("✓ ") + side + QStringLiteral("已保存到：") + target);
        QVERIFY2(boxes_.empty(), "saving one side asks nothing");
    }

    void nothingToSaveOrPrintBeforeARun() {
        // These are called directly and not through their buttons: without a result they must
        // return before any dialog, and without touching the status text.
        w()._save("PNG");
        w()._save_single("first");
        w()._print_a4();
        QVERIFY(save_calls_.empty());
        QVERIFY(boxes_.empty());
        QCOMPARE(status(), QStringLiteral("就绪 — 请上传身份证正反面图片"));
    }

    void printHandsThePrintCopyToLp_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("idcard") << "idcard";
        QTest::newRow("household") << "household";
    }

    void printHandsThePrintCopyToLp() {
        QFETCH(QString, mode);
        run_in(mode);
        const QString record = tmp_.path() + "/lp_args";
        QFile::remove(record);
        const QString lp = tmp_.path() + "/lp-ok";
        write_script(lp, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\n");
        const QString copy = tmp_.path() + "/id_card_a4_temp.png";
        QFile::remove(copy);
        QTest::mouseClick(w().print_btn, Qt::LeftButton);
        QTRY_COMPARE(status(), QStringLiteral("✓ 已发送到打印机"));
        QVERIFY(boxes_.empty());
        // Exactly two arguments: "--", which ends the options so that a path could not be taken
        // for one, and the copy.
        QCOMPARE(QString::fromUtf8(file_bytes(record)), QStringLiteral("--\n") + copy + "\n");
        // The print copy is the program's own: readable by the user alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(!(QFileInfo(copy).permissions() & others));
        Recorded r = recorded_dpi(copy);
        QCOMPARE(r.format, QStringLiteral("PNG"));
        QCOMPARE(r.dpi, 300);
        QCOMPARE(QImage(copy).size(), QSize(2480, 3508));
    }

    void printFailureTellsWhereTheCopyLies() {
        run_in("idcard");
        write_script(tmp_.path() + "/lp-fail", "echo 'lp: Error - no default destination available.' >&2\nexit 1\n");
        QTest::mouseClick(w().print_btn, Qt::LeftButton);
        const QString copy = tmp_.path() + "/id_card_a4_temp.png";
        QTRY_COMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0].kind, QStringLiteral("warning"));
        QCOMPARE(boxes_[0].title, QStringLiteral("打印失败"));
        QVERIFY2(boxes_[0].text.startsWith(QStringLiteral("无法调用打印机：")), qPrintable(boxes_[0].text));
        QVERIFY(boxes_[0].text.contains(QStringLiteral("no default destination available")));
        QVERIFY(boxes_[0].text.endsWith(QStringLiteral("\n\n临时文件已保存到：\n") + copy +
                                        QStringLiteral("\n您可手动打印此文件。")));
        QCOMPARE(status(), QStringLiteral("✓ 处理完成！"));
        // The copy stays on disk after the failure, since the message tells the user to print it
        // by hand.
        QCOMPARE(recorded_dpi(copy).format, QStringLiteral("PNG"));
    }

    // lp runs while the window goes on: here it waits for a file that the test writes from the
    // window thread after the click, which a window blocked in lp would never get to.
    void printKeepsTheWindowRunningWhileLpWorks() {
        run_in("idcard");
        const QString go = tmp_.path() + "/lp_go";
        const QString calls = tmp_.path() + "/lp_calls";
        QFile::remove(go);
        QFile::remove(calls);
        // The script logs its start and then looks for the file up to 400 times, 0.05 s apart,
        // some 20 s in all. Its last test sets the exit status, so it succeeds if the file came
        // and fails if it gave up.
        write_script(tmp_.path() + "/lp-wait",
                     "echo x >> '" + calls +
                         "'\n"
                         "i=0\nwhile [ ! -e '" +
                         go +
                         "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                         "[ -e '" +
                         go + "' ]\n");
        QTest::mouseClick(w().print_btn, Qt::LeftButton);
        QVERIFY(!w().print_btn->isEnabled());
        // Bypasses the disabled button: the method itself must refuse a second job while the first
        // is running.
        w()._print_a4();  // one job at a time
        // Opening for writing creates the file, and that is all the script waits for; the
        // temporary object closes it again.
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QTRY_COMPARE(status(), QStringLiteral("✓ 已发送到打印机"));
        QVERIFY(boxes_.empty());
        QVERIFY(w().print_btn->isEnabled());
        // One line for one start of the script, so the second print call launched nothing.
        QCOMPARE(file_bytes(calls), QByteArray("x\n"));
    }

    void printCopyThatCannotBeWrittenIsReported() {
        // A folder where the print copy goes: nothing can be handed to lp, and the user is told.
        run_in("idcard");
        const QString copy = tmp_.path() + "/id_card_a4_temp.png";
        QFile::remove(copy);
        // Makes a folder with the file's own name, which no user can open for writing as a file.
        QVERIFY(QDir().mkpath(copy));
        const QString record = tmp_.path() + "/lp_called";
        QFile::remove(record);
        write_script(tmp_.path() + "/lp-record", "touch '" + record + "'\n");
        QTest::mouseClick(w().print_btn, Qt::LeftButton);
        // Frees the name for later tests. It succeeds only while the folder is empty, so it also
        // shows that nothing was put inside.
        QVERIFY(QDir().rmdir(copy));
        QVERIFY2(!QFile::exists(record), "lp must not be called without a print copy");
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0].kind, QStringLiteral("warning"));
        QCOMPARE(boxes_[0].title, QStringLiteral("打印失败"));
        QVERIFY2(boxes_[0].text.startsWith(QStringLiteral("无法生成打印文件：")), qPrintable(boxes_[0].text));
        QCOMPARE(status(), QStringLiteral("✓ 处理完成！"));
    }

    void closeDuringARun() {
        // A run still going on after the wait does not keep the window open, is not destroyed
        // while it runs, and its late result reaches nobody.
        Gate& gate = hold_runs();
        w().show();
        load_mode("idcard");
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        QTRY_VERIFY(gate.entered);
        // A QPointer turns null when its object is deleted, so the test can tell a worker that
        // still runs from one that has been released.
        QPointer<PairProcessWorker> worker = w()._worker;
        // The gate is still shut, so the close must give up waiting for the worker and go through
        // nonetheless.
        QVERIFY(w().close());
        QVERIFY(!w().isVisible());
        QVERIFY(worker && worker->isRunning());
        gate.open = true;
        QVERIFY(worker->wait(60000));
        // Gives a late result time to be delivered, so that its absence below means something.
        QTest::qWait(50);
        QVERIFY(!w()._a4_img);
        QVERIFY(!w().result_area->isVisibleTo(&w()));
        QVERIFY(boxes_.empty());
        // The release needs the event loop, which the waiting macro keeps running.
        QTRY_VERIFY2(worker.isNull(), "the ended worker is released");
    }

    void closeWhileTheRunEndsWithinTheWait() {
        Gate& gate = hold_runs();
        load_mode("idcard");
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        QTRY_VERIFY(gate.entered);
        // close() blocks this thread while it waits for the run, so another thread has to open the
        // gate, 100 ms later.
        std::thread opener([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate.open = true;
        });
        QVERIFY(w().close());
        opener.join();
        // Either outcome will do: the window may have let go of the worker or still hold one that
        // has finished.
        QVERIFY(!w()._worker || w()._worker->isFinished());
        QTest::qWait(50);
        QVERIFY2(!w()._a4_img, "a run that ends during the close is not shown");
    }

    void destroyingTheWindowLeavesRunningThreadsAlone() {
        // The window goes while a run is still going on: its worker must not be destroyed.
        Gate& gate = hold_runs();
        load_mode("idcard");
        QTest::mouseClick(w().process_btn, Qt::LeftButton);
        QTRY_VERIFY(gate.entered);
        QPointer<PairProcessWorker> worker = w()._worker;
        // Drops the window's callback during the run. The worker has its own copy of the
        // correction and goes on with it.
        w().prepare_worker = nullptr;
        w_->close();
        w_.reset();
        // Still alive after the window's destruction, so the window does not take the worker down
        // with it as a child object would be.
        QVERIFY(worker && worker->isRunning());
        gate.open = true;
        QVERIFY(worker->wait(60000));
        QTRY_VERIFY(worker.isNull());
    }

    void looksLikeTheWindow() {
        // The gradient behind, the white panel in front; written out as pictures when
        // TESSAVO_SCREENSHOT_DIR names a folder.
        const QString shots = qEnvironmentVariable("TESSAVO_SCREENSHOT_DIR");
        w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w()));
        QImage before = w().grab().toImage();
        QColor corner = before.pixelColor(2, 2);
        // The gradient has moved on a little from its starting colour two pixels in, so each
        // channel may differ by up to 5.
        QVERIFY2(qAbs(corner.red() - 0x66) < 6 && qAbs(corner.green() - 0x7e) < 6 &&
                     qAbs(corner.blue() - 0xea) < 6,
                 qPrintable(corner.name()));
        QWidget* panel = w().idcard_upload->parentWidget();
        // mapTo turns the panel's coordinates into the window's, which are those of the grabbed
        // picture. Eight pixels in at half height is clear of the rounded corners.
        QPoint inside = panel->mapTo(&w(), QPoint(8, panel->height() / 2));
        QCOMPARE(before.pixelColor(inside).name(), QStringLiteral("#ffffff"));
        // The panel's rounded corner lets the gradient through.
        QPoint panel_corner = panel->mapTo(&w(), QPoint(1, 1));
        QVERIFY2(before.pixelColor(panel_corner).name() != QStringLiteral("#ffffff"),
                 "the panel's corners are rounded");
        if (!shots.isEmpty()) before.save(shots + "/idcard_before.png");

        run_in("idcard");
        // Lets the layout and repainting settle, so that the pictures show the finished state.
        QTest::qWait(100);
        if (!shots.isEmpty()) {
            w().grab().save(shots + "/idcard_after.png");
            w().result_area->grab().save(shots + "/idcard_results.png");
        }
        w().mode_combo->setCurrentIndex(1);
        QTest::qWait(50);
        if (!shots.isEmpty()) w().grab().save(shots + "/household_before.png");
        // The mode is already chosen, so the switch inside changes nothing and the run starts from
        // the state just pictured.
        run_in("household");
        QTest::qWait(100);
        if (!shots.isEmpty()) {
            w().grab().save(shots + "/household_after.png");
            w().result_area->grab().save(shots + "/household_results.png");
        }
        QVERIFY(w().a4_result_preview->has_result());
    }

private:
    void write_script(const QString& path, const QString& body) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\n" + body).toUtf8());
        // Writes out what is still buffered before the script can be started; a half-written
        // script would run differently.
        f.close();
        // The execute bit is needed for the script to be started as a program.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Stays in force until cleanup clears it, so a script is used by the test that wrote it
        // and not by the next one.
        tessavo::platform::set_print_program_for_testing(QFile::encodeName(path).toStdString());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_qtest.moc"
