// The window's update checks against a local service: the silent start-up check and the menu
// check (menu entry and Ctrl+U) with their status texts, message boxes and the update dialog.
// No raw string literals here: moc 6.4 loses the test class after one.

#include <QtTest>

#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QToolButton>

#include "detector/card_detector.h"
#include "support/http_server.h"
#include "support/scratch.h"
#include "update/modal_watcher.h"
#include "main_window.h"

#include <memory>
#include <mutex>

using tessavo::testing::EnvVarGuard;
using tessavo::testing::ScratchDir;
using tessavo::testing::TestHttpServer;
using tessavo::testing::TestReply;
using tessavo::testing::TestRequest;

using CheckedSignal = void (MainWindow::*)(const OptionalUpdateInfo&);

// Counts a signal's deliveries on the window thread, after the window's own slot.
struct Arrivals {
    int count = 0;
};
// The queued connection posts the count to the window's event loop, so it rises only while a test
// processes events. Lambda and caller share the counter, and the connection ends with the window.
std::shared_ptr<Arrivals> count(MainWindow& window, CheckedSignal signal) {
    auto arrivals = std::make_shared<Arrivals>();
    QObject::connect(&window, signal, &window, [arrivals] { ++arrivals->count; },
                     Qt::QueuedConnection);
    return arrivals;
}

class WindowUpdateChecksTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchDir> dir_;
    std::unique_ptr<EnvVarGuard> tmp_;
    std::unique_ptr<TestHttpServer> server_;
    std::mutex reply_mutex_;
    TestReply reply_;

    // The service's next answers. A delay keeps the start-up check from finishing before the
    // test has connected to the window's signals.
    void answer(const std::string& body, int status = 200, int delay_ms = 200) {
        // The server's handler copies the reply under the same lock, so it gets either the old
        // answer or the new one whole.
        std::lock_guard<std::mutex> lock(reply_mutex_);
        reply_ = TestReply{};
        reply_.body = body;
        reply_.status = status;
        reply_.delay_ms = delay_ms;
    }

    // Finds the entry by its exact text, and gives null when no action of the window carries it.
    static QAction* check_action(MainWindow& window) {
        for (auto* action : window.findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("检查更新(&U)")) return action;
        }
        return nullptr;
    }

    static QString status_text(MainWindow& window) { return window.statusBar()->currentMessage(); }

