#pragma once

#include <string>

namespace tessavo::pipeline {

// Appends "[HH:MM:SS] msg" to "detect_debug.log" in the working directory. Write errors are
// swallowed: the log never changes a detection result.
void _log(const std::string& msg);

}  // namespace tessavo::pipeline
