#pragma once

// The "print" verb: a file handed to the system's default printer through CUPS.

#include <string>

namespace tessavo::platform {

// Sends the file at `path` to the default printer by starting `lp -- path` with an argument list
// (no shell, so no character of the path is ever interpreted). Returns once lp has queued the
// job. Throws std::runtime_error with a message for the user when lp cannot be started, ends with
// a failure code (its own words follow) or is killed.
void print_file(const std::string& path);

// Test seam: the program started in place of "lp" (a name is searched on PATH). An empty text
// restores "lp".
void set_print_program_for_testing(const std::string& program);

}  // namespace tessavo::platform
