// Saving the results and printing the A4 page (lp runs on a thread of its own).

#include "main_window.h"

#include "pipeline/image_processor.h"
#include "platform/temp_folder.h"
#include "main_window_modes.h"
#include "main_window_text.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>

#include <exception>
#include <thread>

namespace {

// The name is fixed, so a later print writes over the earlier copy; the _printing flag keeps this
// window from doing so while a job is still under way.
constexpr const char* kPrintCopyName = "id_card_a4_temp.png";
constexpr int kPrintCopyQuality = 95;  // the save's default; a PNG ignores it

}  // namespace

using tessavo::window::error_text;
using tessavo::window::kModeHousehold;
using tessavo::window::native_path;

// Here fmt shapes only the suggested name and the first file filter: "JPG" gives the ending jpg,
// the name 身份证_A4排版.jpg and the filter "JPG 图片 (*.jpg)". It is not passed on; save_image_with_dpi
// gets just the image and the chosen path.
void MainWindow::_save(const QString& fmt) {
    if (!_a4_img) return;
    const QString ext = fmt.toLower();
    const QString name = (_mode == kModeHousehold ? QStringLiteral("户口本_A4排版.")
                                                  : QStringLiteral("身份证_A4排版.")) +
                         ext;
    const QString path =
        get_save_file_name(this, QStringLiteral("保存 A4 排版图片"), desktop_folder() + "/" + name,
                           fmt + QStringLiteral(" 图片 (*.") + ext + QStringLiteral(");;所有文件 (*.*)"));
    if (path.isEmpty()) return;
    try {
        tessavo::pipeline::save_image_with_dpi(*_a4_img, native_path(path));
    } catch (const std::exception& e) {
        show_critical(this, QStringLiteral("保存失败"), QStringLiteral("无法保存文件：") + error_text(e));
        // Leaves before the success message and the offer to open the folder, which need a written
        // file.
        return;
    }
    status_bar->showMessage(QStringLiteral("✓ 已保存到：") + path);
    if (!ask_yes_no(this, QStringLiteral("保存成功"),
                    QStringLiteral("图片已保存到：\n") + path + QStringLiteral("\n\n是否打开所在文件夹？"))) {
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    try {
        open_folder(folder);
    } catch (const std::exception& e) {
        // The file is saved; only the file manager could not be reached.
        show_warning(this, QStringLiteral("打开文件夹失败"),
                     QStringLiteral("图片已保存到：\n") + path +
                         QStringLiteral("\n\n但无法打开所在文件夹：") + error_text(e));
    }
}

// The side in which and the document in _mode together select one of four image slots; a value
// other than "first" counts as the second side.
void MainWindow::_save_single(const QString& which) {
    const bool first = which == QLatin1String("first");
    const bool household = _mode == kModeHousehold;
    const std::optional<cv::Mat>& image =
        household ? (first ? _head_img : _self_img) : (first ? _front_img : _back_img);
    const QString side = household ? (first ? QStringLiteral("户主页") : QStringLiteral("本人页"))
                                   : (first ? QStringLiteral("正面") : QStringLiteral("反面"));
    const QString name =
        (household ? QStringLiteral("户口本_") : QStringLiteral("身份证_")) + side + QStringLiteral(".jpg");
    if (!image) return;
    // The title comes from the file name: 身份证_正面.jpg loses its ending and gives 保存身份证_正面图片.
    // QString(name) is a copy because remove() changes the string it is called on.
    const QString title = QStringLiteral("保存") + QString(name).remove(QStringLiteral(".jpg")) +
                          QStringLiteral("图片");
    const QString path = get_save_file_name(this, title, desktop_folder() + "/" + name,
                                            QStringLiteral("JPEG 图片 (*.jpg);;PNG 图片 (*.png);;所有文件 (*.*)"));
    if (path.isEmpty()) return;
    try {
        tessavo::pipeline::save_image_with_dpi(*image, native_path(path));
        status_bar->showMessage(QStringLiteral("✓ ") + side + QStringLiteral("已保存到：") + path);
    } catch (const std::exception& e) {
        show_critical(this, QStringLiteral("保存失败"), QStringLiteral("无法保存文件：") + error_text(e));
    }
}

void MainWindow::_print_a4() {
    if (!_a4_img || _printing) return;
    QString path;
    try {
        path = QString::fromStdString(
            tessavo::platform::join_path(tessavo::platform::temp_dir(), kPrintCopyName));
        // C++ cannot skip a default argument, so quality and DPI are written out to reach the
        // access argument behind them.
        tessavo::pipeline::save_image_with_dpi(*_a4_img, native_path(path), kPrintCopyQuality,
                                               tessavo::pipeline::OUTPUT_DPI,
                                               tessavo::pipeline::SavedFileAccess::kPrivate);
    } catch (const std::exception& e) {
        // Without the print copy there is nothing to hand to the printer.
        show_warning(this, QStringLiteral("打印失败"),
                     QStringLiteral("无法生成打印文件：") + error_text(e));
        return;
    }
    // lp may take its time (or hang); the window goes on meanwhile, and one job runs at a time.
    _printing = true;
    print_btn->setEnabled(false);
    // The lambda holds its own copies and no this, so the detached thread may outlive the window;
    // link is its only way back. An exception leaving a thread function would end the program,
    // which is why the last catch takes everything.
    std::thread([print = print_file, path, link = _report_link] {
        QString error;
        try {
            print(path);
        } catch (const std::exception& e) {
            error = error_text(e);
        } catch (...) {
            error = QStringLiteral("未知错误");
        }
        // The queued call makes _on_printed run in the window's own event loop. This thread's
        // locals may be gone by then, so path and error are captured by value.
        link->report([&](MainWindow* window) {
            QMetaObject::invokeMethod(
                window, [window, path, error] { window->_on_printed(path, error); },
                Qt::QueuedConnection);
        });
    }).detach();
}

// The flag and the button are restored before the warning, so a failed job can be tried again. The
// temporary copy is not deleted here, since the warning sends the user to it.
void MainWindow::_on_printed(const QString& path, const QString& error) {
    _printing = false;
    print_btn->setEnabled(true);
    if (error.isEmpty()) {
        status_bar->showMessage(QStringLiteral("✓ 已发送到打印机"));
        return;
    }
    show_warning(this, QStringLiteral("打印失败"),
                 QStringLiteral("无法调用打印机：") + error +
                     QStringLiteral("\n\n临时文件已保存到：\n") + path +
                     QStringLiteral("\n您可手动打印此文件。"));
}
