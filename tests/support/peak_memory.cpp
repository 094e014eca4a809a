/*
 * Reads and resets the kernel's peak memory figure for this process through /proc/self; reading
 * gives 0 when the field is not found.
 */
#include "support/peak_memory.h"

#include <fstream>
#include <string>

namespace tessavo::testing {

double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        // Skips the rest of the line, so only field names are compared.
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tessavo::testing
