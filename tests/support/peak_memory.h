#pragma once

// The process's resident-memory high-water mark, for benchmarks that report how much a run needs.

namespace tessavo::testing {

// Peak resident memory of this process in MB (VmHWM).
double peak_rss_mb();

// Starts the peak count afresh (Linux: writing 5 to clear_refs resets VmHWM to the current size).
void reset_peak_rss();

}  // namespace tessavo::testing
