#pragma once

// The dialog that offers a newer version: shows both versions and the change notes, downloads
// the installer on a background thread and hands over to it once the program has exited.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include "update/report_link.h"
#include "update/update_checker.h"

class QProgressBar;
class QPushButton;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(QWidget* parent, const UpdateInfo& info, const QString& current_version);
    ~UpdateDialog() override;

    const UpdateInfo info;
    const QString current_version;  // the running version

    // The installer path of the download started last (set on its thread), or none.
    std::optional<QString> temp_file() const;

    // Deletes the dialog now, or once its download threads have ended: their reports still
    // lead to the hand-over, or to the failure box, after the dialog was closed.
    void dispose_when_idle();

    // Starts the shell that waits for this process to end and then runs the installer; returns
    // at once, throws when it cannot be started.
    static void _spawn_installer_after_exit(const QString& installer_path);

    // Test seam: replaces the hand-over. An empty function restores it.
    using Spawner = std::function<void(const QString& installer_path)>;
    static void set_spawner_for_testing(Spawner spawner);

    QProgressBar* progress_bar = nullptr;
    QPushButton* btn_later = nullptr;
    QPushButton* btn_download = nullptr;

signals:
    void download_progress(int pct);
    void download_done(const QString& path);
    void download_error(const QString& msg);

private:
    using Link = ReportLink<UpdateDialog>;

    void _build();
    void _connect_signals();
    void _on_download();
    void _on_progress(int pct);
    void _on_done(const QString& path);
    void _on_error(const QString& msg);
    void _on_thread_ended();
    // Shows a box over the dialog; the dialog is not deleted while one is open.
    void _show_box(QMessageBox::Icon icon, const QString& title, const QString& text);
    void _dispose_if_idle();

    // Runs on the download thread: emits only while the dialog still exists.
    static void _do_download(const std::shared_ptr<Link>& link, const QString& url);

    std::shared_ptr<Link> link_;
    mutable std::mutex temp_file_mutex_;  // written on the download thread
    std::optional<QString> temp_file_;
    int running_downloads_ = 0;
    int open_boxes_ = 0;
    bool dispose_pending_ = false;
};