private slots:
    void initTestCase() {
        dir_ = std::make_unique<ScratchDir>();
        tmp_ = std::make_unique<EnvVarGuard>("TMPDIR", dir_->path());
        // The warm-up finds nothing at once, without a model.
        tessavo::detector::set_detect_card_override(
            [](const cv::Mat&, double, const std::string&) { return std::nullopt; });
        server_ = std::make_unique<TestHttpServer>([this](const TestRequest&) {
            std::lock_guard<std::mutex> lock(reply_mutex_);
            return reply_;
        });
        // The server has to exist by now, since its address goes into the overrides; windows made
        // later ask it instead of the real service.
        UpdateChecker::set_test_overrides({QString::fromStdString(server_->url()), 2, ""});
    }
    void cleanupTestCase() {
        UpdateChecker::set_test_overrides({});
        tessavo::detector::set_detect_card_override({});
        // The handler uses the mutex and the reply of this object, so the server goes first,
        // before those members are destroyed.
        server_.reset();
    }

    void start_up_check_is_silent_without_an_update() {
        // Unreadable text, an error status whose body nevertheless claims an update, and a plain
        // "no": none may show anything at start-up.
        const std::pair<std::string, int> replies[] = {{"not json", 200},
                                                       {"{\"has_update\": true}", 500},
                                                       {"{\"has_update\": false}", 200}};
        for (const auto& [body, status] : replies) {
            answer(body, status);
            // Made before the window, so it is already watching when the start-up check can open
            // something, and it outlives the window.
            ModalWatcher watcher;
            MainWindow window;
            const QString ready = status_text(window);
            auto arrivals = count(window, &MainWindow::auto_update_checked);
            QTRY_COMPARE_WITH_TIMEOUT(arrivals->count, 1, 10000);
            // Absence cannot be waited for, so a late box gets 50 ms to turn up before the lists
            // are checked.
            QTest::qWait(50);
            QVERIFY(watcher.seen.isEmpty());
            QVERIFY(watcher.other_dialogs.isEmpty());
            QCOMPARE(status_text(window), ready);
        }
    }

    void start_up_check_opens_the_dialog_for_an_update() {
        // The answer may sit inside "data" and say "yes" as a string. The dialog's title shows
        // 1.0.6, not the 1.0.7 of the reply.
        answer("{\"data\": {\"has_update\": \"yes\", \"current_version\": \"1.0.7\"}}");
        ModalWatcher watcher;
        MainWindow window;
        const QString ready = status_text(window);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.other_dialogs.size(), 1, 10000);
        QCOMPARE(watcher.other_dialogs[0], QStringLiteral("1.0.6 - 发现新版本"));
        QVERIFY(watcher.seen.isEmpty());
        QCOMPARE(status_text(window), ready);
    }

    void menu_check_reports_an_unreachable_service() {
        answer("", 503);
        ModalWatcher watcher;
        MainWindow window;
        // Waiting out the start-up check first means that the box counted below can come from
        // nothing but the menu check.
        auto started = count(window, &MainWindow::auto_update_checked);
        QTRY_COMPARE_WITH_TIMEOUT(started->count, 1, 10000);

        QAction* action = check_action(window);
        QVERIFY(action);
        QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
        action->trigger();
        // The progress text is set during the trigger itself; the reply is held back 200 ms, so it
        // cannot have replaced the text yet.
        QCOMPARE(status_text(window), QStringLiteral("正在检查更新..."));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
        QCOMPARE(status_text(window), QStringLiteral("检查更新失败：无法连接服务器"));
        QCOMPARE(watcher.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("检查更新"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("无法连接到更新服务器，请稍后重试。"));
        QCOMPARE(watcher.seen[0].parent.data(), static_cast<QWidget*>(&window));
        QCOMPARE(watcher.seen[0].button_count, 1);
    }

    void menu_check_reports_an_up_to_date_program() {
        struct Case {
            std::string body;
            QString latest;
        };
        // The first reply names no version and the text falls back to 1.0.6. The second has no
        // "has_update", which counts as no update, and its version carries markup.
        const Case cases[] = {{"{\"has_update\": false}", QStringLiteral("1.0.6")},
                              {"{\"current_version\": \"<b>1.0.5</b>\"}", QStringLiteral("<b>1.0.5</b>")}};
        for (const Case& c : cases) {
            answer(c.body);
            ModalWatcher watcher;
            MainWindow window;
            auto started = count(window, &MainWindow::auto_update_checked);
            QTRY_COMPARE_WITH_TIMEOUT(started->count, 1, 10000);
            check_action(window)->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
            QCOMPARE(status_text(window), QStringLiteral("已是最新版本（服务端 v") + c.latest + QStringLiteral("）"));
            QCOMPARE(watcher.seen[0].icon, QMessageBox::Information);
            QCOMPARE(watcher.seen[0].title, QStringLiteral("检查更新"));
            QCOMPARE(watcher.seen[0].text, QStringLiteral("当前版本 v1.0.6 已是最新版本（服务端 v") +
                                               c.latest + QStringLiteral("）。"));
            // Plain text makes the tags from the service appear as characters instead of turning
            // the version bold.
            QCOMPARE(watcher.seen[0].format, Qt::PlainText);
        }
    }

    void ctrl_u_finds_an_update_and_the_status_stays() {
        answer("{\"has_update\": 1, \"update_url\": \"https://x.example/s.exe\"}", 200, 0);
        ModalWatcher watcher;
        MainWindow window;
        auto started = count(window, &MainWindow::auto_update_checked);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.other_dialogs.size(), 1, 10000);  // start-up check
        QCOMPARE(started->count, 1);
        window.show();
        window.activateWindow();
        // A key shortcut is delivered to the active window, so the key press has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
        // The second dialog belongs to the key press; the first came from the start-up check.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.other_dialogs.size(), 2, 10000);
        // An empty newest version leaves nothing after the "v"; the text outlives the dialog.
        QCOMPARE(status_text(window), QStringLiteral("发现新版本 v"));
        QTest::qWait(50);
        QCOMPARE(status_text(window), QStringLiteral("发现新版本 v"));
        QVERIFY(watcher.seen.isEmpty());
    }

    // Hovering a menu entry sends the window an (empty) status tip; the window's message stays
    // until the next one all the same.
    void hovering_the_help_entries_keeps_the_status_message() {
        answer("{\"has_update\": false}");
        MainWindow window;
        auto started = count(window, &MainWindow::auto_update_checked);
        QTRY_COMPARE_WITH_TIMEOUT(started->count, 1, 10000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString message = QStringLiteral("✓ 已发送到打印机");
        // Shown after the start-up check has ended, so no result of that check can replace it.
        window.statusBar()->showMessage(message);
        auto* help = window.findChild<QToolButton*>(QStringLiteral("help_btn"));
        QVERIFY(help && help->menu());
        QMenu* menu = help->menu();
        menu->popup(help->mapToGlobal(QPoint(0, help->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        int hovered = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            QTest::mouseMove(menu, menu->actionGeometry(action).center());
            // Makes the entry active whatever the simulated pointer move achieved on this
            // platform, and the comparison below confirms it.
            menu->setActiveAction(action);
            QCOMPARE(menu->activeAction(), action);
            QCOMPARE(status_text(window), message);
            ++hovered;
        }
        // Guards against a loop that met no entries and so proved nothing; the separator is not
        // counted.
        QCOMPARE(hovered, 2);
        menu->close();
        QCOMPARE(status_text(window), message);
    }

    void a_result_for_a_closed_window_is_dropped() {
        // Replies come after 400 ms, when the window's scope has long ended. Even one after the
        // other, the two checks take about 800 ms, within the 900 ms waited below.
        answer("{\"has_update\": true}", 200, 400);
        ModalWatcher watcher;
        {
            MainWindow window;
            check_action(window)->trigger();
        }
        QTest::qWait(900);  // both checks answer meanwhile, to nobody
        QVERIFY(watcher.seen.isEmpty());
        QVERIFY(watcher.other_dialogs.isEmpty());
    }
};

QTEST_MAIN(WindowUpdateChecksTest)
#include "main_window_help_qtest.moc"
