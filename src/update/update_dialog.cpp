/*
 * Builds the update window, downloads the installer on a separate thread and acts on the result on
 * the dialog's own thread. A click starts the thread, whose code reaches the dialog only through
 * the shared link; progress, success and failure come back as queued signals. Success hands over
 * to the installer and quits the program, failure makes the download button ready for a retry. The
 * counters for running downloads and open boxes hold back a requested deletion until both are
 * zero.
 */
#include "update/update_dialog.h"

#include "inference/diag_log.h"
#include "platform/installer_handover.h"
#include "update/installer_download.h"
#include "update/message_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <mutex>

#include <unistd.h>

namespace {

constexpr char kFontFamily[] = "Microsoft YaHei";
constexpr int kButtonMinHeightPx = 34;
constexpr int kMinWidthPx = 440;

std::mutex g_spawner_mutex;
UpdateDialog::Spawner g_spawner;

QFont yahei(int points, bool bold = false) {
    QFont font(QString::fromLatin1(kFontFamily), points);
    font.setBold(bold);
    return font;
}

// Under QLabel's default AutoText, a text that looks like HTML would be rendered as rich text;
// here its tags show as typed.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // texts from the server are never markup
    label->setText(text);
    return label;
}

void diag(const QString& text) { tessavo::detector::_diag_log(text.toStdString()); }

}  // namespace

// _build() must finish before a download can report, because the slots use progress_bar and the
// buttons without a null check.
UpdateDialog::UpdateDialog(QWidget* parent, const UpdateInfo& info_in, const QString& version)
    : QDialog(parent), info(info_in), current_version(version), link_(std::make_shared<Link>(this)) {
    setWindowTitle(current_version + QStringLiteral(" - 发现新版本"));
    setModal(true);
    setMinimumWidth(kMinWidthPx);
    _build();
    _connect_signals();
}

// A running download shares ownership of the link and can outlive the dialog, so the link is cut
// before the members it reports into are destroyed.
UpdateDialog::~UpdateDialog() { link_->cut(); }

std::optional<QString> UpdateDialog::temp_file() const {
    std::lock_guard<std::mutex> lock(temp_file_mutex_);
    return temp_file_;
}

void UpdateDialog::_build() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* heading = new QLabel(QStringLiteral("发现新版本"), this);
    heading->setFont(yahei(16, true));
    heading->setStyleSheet(QStringLiteral("color: #2468c2;"));
    layout->addWidget(heading);

    auto* version_box = new QFrame(this);
    version_box->setStyleSheet(QStringLiteral(
        "QFrame { background: #fff; border: 1px solid #e5e7eb; border-radius: 6px; }"));
    auto* box_layout = new QVBoxLayout(version_box);
    box_layout->setContentsMargins(15, 12, 15, 12);
    auto* current_label = plain_label(QStringLiteral("当前版本: v") + current_version, version_box);
    current_label->setFont(yahei(11));
    box_layout->addWidget(current_label);
    // The two names differ in meaning: info.current_version is the newest version the service
    // offers, current_version the one running.
    auto* latest_label = plain_label(QStringLiteral("最新版本: v") + info.current_version, version_box);
    latest_label->setFont(yahei(14, true));
    latest_label->setStyleSheet(QStringLiteral("color: #1ca050;"));
    box_layout->addWidget(latest_label);
    layout->addWidget(version_box);

    layout->addWidget(new QLabel(QStringLiteral("更新内容:"), this));

    auto* notes = plain_label(
        info.changelog.isEmpty() ? QStringLiteral("(暂无更新说明)") : info.changelog, this);
    notes->setFont(yahei(9));
    notes->setStyleSheet(
        QStringLiteral("background: #f5f5f5; padding: 8px; border-radius: 4px;"));
    notes->setWordWrap(true);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(notes);

    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->hide();
    layout->addWidget(progress_bar);

    auto* buttons = new QHBoxLayout();
    btn_later = new QPushButton(QStringLiteral("稍后再说"), this);
    btn_later->setMinimumHeight(kButtonMinHeightPx);
    connect(btn_later, &QPushButton::clicked, this, &QDialog::reject);
    btn_download = new QPushButton(QStringLiteral("下载并安装"), this);
    btn_download->setMinimumHeight(kButtonMinHeightPx);
    connect(btn_download, &QPushButton::clicked, this, &UpdateDialog::_on_download);
    buttons->addWidget(btn_later);
    buttons->addStretch();
    buttons->addWidget(btn_download);
    layout->addLayout(buttons);

    if (info.force_update) {
        btn_later->setText(QStringLiteral("必须更新"));
        btn_later->setEnabled(false);
        btn_later->setToolTip(QStringLiteral("本次为强制更新，请先升级到最新版本"));
    }
}

// The signals are emitted on the download thread. Queued delivery runs the slots on the dialog's
// thread, where widgets may be touched, and copies the arguments, so the strings that
// _do_download() passes by reference may go out of scope at once.
void UpdateDialog::_connect_signals() {
    connect(this, &UpdateDialog::download_progress, this, &UpdateDialog::_on_progress,
            Qt::QueuedConnection);
    connect(this, &UpdateDialog::download_done, this, &UpdateDialog::_on_done, Qt::QueuedConnection);
    connect(this, &UpdateDialog::download_error, this, &UpdateDialog::_on_error,
            Qt::QueuedConnection);
}

