// The window's construction and wiring: the seams' real defaults, the start-up update check and
// model warm-up, and the end of a run when the window closes.

#include "main_window.h"

#include "platform/print_file.h"
#include "platform/qt/desktop_services.h"
#include "widgets/detection_workers.h"
#include "widgets/process_workers.h"
#include "widgets/widget_types.h"
#include "main_window_text.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>

namespace {

constexpr int kMinWidthPx = 1040;
constexpr int kMinHeightPx = 720;
constexpr int kStartWidthPx = 1160;
constexpr int kStartHeightPx = 820;
// How long closing the window waits for a processing run.
constexpr int kCloseWaitMs = 3000;

}  // namespace

using tessavo::window::native_path;

MainWindow::MainWindow() : QMainWindow(nullptr) {
    register_widget_metatypes();
    register_update_metatypes();

    get_save_file_name = [](QWidget* parent, const QString& title, const QString& start,
                            const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
    ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };
    show_critical = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    show_warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    show_about_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::about(parent, title, text);
    };
    open_folder = [](const QString& folder) { tessavo::platform::open_folder(folder); };
    print_file = [](const QString& path) { tessavo::platform::print_file(native_path(path)); };
    desktop_folder = [] { return tessavo::platform::desktop_folder(); };

    setWindowTitle(QStringLiteral("Tessavo"));
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    resize(kStartWidthPx, kStartHeightPx);

    _init_ui();
    _init_statusbar();
    menuBar()->hide();

    connect(this, &MainWindow::manual_update_checked, this, &MainWindow::_on_check_update_finished);
    connect(this, &MainWindow::auto_update_checked, this,
            &MainWindow::_on_auto_check_update_finished);
    _auto_check_update();

    _preload_worker = new ModelPreloadWorker();
    connect(_preload_worker, &QThread::finished, _preload_worker, &QObject::deleteLater);
    _preload_worker->start();
}

MainWindow::~MainWindow() {
    _report_link->cut();  // a check or print job still running reports to nobody now
    // A thread object is never destroyed while its thread runs: a worker still running is left
    // to the process, the others go now.
    if (_worker && !_worker->isRunning()) delete _worker;
    if (_preload_worker && !_preload_worker->isRunning()) delete _preload_worker;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_worker && _worker->isRunning()) {
        _worker->quit();
        _worker->wait(kCloseWaitMs);
    }
    // A run that ends during or after the wait is not shown any more: the window is closing.
    ++_run_id;
    event->accept();
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) return true;
    return QMainWindow::event(event);
}
