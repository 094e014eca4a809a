#pragma once

// Start-up's first step: the fatal log "qrn_fatal.log" with this start's header, and the crash
// handler that reports into it.

#include <chrono>
#include <string>

namespace tessavo::platform {

// "\n=== start YYYY-MM-DD HH:MM:SS.ffffff ===\n" for a start at `when`, in local time; the point
// and the fraction are left out when the microseconds are zero.
std::string fatal_log_header(std::chrono::system_clock::time_point when);

// The fatal log's path: "qrn_fatal.log" in the temporary folder.
std::string fatal_log_path();

// Opens the fatal log for appending, writes the header for now and arms the crash handler.
// Every failure is swallowed (the program then runs without a header, a handler, or both);
// returns whether the handler is armed.
bool start_fatal_log();

}  // namespace tessavo::platform
