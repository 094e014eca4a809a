#include "inference/diag_log.h"

#include "platform/temp_folder.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace tessavo::detector {

namespace {

std::mutex g_clock_mutex;
std::function<std::chrono::system_clock::time_point()> g_clock;

std::chrono::system_clock::time_point now() {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    return g_clock ? g_clock() : std::chrono::system_clock::now();
}

}  // namespace

std::string diag_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto secs = time_point_cast<seconds>(when);
    if (secs > when) secs -= seconds(1);  // floor for times before the epoch
    long long micros = duration_cast<microseconds>(when - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm local {};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = buf;
    if (micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", micros);
        out += frac;
    }
    return out;
}

void set_diag_clock_for_testing(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    g_clock = std::move(clock);
}

void _diag_log(const std::string& msg) {
    try {
        std::string entry = "[" + diag_timestamp(now()) + "] " + msg + "\n";
        std::string path = platform::join_path(platform::temp_dir(), "qrn_diag.log");
        // The temporary folder is shared: never follow a planted link.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        try {
            platform::write_all(fd, entry.data(), entry.size());
        } catch (...) {
            // A lost entry is the only effect of a write error.
        }
        ::close(fd);
    } catch (...) {
        // Logging must never change what the caller does.
    }
}

}  // namespace tessavo::detector
