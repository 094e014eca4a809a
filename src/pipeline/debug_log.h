#pragma once

#include <string>

namespace tessavo::pipeline {

// The detection debug log's file, in the working directory.
constexpr const char* kDebugLogFile = "detect_debug.log";

// Appends "[HH:MM:SS] msg" and a line end to "detect_debug.log" in the working directory (local
// time; opened, appended and closed on each call). Write errors are swallowed: the log never
// changes a detection result.
void _log(const std::string& msg);

}  // namespace tessavo::pipeline
