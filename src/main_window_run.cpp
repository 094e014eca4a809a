// The window's modes, processing runs and their results.

#include "main_window.h"

#include "widgets/drop_zone.h"
#include "widgets/process_workers.h"
#include "widgets/result_preview.h"
#include "main_window_modes.h"
#include "main_window_text.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <exception>

using tessavo::window::error_text;
using tessavo::window::kModeHousehold;
using tessavo::window::ModeTexts;
using tessavo::window::mode_texts;

QString MainWindow::_ready_text() const { return mode_texts(_mode).ready; }

// The index is ignored; the mode key is the item's data. A run in progress is not stopped here,
// and _on_finished drops its images if the mode no longer matches. Photos already loaded in the
// hidden row stay there.
void MainWindow::_on_mode_changed(int /*index*/) {
    _mode = mode_combo->currentData().toString();
    _hide_results();
    if (_mode == kModeHousehold) {
        idcard_upload->hide();
        household_upload->show();
    } else {
        idcard_upload->show();
        household_upload->hide();
    }
    const ModeTexts& texts = mode_texts(_mode);
    result_section_title->setText(texts.section_title);
    front_result_label->setText(texts.first_label);
    back_result_label->setText(texts.second_label);
    save_first_btn->setText(texts.save_first);
    save_second_btn->setText(texts.save_second);
    download_btn->setText(texts.download);
    status_bar->showMessage(texts.ready);
    // The other mode has its own pair of photos, so the button's state has to be worked out again.
    _update_process_btn();
}

// The bytes that come with the signal are not needed here; _process reads them from the zone's
// file_bytes.
void MainWindow::_on_front_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载正面图片："), path);
}

void MainWindow::_on_back_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载反面图片："), path);
}

void MainWindow::_on_head_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载户主页图片："), path);
}

void MainWindow::_on_self_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载本人页图片："), path);
}

void MainWindow::_on_photo_loaded(const QString& prefix, const QString& path) {
    // Takes either separator and cuts after the last one: in C:\scans\a.jpg the last backslash is
    // at 8, so mid(9) gives a.jpg. With no separator both searches give -1 and mid(0) keeps the
    // whole string.
    qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    status_bar->showMessage(prefix + path.mid(cut + 1));
    _update_process_btn();
    // The results on show were made from the earlier photos, so they go as soon as one photo
    // changes.
    _hide_results();
}

// Looks only at the pair of the current mode. _process relies on it before it dereferences the two
// file_bytes.
bool MainWindow::_mode_ready() const {
    if (_mode == kModeHousehold) return head_zone->has_image() && self_zone->has_image();
    return front_zone->has_image() && back_zone->has_image();
}

void MainWindow::_update_process_btn() { process_btn->setEnabled(!_running && _mode_ready()); }

// Emptying the image slots matters as much as hiding the widgets: _save, _save_single and
// _print_a4 do nothing when their slot is empty.
void MainWindow::_hide_results() {
    _front_img.reset();
    _back_img.reset();
    _head_img.reset();
    _self_img.reset();
    _a4_img.reset();
    front_result_preview->clear_preview();
    back_result_preview->clear_preview();
    a4_result_preview->clear_preview();
    result_area->hide();
}

