/*
 * Wraps two Qt desktop calls: a standard-location lookup, and opening a folder as a file URL,
 * where a refusal becomes an exception naming the folder.
 */
#include "platform/qt/desktop_services.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

namespace tessavo::platform {

QString desktop_folder() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

void open_folder(const QString& folder) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        throw std::runtime_error(("无法打开文件夹：" + folder).toStdString());
    }
}

}  // namespace tessavo::platform
