/*
 * Drives a real UpdateDialog through its texts, buttons, downloads and failures, with a local HTTP
 * server standing in for the update host. One server lives for the whole run and answers with
 * whatever reply_ holds, so a test shapes its download by editing reply_ before it clicks. Before
 * every test the temp directory, the spawner and the installer verifier are replaced: a finished
 * download is then recorded in spawned_ instead of being started. Message boxes are observed
 * through a ModalWatcher. The test that ends the application's event loop has to remain the last
 * one.
 */
#include <QtTest>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "platform/installer_signature.h"
#include "support/http_server.h"
#include "support/scratch.h"
#include "update/modal_watcher.h"
#include "update/update_dialog.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

using tessavo::testing::EnvVarGuard;
using tessavo::testing::read_file;
using tessavo::testing::ScratchDir;
using tessavo::testing::TestHttpServer;
using tessavo::testing::TestReply;
using tessavo::testing::TestRequest;

namespace {

// current_version carries the version on offer, which the dialog shows as the latest one. The
// running version is passed to the dialog separately, so 1.0.7 here and "1.0.6" in the constructor
// calls make up one upgrade.
UpdateInfo info_for(const QString& url, bool force = false, const QString& changelog = {}) {
    UpdateInfo info;
    info.has_update = true;
    info.current_version = QStringLiteral("1.0.7");
    info.changelog = changelog;
    info.update_url = url;
    info.force_update = force;
    return info;
}

// Searches nested children too, so callers look a text up with contains() and do not depend on the
// layout or the order of the labels.
QStringList label_texts(const QWidget& w) {
    QStringList texts;
    for (auto* label : w.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

}  // namespace

class UpdateDialogTest : public QObject {
    Q_OBJECT

private:
    // TMPDIR points here during a test, which is why both the .qrn_cache downloads and
    // qrn_diag.log are looked for below it.
    std::unique_ptr<ScratchDir> dir_;
    std::unique_ptr<EnvVarGuard> tmp_;
    // Paths given to the recording spawner, in call order. An empty list means that no installer
    // was handed over.
    QStringList spawned_;
    std::unique_ptr<TestHttpServer> server_;
    // Read through the captured this at the time of a request, so changes made after init() but
    // before the click take effect.
    TestReply reply_;

    QString url(const std::string& path) { return QString::fromStdString(server_->url(path)); }

private slots:
    void initTestCase() {
        server_ = std::make_unique<TestHttpServer>([this](const TestRequest&) { return reply_; });
    }
    // Gives every test the same start: an empty directory, a default reply with a short body, a
    // spawner that records and a verifier that accepts by simply returning. Tests that need
    // another verifier or spawner replace it afterwards.
    void init() {
        dir_ = std::make_unique<ScratchDir>();
        tmp_ = std::make_unique<EnvVarGuard>("TMPDIR", dir_->path());
        spawned_.clear();
        reply_ = TestReply{};
        reply_.body = "MZ installer bytes";
        UpdateDialog::set_spawner_for_testing([this](const QString& p) { spawned_ << p; });
        tessavo::platform::set_installer_verifier_for_testing([](const std::string&) {});
    }
    // Empty functions remove the test hooks, so no lambda that captured this stays installed. The
    // TMPDIR guard goes before the directory, so the variable never names a directory that has
    // already been removed.
    void cleanup() {
        UpdateDialog::set_spawner_for_testing({});
        tessavo::platform::set_installer_verifier_for_testing({});
        tmp_.reset();
        dir_.reset();
    }
    void cleanupTestCase() { server_.reset(); }

    void builds_texts_and_buttons() {
        // The address is never contacted, because the download button is not clicked.
        UpdateDialog dialog(nullptr, info_for("https://x.example/s.exe"), "1.0.6");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("1.0.6 - 发现新版本"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 440);
        const QStringList texts = label_texts(dialog);
        for (const char* expected : {"发现新版本", "当前版本: v1.0.6", "最新版本: v1.0.7", "更新内容:",
                                     "(暂无更新说明)"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        }
        QVERIFY(dialog.progress_bar->isHidden());
        QCOMPARE(dialog.progress_bar->maximum(), 100);
        QCOMPARE(dialog.btn_later->text(), QStringLiteral("稍后再说"));
        QVERIFY(dialog.btn_later->isEnabled());
        QCOMPARE(dialog.btn_download->text(), QStringLiteral("下载并安装"));
        QCOMPARE(dialog.btn_download->minimumHeight(), 34);

        dialog.show();
        QVERIFY(!dialog.grab().isNull());
    }

    // A QLabel left on automatic format would render these strings as rich text. The test demands
    // that the tags stay visible as typed, both in the notes and in the version number.
    void server_texts_are_plain_text() {
        const QString markup = QStringLiteral("<img src=x><b>粗体</b>\n第二行");
        UpdateInfo info = info_for("https://x.example/s.exe", false, markup);
        info.current_version = QStringLiteral("<i>2.0</i>");
        UpdateDialog dialog(nullptr, info, "1.0.6");
        // Without these flags the loop would pass without checking anything if no label carried
        // the expected text.
        bool notes_found = false, version_found = false;
        for (auto* label : dialog.findChildren<QLabel*>()) {
            if (label->text() == markup) {
                notes_found = true;
                QCOMPARE(label->textFormat(), Qt::PlainText);
                QVERIFY(label->wordWrap());
                QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            }
            if (label->text() == QStringLiteral("最新版本: v<i>2.0</i>")) {
                version_found = true;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        QVERIFY(notes_found);
        QVERIFY(version_found);
    }

    // A forced update leaves the later button in place but disabled, with a tooltip that gives the
    // reason.
    void force_update_locks_the_later_button() {
        UpdateDialog dialog(nullptr, info_for("https://x.example/s.exe", true), "1.0.6");
        QCOMPARE(dialog.btn_later->text(), QStringLiteral("必须更新"));
        QVERIFY(!dialog.btn_later->isEnabled());
        QCOMPARE(dialog.btn_later->toolTip(), QStringLiteral("本次为强制更新，请先升级到最新版本"));
    }

    void empty_address_warns_and_changes_nothing() {
        UpdateDialog dialog(nullptr, info_for(""), "1.0.6");
        // The watcher has to exist before the click: the box opens inside click(), and the count
        // is read straight afterwards without waiting.
        ModalWatcher watcher;
        dialog.btn_download->click();
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("下载失败"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("无效的下载链接。"));
        QCOMPARE(watcher.seen[0].button_count, 1);
        QCOMPARE(dialog.btn_download->text(), QStringLiteral("下载并安装"));
        QVERIFY(dialog.btn_later->isEnabled());
        QVERIFY(dialog.progress_bar->isHidden());
    }

    // With no length announced there is no total to compute a percentage from, so the download
    // must finish without a single progress signal.
    void without_length_the_bar_keeps_its_value() {
        reply_.send_length = false;
        // The path ends in "get", which is no installer name, so the file is stored under the
        // fallback name idcard_setup.exe. An address ending in s.exe keeps its own name.
        UpdateDialog dialog(nullptr, info_for(url("/get")), "1.0.6");
        dialog.progress_bar->setValue(37);
        QSignalSpy progress(&dialog, &UpdateDialog::download_progress);
        dialog.btn_download->click();
        // The dialog is never shown, so isVisible() would be false whatever the bar's state.
        // isHidden() reflects the bar's own show and hide calls.
        QVERIFY(!dialog.progress_bar->isHidden());
        QVERIFY(!dialog.btn_later->isEnabled());
        QCOMPARE(dialog.btn_download->text(), QStringLiteral("下载中..."));
        // Waiting this way keeps processing events, which lets the outcome of the download reach
        // the dialog on this thread.
        QTRY_COMPARE_WITH_TIMEOUT(spawned_.size(), 1, 10000);
        QVERIFY(progress.isEmpty());
        QCOMPARE(spawned_[0], QString::fromStdString(*dir_ / ".qrn_cache/idcard_setup.exe"));
    }

    // After a failed download both buttons work again and the download button offers a retry. This
    // holds for a forced update too: its later button becomes enabled although it still reads
    // 必须更新.
    void failures_allow_a_retry() {
        struct Case {
            const char* name;
            int status;
            std::optional<std::size_t> announced;
            bool force;
        };
        // The interrupted case answers 200 and announces 100000 bytes, but the body from init()
        // has only 18, so the transfer ends short.
        const Case cases[] = {{"not found", 404, {}, false},
                              {"not found, forced", 404, {}, true},
                              {"interrupted", 200, 100000, false}};
        for (const Case& c : cases) {
            reply_.status = c.status;
            reply_.announced_length = c.announced;
            UpdateDialog dialog(nullptr, info_for(url("/s.exe"), c.force), "1.0.6");
            ModalWatcher watcher;
            QSignalSpy errors(&dialog, &UpdateDialog::download_error);
            dialog.btn_download->click();
            QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
            QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
            QCOMPARE(watcher.seen[0].title, QStringLiteral("下载失败"));
            // The expected text is built from the argument of download_error, which ties the box
            // to the signal without fixing the wording of the network error.
            QCOMPARE(watcher.seen[0].text,
                     QStringLiteral("下载更新包失败：\n") + errors[0][0].toString());
            QCOMPARE(watcher.seen[0].format, Qt::PlainText);
            QCOMPARE(dialog.btn_download->text(), QStringLiteral("重试下载"));
            QVERIFY2(dialog.btn_download->isEnabled(), c.name);
            QVERIFY2(dialog.btn_later->isEnabled(), c.name);
            QCOMPARE(dialog.btn_later->text(),
                     c.force ? QStringLiteral("必须更新") : QStringLiteral("稍后再说"));
            QVERIFY(dialog.progress_bar->isHidden());
            QVERIFY(spawned_.isEmpty());
            // A missing log becomes an empty string, so the search below fails as an ordinary
            // check. The search starts at the "] " in front of the message, so whatever precedes
            // it in the log line is not compared.
            const std::string log = read_file(*dir_ / "qrn_diag.log").value_or("");
            QVERIFY(log.find("] 下载更新包失败: " + errors[0][0].toString().toStdString()) !=
                    std::string::npos);
        }
    }

    // Removing the accepting verifier brings the real check back. The body served is no signed
    // installer, so the check refuses it, the box mentions the signature (签名), and the dialog ends
    // in the same retry state as after a failed transfer.
    void real_signature_check_refuses_the_hand_over() {
        tessavo::platform::set_installer_verifier_for_testing({});
        UpdateDialog dialog(nullptr, info_for(url("/s.exe")), "1.0.6");
        ModalWatcher watcher;
        dialog.btn_download->click();
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("下载失败"));
        QVERIFY(watcher.seen[0].text.contains(QStringLiteral("签名")));
        QVERIFY(spawned_.isEmpty());
        QCOMPARE(dialog.btn_download->text(), QStringLiteral("重试下载"));
    }

    // Emits download_done by hand with a path that was never created, so no server is involved.
    // The dialog first shows completion, with the new title and the bar at 100, and then finds the
    // file missing. The title therefore stays even though a failure is reported.
    void missing_file_at_the_end_is_incomplete() {
        UpdateDialog dialog(nullptr, info_for(url("/s.exe")), "1.0.6");
        ModalWatcher watcher;
        emit dialog.download_done(QString::fromStdString(*dir_ / "gone.exe"));
        QTRY_COMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("下载更新包失败：\n下载文件不完整"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("下载完成！即将安装..."));
        QCOMPARE(dialog.progress_bar->value(), 100);
        QVERIFY(dialog.progress_bar->isHidden());
        QVERIFY(spawned_.isEmpty());
    }

    // Here the download succeeded and only the start failed, so the dialog offers no retry: both
    // buttons stay disabled and the box names the saved file for the user to run. The exception's
    // text ends up in the box and in the log.
    void hand_over_that_cannot_start_keeps_the_dialog() {
        UpdateDialog::set_spawner_for_testing(
            [](const QString&) { throw std::runtime_error("no shell here"); });
        UpdateDialog dialog(nullptr, info_for(url("/s.exe")), "1.0.6");
        ModalWatcher watcher;
        dialog.btn_download->click();
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
        const QString path = QString::fromStdString(*dir_ / ".qrn_cache/s.exe");
        QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("启动失败"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("无法启动安装程序：\nno shell here\n\n安装包已保存到：\n") + path);
        QCOMPARE(dialog.progress_bar->value(), 100);
        QVERIFY(!dialog.btn_download->isEnabled());
        QCOMPARE(dialog.btn_download->text(), QStringLiteral("下载中..."));
        QVERIFY(!dialog.btn_later->isEnabled());
        QVERIFY(dialog.result() != QDialog::Accepted);
        const std::string log = read_file(*dir_ / "qrn_diag.log").value_or("");
        QVERIFY(log.find("] 启动安装程序失败: no shell here\n") != std::string::npos);
    }

    // The 300 ms delay keeps the request pending while the dialog is rejected. dispose_when_idle()
    // leaves the deletion to the dialog itself, so the test has no delete and uses the QPointer to
    // see when the object is gone.
    void closing_during_a_download_still_hands_over() {
        reply_.delay_ms = 300;
        QPointer<UpdateDialog> dialog = new UpdateDialog(nullptr, info_for(url("/s.exe")), "1.0.6");
        dialog->show();
        dialog->btn_download->click();
        dialog->reject();  // Escape or the close button
        dialog->dispose_when_idle();
        QVERIFY(dialog);  // kept until its download has reported
        QTRY_COMPARE_WITH_TIMEOUT(spawned_.size(), 1, 10000);
        QTRY_VERIFY(dialog.isNull());
    }

    // The box a failure opens belongs to the closed dialog; the download thread ends while it
    // is still open, and the dialog must outlive it.
    void closing_during_a_download_that_fails_keeps_the_box_alive() {
        // Repeats the spawner from init(), because the loop installs one per case. It lets the
        // final check show that the first two cases never reached the spawner.
        const auto record = [this](const QString& p) { spawned_ << p; };
        struct Case {
            const char* title;
            tessavo::platform::InstallerVerifier verifier;  // empty: the real check, which refuses
            UpdateDialog::Spawner spawner;
        };
        // Three points of failure after the transfer: the verifier refuses, the verifier accepts
        // but the file has vanished, and the spawner throws. Only the last counts as a failed
        // start and gets the title 启动失败.
        const Case cases[] = {
            {"下载失败", {}, record},
            {"下载失败", [](const std::string& path) { std::remove(path.c_str()); }, record},
            {"启动失败", [](const std::string&) {},
             [](const QString&) { throw std::runtime_error("no shell here"); }},
        };
        for (const Case& c : cases) {
            tessavo::platform::set_installer_verifier_for_testing(c.verifier);
            UpdateDialog::set_spawner_for_testing(c.spawner);
            // 3000 bytes in pieces of 1000 make three pieces with pauses of 100 ms, so the
            // download is still running when the dialog is rejected a few statements later.
            reply_.body = std::string(3000, 'i');
            reply_.piece_bytes = 1000;
            reply_.piece_delay_ms = 100;
            QPointer<UpdateDialog> dialog =
                new UpdateDialog(nullptr, info_for(url("/s.exe")), "1.0.6");
            ModalWatcher watcher(300);
            dialog->show();
            dialog->btn_download->click();
            dialog->reject();
            dialog->dispose_when_idle();
            QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
            QCOMPARE(watcher.seen[0].title, QString::fromUtf8(c.title));
            QTRY_VERIFY(dialog.isNull());
            QVERIFY(spawned_.isEmpty());
        }
    }

    // Unlike dispose_when_idle(), a plain delete does not wait for the download. Its late result
    // must then be dropped, with no hand-over and no access to the deleted dialog.
    void a_dialog_that_is_gone_gets_no_report() {
        reply_.delay_ms = 300;
        auto* dialog = new UpdateDialog(nullptr, info_for(url("/s.exe")), "1.0.6");
        dialog->btn_download->click();
        delete dialog;  // e.g. the window that owned it was closed
        // Well beyond the 300 ms delay, and it processes events, so a report still on its way
        // would arrive within this wait.
        QTest::qWait(800);
        QVERIFY(spawned_.isEmpty());
    }

    // Last: once the application's event loop has been ended, later modal loops return at once.
    void download_hands_over_and_quits() {
        // Three pieces of 100000 bytes with a known length, so progress can be reported and has to
        // end at 100.
        reply_.body = std::string(300000, 'i');
        reply_.piece_bytes = 100000;
        reply_.piece_delay_ms = 10;
        auto* dialog = new UpdateDialog(nullptr, info_for(url("/dl/setup.exe")), "1.0.6");
        QSignalSpy progress(dialog, &UpdateDialog::download_progress);
        QSignalSpy done(dialog, &UpdateDialog::download_done);

        // The real event loop, so that the dialog's request to quit can be seen ending it.
        bool timed_out = false;
        // Fires once exec() is running. With the dialog as context, the click is dropped if the
        // dialog no longer exists.
        QTimer::singleShot(0, dialog, [dialog] { dialog->btn_download->click(); });
        // Ends the loop if the dialog never asks to quit, so the test fails instead of hanging.
        // Exit code 1 is distinct from the 0 expected of a normal quit.
        QTimer::singleShot(10000, qApp, [&timed_out] {
            timed_out = true;
            QCoreApplication::exit(1);
        });
        // open() returns at once and starts no loop of its own, so the exec() below is the loop
        // that the dialog's quit request has to end.
        dialog->open();
        const int rc = QCoreApplication::exec();
        QVERIFY(!timed_out);
        QCOMPARE(rc, 0);

        // Only the last part of the address path, setup.exe, becomes the file name; "dl" is not
        // recreated in the cache.
        const QString expected = QString::fromStdString(*dir_ / ".qrn_cache/setup.exe");
        // Comparing the whole list also proves that the hand-over happened exactly once.
        QCOMPARE(spawned_, QStringList{expected});
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0][0].toString(), expected);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("下载完成！即将安装..."));
        QCOMPARE(dialog->progress_bar->value(), 100);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last()[0].toInt(), 100);
        QCOMPARE(read_file(expected.toStdString()), reply_.body);

        const std::string log = read_file(*dir_ / "qrn_diag.log").value_or("");
        // This address needs no change before use, so the raw and the safe entry carry the same
        // text.
        QVERIFY(log.find("] 下载更新包 raw_url=" + server_->url("/dl/setup.exe") + "\n") != std::string::npos);
        QVERIFY(log.find("] 下载更新包 safe_url=" + server_->url("/dl/setup.exe") + "\n") != std::string::npos);
        delete dialog;
    }
};

// The class is defined in a .cpp file, so the moc output has to be included below it for its slots
// to be found and run.
QTEST_MAIN(UpdateDialogTest)
#include "update_dialog_qtest.moc"
