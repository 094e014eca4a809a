#pragma once

// The fatal log and the crash handler that writes into it. Once armed, a fatal signal on any
// thread appends a report (the signal's name and the faulting thread's stack) to the open log and
// then ends the process as the signal would have ended it.

#include <string>

namespace tessavo::platform {

// The descriptor of the open fatal log, or -1 when none was opened. The log stays open for the
// whole life of the process.
int fatal_log_fd();

// Opens `path` for appending (created 0600 when missing, never through a symbolic link: the
// temporary folder is shared), writes `header` and then arms the crash handler on the file.
// Returns false at the first step that fails and skips the rest; a file already opened stays open.
// Never throws.
bool open_fatal_log(const std::string& path, const std::string& header);

// Arms the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an alternate stack of the
// calling thread. The handler writes its report to `fd`, restores the default action and raises
// the signal again. Returns false when a handler could not be set.
bool install_crash_handler(int fd);

}  // namespace tessavo::platform
