#include "pipeline/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tessavo::pipeline {

void _log(const std::string& msg) {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    char stamp[16] = "00:00:00";
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

    // One write per entry on an append-only descriptor, so entries of two threads never interleave.
    const std::string entry = std::string("[") + stamp + "] " + msg + "\n";
    const int fd = ::open(kDebugLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // an unwritable log must not change what detection finds
    const char* data = entry.data();
    std::size_t left = entry.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // disk full or similar: the entry is dropped, as above
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace tessavo::pipeline
