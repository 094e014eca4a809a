#include "platform/crash_handler.h"

#include "platform/temp_folder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <new>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace tessavo::platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr std::size_t kAltStackBytes = 256 * 1024;
// A second thread that faults while the first writes its report waits this long at most, so the
// first report is not cut off by the process ending.
constexpr int kWaitForReportSteps = 200;
constexpr long kWaitStepNs = 10L * 1000 * 1000;

std::atomic<int> g_fd{-1};
std::atomic<bool> g_reporting{false};
std::atomic<bool> g_reported{false};

// Everything below runs inside the signal handler: only async-signal-safe calls, no allocation.

void put(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void put(int fd, const char* text) { put(fd, text, std::strlen(text)); }

void put_number(int fd, unsigned long long value, unsigned base) {
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && n < static_cast<int>(sizeof digits));
    char out[34];
    int k = 0;
    if (base == 16) {
        out[k++] = '0';
        out[k++] = 'x';
    }
    while (n > 0) out[k++] = digits[--n];
    put(fd, out, static_cast<std::size_t>(k));
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (access violation)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic fault)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
        default: return "fatal signal";
    }
}

void write_report(int fd, int sig, const siginfo_t* info) {
    put(fd, "Fatal fault: ");
    put(fd, signal_name(sig));
    put(fd, ", signal ");
    put_number(fd, static_cast<unsigned>(sig), 10);
    if (sig != SIGABRT && info != nullptr) {
        put(fd, ", address ");
        put_number(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
    }
    put(fd, ", process ");
    put_number(fd, static_cast<unsigned long long>(::getpid()), 10);
    put(fd, ", thread ");
    put_number(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
    put(fd, "\nStack of the faulting thread:\n");
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    put(fd, "=== end of report ===\n");
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    int saved_errno = errno;
    int fd = g_fd.load();
    if (fd >= 0) {
        if (!g_reporting.exchange(true)) {
            write_report(fd, sig, info);
            g_reported.store(true);
        } else {
            timespec step{0, kWaitStepNs};
            for (int i = 0; i < kWaitForReportSteps && !g_reported.load(); ++i) {
                ::nanosleep(&step, nullptr);
            }
        }
    }
    // Hand the signal back to its default action. It stays blocked until this handler returns,
    // and is then delivered again, so the process ends as the fault would have ended it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    errno = saved_errno;
}

bool set_alternate_stack() {
    std::size_t size = kAltStackBytes;
    long minimum = ::sysconf(_SC_SIGSTKSZ);
    if (minimum > 0 && static_cast<std::size_t>(minimum) > size) {
        size = static_cast<std::size_t>(minimum);
    }
    // Lives as long as the process: the handler may run at any moment until it ends.
    void* memory = ::operator new(size, std::nothrow);
    if (memory == nullptr) return false;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    return ::sigaltstack(&stack, nullptr) == 0;
}

}  // namespace

int fatal_log_fd() { return g_fd.load(); }

bool install_crash_handler(int fd) {
    if (fd < 0) return false;
    // The first backtrace() loads the unwinder; do it now, since loading a library inside the
    // handler is not safe.
    void* warm[1];
    ::backtrace(warm, 1);
    if (!set_alternate_stack()) return false;
    g_fd.store(fd);
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) {
        if (::sigaction(sig, &action, nullptr) != 0) return false;
    }
    return true;
}

bool open_fatal_log(const std::string& path, const std::string& header) {
    try {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // Kept open in any case, like the log handle of a run whose header could not be written.
        g_fd.store(fd);
        write_all(fd, header.data(), header.size());
        return install_crash_handler(fd);
    } catch (...) {
        return false;
    }
}

}  // namespace tessavo::platform