void UpdateDialog::_on_download() {
    const QString url = info.update_url;
    if (url.isEmpty()) {
        _show_box(QMessageBox::Warning, QStringLiteral("下载失败"),
                  QStringLiteral("无效的下载链接。"));
        return;
    }
    btn_download->setText(QStringLiteral("下载中..."));
    btn_download->setEnabled(false);
    btn_later->setEnabled(false);
    progress_bar->show();

    // A thread object without a parent: it is never destroyed while it runs, and a download
    // still going at exit is left to the process.
    std::shared_ptr<Link> link = link_;
    QThread* thread = QThread::create([link, url] { _do_download(link, url); });
    connect(thread, &QThread::finished, this, &UpdateDialog::_on_thread_ended);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A count and not a flag: a retry can start before the finished signal of the failed
    // download's thread has been handled.
    ++running_downloads_;
    thread->start();
}

// Progress, the temporary path and the outcome go through link->report(), which supplies the
// dialog pointer. download_installer() keeps this thread busy until it returns a path or throws;
// every exception becomes download_error, because one that left the thread function would
// terminate the program.
void UpdateDialog::_do_download(const std::shared_ptr<Link>& link, const QString& url) {
    InstallerDownloadCallbacks callbacks;
    callbacks.on_temp_file = [&link](const std::string& path) {
        // Stored directly and not through a signal, so temp_file() has the path without waiting
        // for the dialog's event loop.
        link->report([&path](UpdateDialog* d) {
            std::lock_guard<std::mutex> lock(d->temp_file_mutex_);
            d->temp_file_ = QString::fromStdString(path);
        });
    };
    callbacks.on_addresses = [](const std::string& raw, const std::string& safe) {
        tessavo::detector::_diag_log("下载更新包 raw_url=" + raw);
        tessavo::detector::_diag_log("下载更新包 safe_url=" + safe);
    };
    callbacks.on_progress = [&link](int pct) {
        link->report([pct](UpdateDialog* d) { emit d->download_progress(pct); });
    };
    try {
        const QString path = QString::fromStdString(download_installer(url, callbacks));
        link->report([&path](UpdateDialog* d) { emit d->download_done(path); });
    } catch (const std::exception& e) {
        const QString msg = QString::fromUtf8(e.what());
        link->report([&msg](UpdateDialog* d) { emit d->download_error(msg); });
    } catch (...) {
        link->report([](UpdateDialog* d) { emit d->download_error(QStringLiteral("未知错误")); });
    }
}

void UpdateDialog::_on_progress(int pct) { progress_bar->setValue(pct); }

void UpdateDialog::_on_done(const QString& path) {
    progress_bar->setValue(100);
    setWindowTitle(QStringLiteral("下载完成！即将安装..."));
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _on_error(QStringLiteral("下载文件不完整"));
        return;
    }
    try {
        _spawn_installer_after_exit(path);
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        diag(QStringLiteral("启动安装程序失败: ") + reason);
        _show_box(QMessageBox::Critical, QStringLiteral("启动失败"),
                  QStringLiteral("无法启动安装程序：\n") + reason +
                      QStringLiteral("\n\n安装包已保存到：\n") + path);
        return;
    }
    // Reached only when the hand-over raised no error. The started shell waits for this process to
    // end, so the installer cannot run until the program quits.
    accept();
    QCoreApplication::quit();
}

void UpdateDialog::_on_error(const QString& msg) {
    diag(QStringLiteral("下载更新包失败: ") + msg);
    progress_bar->hide();
    btn_download->setText(QStringLiteral("重试下载"));
    btn_download->setEnabled(true);
    btn_later->setEnabled(true);
    // Shown last because the call waits for the user; the buttons are already usable when the box
    // closes.
    _show_box(QMessageBox::Critical, QStringLiteral("下载失败"),
              QStringLiteral("下载更新包失败：\n") + msg);
}

void UpdateDialog::_show_box(QMessageBox::Icon icon, const QString& title, const QString& text) {
    // The box is the dialog's child and lives on this stack: a thread that ends while it waits
    // must not delete the dialog under it.
    ++open_boxes_;
    show_plain_message_box(this, icon, title, text);
    --open_boxes_;
    _dispose_if_idle();
}

// A download posts its result before its thread emits finished, and both are queued to the dialog,
// so _on_done() or _on_error() is entered before this count drops.
void UpdateDialog::_on_thread_ended() {
    --running_downloads_;
    _dispose_if_idle();
}

void UpdateDialog::dispose_when_idle() {
    dispose_pending_ = true;
    _dispose_if_idle();
}

// Example: the dialog is closed during a download that then fails. The download count drops to 0
// while the failure box holds open_boxes_ at 1, so deletion is scheduled only once the box
// returns. deleteLater() keeps the object alive until control is back in the event loop, so the
// calling slot can finish.
void UpdateDialog::_dispose_if_idle() {
    if (dispose_pending_ && running_downloads_ == 0 && open_boxes_ == 0) deleteLater();
}

void UpdateDialog::_spawn_installer_after_exit(const QString& installer_path) {
    Spawner spawner;
    {
        // The function is copied under the lock and called outside it, so a spawner that calls
        // set_spawner_for_testing() does not deadlock.
        std::lock_guard<std::mutex> lock(g_spawner_mutex);
        spawner = g_spawner;
    }
    if (spawner) {
        spawner(installer_path);
        return;
    }
    tessavo::platform::spawn_installer_after_exit(installer_path.toStdString(), ::getpid());
}

void UpdateDialog::set_spawner_for_testing(Spawner spawner) {
    std::lock_guard<std::mutex> lock(g_spawner_mutex);
    g_spawner = std::move(spawner);
}