// Starts one run on a worker thread and returns at once; the outcome arrives later in _on_finished
// or _on_error, which both pass through _end_run. Painting is held back while the widgets change,
// so they appear in their new state together.
void MainWindow::_process() {
    if (_running || !_mode_ready()) return;
    setUpdatesEnabled(false);
    process_btn->setEnabled(false);
    reset_btn->setEnabled(false);
    progress_bar->show();
    loading_label->setText(QStringLiteral("正在智能识别和校正中，请稍候..."));
    loading_label->show();
    result_area->hide();
    status_bar->showMessage(QStringLiteral("正在智能识别和校正..."));
    setUpdatesEnabled(true);
    _running = true;
    // mode_combo is not disabled for the run, so the mode at the start is kept for _on_finished to
    // compare.
    _run_mode = _mode;

    try {
        // Both workers share this base class and its signals, so one set of connections below
        // serves either mode.
        PairProcessWorker* worker = nullptr;
        if (_mode == kModeHousehold) {
            worker = new HouseholdProcessWorker(*head_zone->file_bytes, *self_zone->file_bytes,
                                                head_zone->get_user_corners(),
                                                self_zone->get_user_corners());
        } else {
            worker = new ProcessWorker(*front_zone->file_bytes, *back_zone->file_bytes,
                                       front_zone->get_user_corners(),
                                       back_zone->get_user_corners());
        }
        _worker = worker;
        // A queued signal can still arrive after a disconnect, so each handler checks that its
        // run is still the window's current one.
        const quint64 run = ++_run_id;
        connect(worker, &PairProcessWorker::progress, this, [this, run](const QString& msg) {
            if (run == _run_id) _on_progress(msg);
        });
        // This finished is the worker's own signal and carries the images; QThread::finished,
        // connected below, tells that the thread has ended.
        connect(worker, &PairProcessWorker::finished, this,
                [this, run](const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& a4_img) {
                    if (run == _run_id) _on_finished(img1, img2, a4_img);
                });
        connect(worker, &PairProcessWorker::error, this, [this, run](const QString& msg) {
            if (run == _run_id) _on_error(msg);
        });
        // Released only once its thread has ended.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        // An optional hook, called when the connections are in place but the thread has not yet
        // started.
        if (prepare_worker) prepare_worker(*worker);
        worker->start();
    } catch (const std::exception& e) {
        // A failure while setting up is handled like one from the worker, so the progress bar goes
        // and the buttons come back.
        _on_error(error_text(e));
    }
}

void MainWindow::_on_progress(const QString& msg) { loading_label->setText(msg); }

void MainWindow::_on_finished(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& a4_img) {
    if (_run_mode != _mode) {
        // The mode was switched during the run: these images belong to the other mode's slots
        // and would be shown and saved under this mode's names. The user runs again.
        _end_run();
        return;
    }
    try {
        if (_mode == kModeHousehold) {
            // Copying a cv::Mat shares its pixels, so the slots and the previews cost no second
            // copy of the image here.
            _head_img = img1;
            _self_img = img2;
        } else {
            _front_img = img1;
            _back_img = img2;
        }
        _a4_img = a4_img;
        _end_run();
        result_area->show();
        front_result_preview->set_image(img1);
        back_result_preview->set_image(img2);
        a4_result_preview->set_image(a4_img);
        status_bar->showMessage(QStringLiteral("✓ 处理完成！"));
    } catch (const std::exception& e) {
        // An exception can come after some slots are filled; clearing them leaves no half result
        // to save. _on_error then calls _end_run perhaps a second time, which merely sets the same
        // state again.
        _hide_results();
        _on_error(error_text(e));
    }
}

void MainWindow::_end_run() {
    setUpdatesEnabled(false);
    progress_bar->hide();
    loading_label->hide();
    // Has to be cleared before _update_process_btn, which keeps the button disabled while _running
    // is true.
    _running = false;
    _update_process_btn();
    reset_btn->setEnabled(true);
    setUpdatesEnabled(true);
}

void MainWindow::_on_error(const QString& msg) {
    // The run ends first, so the progress bar is already gone when the error box opens.
    _end_run();
    show_critical(this, QStringLiteral("处理失败"), QStringLiteral("图片处理时出错：\n") + msg);
    status_bar->showMessage(QStringLiteral("✗ 处理失败"));
}

void MainWindow::_on_download() { _save(QStringLiteral("PNG")); }

// Clears the zones of both modes, also the hidden pair. With no photos left the process button can
// be disabled directly. _process disables the reset button, so a click cannot empty the zones
// during a run.
void MainWindow::_reset() {
    front_zone->clear();
    back_zone->clear();
    head_zone->clear();
    self_zone->clear();
    _hide_results();
    process_btn->setEnabled(false);
    status_bar->showMessage(_ready_text());
}
