// The fatal log and the crash handler, seen from outside: a child process runs the program's
// first start-up step, faults on a worker thread, and the parent reads what the log holds.

#include "platform/crash_handler.h"
#include "platform/qt/fatal_log.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kChildModeVar = "TESSAVO_CRASH_CHILD";

void fault_segv() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void fault_fpe() {
    // Both operands volatile: "1 / x" alone is compiled without a division.
    volatile int seven = 7;
    volatile int zero = 0;
    volatile int quotient = seven / zero;
    (void)quotient;
}

void fault_ill() { __builtin_trap(); }

void fault_abort() { std::abort(); }

void fault_bus() { ::raise(SIGBUS); }

// A child started with kChildModeVar set runs start-up's first step and then, on a worker thread,
// the fault its mode names; it never returns to the tests.
struct ChildMode {
    ChildMode() {
        const char* mode = std::getenv(kChildModeVar);
        if (mode == nullptr) return;
        std::string m = mode;
        tessavo::platform::start_fatal_log();
        void (*fault)() = nullptr;
        if (m == "segv") fault = fault_segv;
        if (m == "fpe") fault = fault_fpe;
        if (m == "ill") fault = fault_ill;
        if (m == "abort") fault = fault_abort;
        if (m == "bus") fault = fault_bus;
        if (fault != nullptr) std::thread(fault).join();
        ::_exit(0);
    }
} g_child_mode;

class CrashLog : public ::testing::Test {
protected:

    // Runs this test program again as a child in `mode`, with the temporary folder at dir_;
    // returns its wait status.
    int run_child(const std::string& mode) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(kChildModeVar, mode.c_str(), 1);
            ::setenv("TMPDIR", dir_.path().c_str(), 1);
            ::execl("/proc/self/exe", "crash_child", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    std::string read_log() const { return tessavo::testing::file_contents(log_); }
    void write_log(const std::string& text) const { dir_.write_file("qrn_fatal.log", text); }

    tessavo::testing::ScratchDir dir_;
    const std::string log_ = dir_.file("qrn_fatal.log");
};

const std::regex kHeader(R"(\n=== start \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})? ===\n)");

int count_headers(const std::string& text) {
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), kHeader),
                                          std::sregex_iterator()));
}

struct FaultCase {
    const char* mode;
    int signal;
    const char* name;
};

class FaultOnWorkerThread : public CrashLog, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultOnWorkerThread, ReportsTheFaultAndTheStackAfterTheHeaderAndEndsByTheSignal) {
    const FaultCase& c = GetParam();
    write_log("earlier run\n");
    int status = run_child(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    std::string log = read_log();
    ASSERT_EQ(log.rfind("earlier run\n", 0), 0u) << "earlier content must stay first";
    EXPECT_EQ(count_headers(log), 1);
    std::smatch header;
    ASSERT_TRUE(std::regex_search(log, header, kHeader));
    std::string report = header.suffix();
    EXPECT_EQ(report.rfind(std::string("Fatal fault: ") + c.name, 0), 0u) << report;
    EXPECT_NE(report.find("Stack of the faulting thread:\n"), std::string::npos) << report;
    // backtrace_symbols_fd writes one "object(symbol+offset) [address]" line per frame; a worker
    // thread's stack reaches down into the C library's thread start.
    std::regex frame(R"(\[0x[0-9a-f]+\]\n)");
    auto frames = std::distance(std::sregex_iterator(report.begin(), report.end(), frame),
                                std::sregex_iterator());
    EXPECT_GE(frames, 3) << report;
    EXPECT_NE(report.find("libc.so"), std::string::npos) << report;
    EXPECT_NE(report.find("=== end of report ===\n"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultOnWorkerThread,
                         ::testing::Values(FaultCase{"segv", SIGSEGV, "SIGSEGV"},
                                           FaultCase{"fpe", SIGFPE, "SIGFPE"},
                                           FaultCase{"ill", SIGILL, "SIGILL"},
                                           FaultCase{"abort", SIGABRT, "SIGABRT"},
                                           FaultCase{"bus", SIGBUS, "SIGBUS"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(CrashLog, EachStartAppendsExactlyOneHeaderAndKeepsWhatWasThere) {
    write_log("kept\n");
    for (int i = 0; i < 2; ++i) {
        int status = run_child("start");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log = read_log();
    EXPECT_EQ(log.rfind("kept\n", 0), 0u);
    EXPECT_EQ(count_headers(log), 2);
    // Nothing but the two headers follows the earlier content.
    std::string rest = std::regex_replace(log.substr(5), kHeader, "");
    EXPECT_EQ(rest, "");
}

TEST_F(CrashLog, CreatesAMissingLogForTheUserOnly) {
    int status = run_child("start");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(count_headers(read_log()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(log_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CrashLog, StartsWithoutHeaderOrHandlerWhenTheLogCannotBeOpened) {
    // A folder where the log should be: opening fails, so nothing is armed.
    ASSERT_EQ(::mkdir(log_.c_str(), 0700), 0);
    int status = run_child("segv");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    {
        tessavo::testing::EnvVarGuard tmp("TMPDIR", dir_.path());
        EXPECT_FALSE(tessavo::platform::start_fatal_log());
    }
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(CrashLog, RefusesToWriteThroughASymbolicLink) {
    std::string target = dir_.file("elsewhere");
    write_log("");
    ASSERT_EQ(::rename(log_.c_str(), target.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), log_.c_str()), 0);
    EXPECT_FALSE(tessavo::platform::open_fatal_log(log_, "header\n"));
    EXPECT_EQ(tessavo::testing::file_contents(target), "");
}

TEST(FatalLogHeader, LeavesOutAZeroFractionAndKeepsSixDigitsOtherwise) {
    std::tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 17;
    local.tm_hour = 19;
    local.tm_min = 47;
    local.tm_sec = 49;
    local.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(tessavo::platform::fatal_log_header(when), "\n=== start 2026-12-17 19:47:49 ===\n");
    EXPECT_EQ(tessavo::platform::fatal_log_header(when + std::chrono::microseconds(42)),
              "\n=== start 2026-12-17 19:47:49.000042 ===\n");
}

}  // namespace
