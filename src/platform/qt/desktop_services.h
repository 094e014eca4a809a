#pragma once

// The shell's "open" verb and the user's Desktop folder, through Qt.

#include <QString>

namespace tessavo::platform {

// The user's Desktop folder as the desktop environment names it (XDG), e.g. "~/Desktop".
QString desktop_folder();

// Opens `folder` in the system's file manager. Throws std::runtime_error with a message for the
// user when the desktop has no program to open it with.
void open_folder(const QString& folder);

}  // namespace tessavo::platform
