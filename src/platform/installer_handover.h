#pragma once

// Starts a downloaded installer once this program has exited.

#include <string>

#include <sys/types.h>

namespace tessavo::platform {

// The hand-over script, run by /bin/sh with the process id as $1 and the installer's path as $2:
// it checks about every 200 ms, at most 300 times (about 60 s), whether that process still
// exists, then runs the installer if the file is there. Its text never changes: the values
// arrive only as arguments.
extern const char kHandoverScript[];

// Makes the installer executable for the user and starts /bin/sh with the script, detached in a
// session of its own, standard streams on /dev/null, the temporary folder as working folder and
// no other descriptors. Returns at once without waiting. Throws std::system_error when the
// installer is missing or the shell cannot be started.
void spawn_installer_after_exit(const std::string& installer_path, pid_t pid_to_wait);

}  // namespace tessavo::platform
