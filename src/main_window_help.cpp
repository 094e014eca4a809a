// The help menu's work: the update checks, the silent one at start-up and the one from the menu
// (Ctrl+U), each on a plain background thread that reports through the window's signals; and the
// about box.

#include "main_window.h"

#include "app/app_env.h"
#include "update/message_box.h"
#include "update/update_dialog.h"

#include <QStatusBar>

#include <thread>

namespace {

using CheckedSignal = void (MainWindow::*)(const OptionalUpdateInfo&);

// Runs one check on a detached thread, which never holds up the end of the process; the result
// reaches the window as a queued call, or nowhere once the window is gone.
void start_check(const UpdateChecker& checker, std::shared_ptr<ReportLink<MainWindow>> link,
                 CheckedSignal checked) {
    std::thread([checker, link = std::move(link), checked] {
        const OptionalUpdateInfo info = checker.check_update();
        link->report([&](MainWindow* window) { emit (window->*checked)(info); });
    }).detach();
}

}  // namespace

void MainWindow::_auto_check_update() {
    start_check(_update_checker, _report_link, &MainWindow::auto_update_checked);
}

void MainWindow::_manual_check_update() {
    status_bar->showMessage(QStringLiteral("正在检查更新..."));
    start_check(_update_checker, _report_link, &MainWindow::manual_update_checked);
}

void MainWindow::_on_auto_check_update_finished(const OptionalUpdateInfo& info) {
    // A failed start-up check and an up-to-date program show nothing at all.
    if (info && info->has_update) _show_update_dialog(*info);
}

void MainWindow::_on_check_update_finished(const OptionalUpdateInfo& info) {
    const QString title = QStringLiteral("检查更新");
    if (!info) {
        status_bar->showMessage(QStringLiteral("检查更新失败：无法连接服务器"));
        show_plain_message_box(this, QMessageBox::Warning, title,
                               QStringLiteral("无法连接到更新服务器，请稍后重试。"));
        return;
    }
    if (info->has_update) {
        status_bar->showMessage(QStringLiteral("发现新版本 v") + info->current_version);
        _show_update_dialog(*info);
        return;
    }
    const QString running = QString::fromUtf8(_update_checker.VERSION);
    const QString latest = info->current_version.isEmpty() ? running : info->current_version;
    status_bar->showMessage(QStringLiteral("已是最新版本（服务端 v") + latest + QStringLiteral("）"));
    show_plain_message_box(this, QMessageBox::Information, title,
                           QStringLiteral("当前版本 v") + running +
                               QStringLiteral(" 已是最新版本（服务端 v") + latest +
                               QStringLiteral("）。"));
}

void MainWindow::_show_update_dialog(const UpdateInfo& info) {
    auto* dialog = new UpdateDialog(this, info, QString::fromUtf8(_update_checker.VERSION));
    dialog->exec();
    // A download it started still reports to it after it was closed.
    dialog->dispose_when_idle();
}

void MainWindow::_show_about() {
    const QString text =
        QStringLiteral("<h3>") + QString::fromUtf8(_update_checker.APP_NAME_CN).toHtmlEscaped() +
        QStringLiteral("</h3><p>版本 v") + QString::fromUtf8(_update_checker.VERSION).toHtmlEscaped() +
        QStringLiteral("</p><p>手机拍照 → 智能识别边缘 → 透视校正 → 增强 → A4 排版输出</p><p>") +
        QStringLiteral("由 %1 开发<br>网站：%2")
            .arg(QString::fromUtf8(tessavo::app::APP_VENDOR), QString::fromUtf8(tessavo::app::APP_SITE)) +
        QStringLiteral("</p>");
    show_about_box(this, QStringLiteral("关于"), text);
}
