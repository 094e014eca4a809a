#pragma once

// Between Qt's strings and the std::string of the layers below the window.

#include <exception>
#include <string>

#include <QFile>
#include <QString>

namespace tessavo::window {

// The file system's name for `path`.
inline std::string native_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace tessavo::window
