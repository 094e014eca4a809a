#pragma once

// Qt's own texts (standard buttons, the file dialog, context menus) in Chinese, to match the
// program's window.

namespace tessavo::platform {

// Loads Qt's Simplified Chinese catalogue ("qtbase_zh_CN" in Qt's translations folder) into the
// application; false, with Qt's English left in place, when the catalogue is not installed.
// Needs the application object.
bool install_qt_chinese_translations();

}  // namespace tessavo::platform
