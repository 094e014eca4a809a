#pragma once

// The application object's identity: names, the font every widget inherits, the window icon and
// the desktop file name that desktops group the program's windows by.

#include <QIcon>
#include <QString>

namespace tessavo::platform {

// The family the program's widgets ask for, and the installed CJK family that stands in for it.
inline constexpr const char* kUiFontFamily = "Microsoft YaHei";
inline constexpr const char* kUiFontSubstitute = "WenQuanYi Micro Hei";
inline constexpr int kUiFontPointSize = 9;
// The desktop's counterpart of the taskbar identity.
inline constexpr const char* kDesktopFileName = "Kelvanor.Tessavo";

// The program's icon, painted in several sizes (the program carries it in its own code).
QIcon app_icon();

// Sets the application and organisation names, adds the font substitution, sets the
// application font ("Microsoft YaHei", 9 points), the window icon and the desktop file name.
// Needs the application object.
void apply_application_identity(const QString& application_name, const QString& organisation_name);

}  // namespace tessavo::platform
