#pragma once

// The program's only top-level window: the gradient backdrop with its header, the mode
// selector, and the white panel with the two photo slots of the current mode, the action bar,
// the progress display and the result area. Processing and the print job run on threads of
// their own; saving happens on the window thread.

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <opencv2/core.hpp>

#include "update/report_link.h"
#include "update/update_checker.h"

class QCloseEvent;
class QEvent;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class QWidget;
class DropZone;
class GradientBackground;
class ImagePreview;
class ModelPreloadWorker;
class PairProcessWorker;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Seams, so that tests run without modal dialogs, a printer or a file manager. Each defaults
    // to the real thing.
    // The save dialog: (parent, title, starting path, filter) -> chosen path, empty when cancelled.
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)>
        get_save_file_name;
    // The question box with Yes and No: (parent, title, text) -> whether Yes was answered.
    std::function<bool(QWidget*, const QString&, const QString&)> ask_yes_no;
    // Critical, warning and about boxes: (parent, title, text).
    std::function<void(QWidget*, const QString&, const QString&)> show_critical;
    std::function<void(QWidget*, const QString&, const QString&)> show_warning;
    std::function<void(QWidget*, const QString&, const QString&)> show_about_box;
    // The shell's "open" verb on a folder and its "print" verb on a file; both throw on failure.
    // The print verb is called on a thread of its own.
    std::function<void(const QString&)> open_folder;
    std::function<void(const QString&)> print_file;
    // The folder save dialogs start in.
    std::function<QString()> desktop_folder;
    // Called with each new processing worker before it starts (tests replace its pipeline calls).
    std::function<void(PairProcessWorker&)> prepare_worker;

signals:
    // Results of the update checks (update information, or none when the check failed); emitted
    // on the checking thread, delivered queued.
    void manual_update_checked(const OptionalUpdateInfo& info);
    void auto_update_checked(const OptionalUpdateInfo& info);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Drops the status tips that hovered menu entries send: a status message stays until the
    // window shows the next one.
    bool event(QEvent* event) override;

private:
    struct PreviewCard {
        QWidget* widget;
        ImagePreview* preview;
        QLabel* label;
    };

    // The widget tree and its styles (main_window_ui.cpp).
    void _init_ui();
    void _init_statusbar();
    PreviewCard _make_preview_card(const QString& title);
    QFrame* _make_separator();
    QPushButton* _make_small_btn(const QString& text);

    // Modes, runs and results (main_window_run.cpp).
    void _on_mode_changed(int index);
    void _on_front_loaded(const QByteArray& data, const QString& path);
    void _on_back_loaded(const QByteArray& data, const QString& path);
    void _on_head_loaded(const QByteArray& data, const QString& path);
    void _on_self_loaded(const QByteArray& data, const QString& path);
    void _on_photo_loaded(const QString& prefix, const QString& path);
    bool _mode_ready() const;
    void _update_process_btn();
    void _hide_results();
    void _process();
    void _on_progress(const QString& msg);
    void _on_finished(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& a4_img);
    void _on_error(const QString& msg);
    void _end_run();
    void _on_download();
    void _reset();
    QString _ready_text() const;

    // Saving and printing (main_window_files.cpp).
    void _save(const QString& fmt);
    void _save_single(const QString& which);
    void _print_a4();
    // The end of a print job: `error` is empty when lp queued the job.
    void _on_printed(const QString& path, const QString& error);

    // The help menu: the about box and the update checks (main_window_help.cpp).
    void _show_about();
    void _auto_check_update();
    void _manual_check_update();
    void _on_auto_check_update_finished(const OptionalUpdateInfo& info);
    void _on_check_update_finished(const OptionalUpdateInfo& info);
    void _show_update_dialog(const UpdateInfo& info);

    QString _mode = QStringLiteral("idcard");
    std::optional<cv::Mat> _front_img;
    std::optional<cv::Mat> _back_img;
    std::optional<cv::Mat> _head_img;
    std::optional<cv::Mat> _self_img;
    std::optional<cv::Mat> _a4_img;
    // The current run's worker. It deletes itself once its thread has ended, so the pointer goes
    // null then; no worker is destroyed while its thread runs.
    QPointer<PairProcessWorker> _worker;
    // From the start of a run until its result or error has been handled.
    bool _running = false;
    // From handing the print copy to lp until its answer has been shown.
    bool _printing = false;
    // Counts the runs; a worker's signals are handled only while their run is the current one.
    quint64 _run_id = 0;
    // The mode a run was started in; a result that arrives after a switch to the other mode is
    // not shown under that mode's captions.
    QString _run_mode;
    // The update client; also the source of the version and product name in the about box.
    UpdateChecker _update_checker;
    QPointer<ModelPreloadWorker> _preload_worker;
    // Update checks and print jobs report through it; cut when the window goes, so a late
    // result is dropped.
    std::shared_ptr<ReportLink<MainWindow>> _report_link =
        std::make_shared<ReportLink<MainWindow>>(this);

    GradientBackground* bg = nullptr;
    QToolButton* help_btn = nullptr;
    QComboBox* mode_combo = nullptr;
    QWidget* idcard_upload = nullptr;
    QWidget* household_upload = nullptr;
    DropZone* front_zone = nullptr;
    DropZone* back_zone = nullptr;
    DropZone* head_zone = nullptr;
    DropZone* self_zone = nullptr;
    QPushButton* process_btn = nullptr;
    QPushButton* reset_btn = nullptr;
    QLabel* loading_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QWidget* result_area = nullptr;
    QLabel* result_section_title = nullptr;
    QLabel* front_result_label = nullptr;
    QLabel* back_result_label = nullptr;
    ImagePreview* front_result_preview = nullptr;
    ImagePreview* back_result_preview = nullptr;
    ImagePreview* a4_result_preview = nullptr;
    QPushButton* download_btn = nullptr;
    QPushButton* save_first_btn = nullptr;
    QPushButton* save_second_btn = nullptr;
    QPushButton* save_jpg_btn = nullptr;
    QPushButton* print_btn = nullptr;
    QStatusBar* status_bar = nullptr;

    friend class MainWindowTest;
};
