// Saving the results and printing the A4 page.

#include "main_window.h"

#include "pipeline/image_processor.h"
#include "platform/temp_folder.h"
#include "main_window_modes.h"
#include "main_window_text.h"

#include <QFileInfo>
#include <QStatusBar>

#include <exception>

namespace {

constexpr const char* kPrintCopyName = "id_card_a4_temp.png";

}  // namespace

using tessavo::window::error_text;
using tessavo::window::kModeHousehold;
using tessavo::window::native_path;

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
    if (!_a4_img) return;
    const QString path = QString::fromStdString(
        tessavo::platform::join_path(tessavo::platform::temp_dir(), kPrintCopyName));
    try {
        tessavo::pipeline::save_image_with_dpi(*_a4_img, native_path(path));
    } catch (const std::exception& e) {
        // Without the print copy there is nothing to hand to the printer.
        show_warning(this, QStringLiteral("打印失败"),
                     QStringLiteral("无法生成打印文件：") + error_text(e));
        return;
    }
    try {
        print_file(path);
        status_bar->showMessage(QStringLiteral("✓ 已发送到打印机"));
    } catch (const std::exception& e) {
        show_warning(this, QStringLiteral("打印失败"),
                     QStringLiteral("无法调用打印机：") + error_text(e) +
                         QStringLiteral("\n\n临时文件已保存到：\n") + path +
                         QStringLiteral("\n您可手动打印此文件。"));
    }
}
