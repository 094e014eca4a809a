#pragma once

// The "print" verb: a file handed to the system's default printer through CUPS.

#include <chrono>
#include <string>

namespace tessavo::platform {

// How long lp may take to queue a job before it is stopped.
constexpr std::chrono::milliseconds kPrintTimeLimit{30000};

// Sends the file at `path` to the default printer by starting `lp -- path` with an argument list
// (no shell, so no character of the path is ever interpreted). Returns once lp has queued the
// job; it blocks meanwhile, so callers keep it off the window thread. Throws std::runtime_error
// with a message for the user when lp cannot be started, ends with a failure code (its own words
// follow), is killed, or has not ended within `time_limit` (it is stopped then).
void print_file(const std::string& path, std::chrono::milliseconds time_limit = kPrintTimeLimit);

// Test seam: the program started in place of "lp" (a name is searched on PATH). An empty text
// restores "lp".
void set_print_program_for_testing(const std::string& program);

}  // namespace tessavo::platform
