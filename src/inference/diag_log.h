#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tessavo::detector {

// Appends "[YYYY-MM-DDTHH:MM:SS.ffffff] msg\n" to "qrn_diag.log" in the temporary folder (the
// fraction is left out when it is zero). Safe from any thread; never fails: a lost entry is the
// only effect of a write error.
void _diag_log(const std::string& msg);

// The time stamp of an entry, as _diag_log writes it.
std::string diag_timestamp(std::chrono::system_clock::time_point when);

// Test seam: the clock the log reads. An empty function restores the system clock.
void set_diag_clock_for_testing(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tessavo::detector
