/*
 * Checks the entries that _diag_log appends to qrn_diag.log in the temporary folder: their time
 * stamps, their line structure, and that writing fails silently and stays whole across threads.
 * The fixture gives each test its own folder through TMPDIR, and a replaceable clock makes the
 * stamps predictable.
 */
#include "inference/diag_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/scratch.h"
#include "support/working_dir.h"

namespace tessavo::detector {
namespace {

using std::chrono::system_clock;

// Builds the instant from local time, so the expected stamps hold in any time zone; tm_isdst = -1
// leaves the question of summer time to mktime.
system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int micros) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
    tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s, tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

class DiagLog : public ::testing::Test {
protected:
    // The test clocks can refer to locals of the test, so they must not outlive it.
    void TearDown() override { set_diag_clock_for_testing(nullptr); }
    std::string log() const { return testing::file_contents(tmp / "qrn_diag.log"); }

    testing::ScratchDir tmp;
    testing::EnvVarGuard env{"TMPDIR", tmp.path()};
};

TEST_F(DiagLog, StampsWithMicrosecondsLeavingOutAZeroFraction) {
    struct Case {
        int micros;
        const char* line;
    };
    const Case cases[] = {
        {120, "[2024-01-02T03:04:05.000120] a\n"},
        {0, "[2024-01-02T03:04:05] a\n"},
        {999999, "[2024-01-02T03:04:05.999999] a\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        set_diag_clock_for_testing([&] { return local_time(2024, 1, 2, 3, 4, 5, c.micros); });
        _diag_log("a");
        expected += c.line;
    }
    // Comparing the whole file also checks that entries are appended in call order.
    EXPECT_EQ(log(), expected);
}

TEST_F(DiagLog, AMultiLineMessageIsOneEntry) {
    set_diag_clock_for_testing([] { return local_time(2024, 1, 2, 3, 4, 5, 0); });
    _diag_log("[YOLO] 完整堆栈:\n  in detect_card");
    _diag_log("next");
    EXPECT_EQ(
        log(),
        "[2024-01-02T03:04:05] [YOLO] 完整堆栈:\n  in detect_card\n[2024-01-02T03:04:05] next\n");
}

TEST_F(DiagLog, UnwritablePlacesLoseTheEntryQuietly) {
    // A temporary folder that is a file.
    {
        const std::string file = tmp / "not-a-folder";
        std::ofstream(file) << "x";
        // Applies within this block; after it TMPDIR is the fixture's folder again, which the link
        // below needs.
        testing::EnvVarGuard broken("TMPDIR", file);
        EXPECT_NO_THROW(_diag_log("lost"));
    }
    // A planted link is not followed.
    const std::string target = tmp / "elsewhere.txt";
    std::ofstream(target) << "";
    ASSERT_EQ(::symlink(target.c_str(), (tmp / "qrn_diag.log").c_str()), 0);
    EXPECT_NO_THROW(_diag_log("lost too"));
    EXPECT_EQ(testing::file_contents(target), "");
}

TEST_F(DiagLog, ConcurrentWritersKeepWholeLines) {
    constexpr int kThreads = 8, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                _diag_log("thread " + std::to_string(t) + " entry " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    std::stringstream in(log());
    // One digit is enough for 8 threads. The fraction is optional because the real clock can hit a
    // whole second.
    const std::regex line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\] thread \d entry \d+)");
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    // Together with the match on each line, the total of 800 shows that no entry was lost, split
    // or joined to another.
    EXPECT_EQ(lines, kThreads * kEach);
}

}  // namespace
}  // namespace tessavo::detector
