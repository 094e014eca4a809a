/*
 * Checks the debug log writer: entries are appended to detect_debug.log with a time stamp, a
 * failed write is swallowed, and entries from several threads do not mix. The file name is
 * relative, so each test first enters its own working directory; leftover entries would upset the
 * line counts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/debug_log.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
using tessavo::testing::read_text_file;
using tessavo::testing::ScopedWorkingDir;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DebugLog, AppendsTimestampedLinesToTheWorkingDirectory) {
    ScopedWorkingDir cwd;
    tp::_log("abc");
    tp::_log("  [_refine] Canny 评分: [1.0, 0.5]");
    tp::_log("two\nlines");
    const std::string text = read_text_file("detect_debug.log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    const auto lines = lines_of(text);
    // Three calls give four lines, because the line break inside the last message is kept and only
    // the first of its lines is stamped.
    ASSERT_EQ(lines.size(), 4u);
    const std::regex stamp(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamp)) << lines[0];
    EXPECT_EQ(m[2], "abc");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamp));
    EXPECT_EQ(m[2], "  [_refine] Canny 评分: [1.0, 0.5]");
    EXPECT_EQ(lines[3], "lines");
}

TEST(DebugLog, AnUnwritableLogIsSwallowed) {
    ScopedWorkingDir cwd;
    tessavo::testing::block_debug_log();
    EXPECT_NO_THROW(tp::_log("lost"));
    // The blocking directory must still be there: the writer may not remove it to make room for
    // the log.
    EXPECT_TRUE(std::filesystem::is_directory("detect_debug.log"));
}

TEST(DebugLog, EntriesOfConcurrentWritersStayWhole) {
    ScopedWorkingDir cwd;
    const std::string body(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads run; body is
        // shared by reference and outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) tp::_log("writer " + std::to_string(t) + " " + body);
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = lines_of(read_text_file("detect_debug.log"));
    ASSERT_EQ(lines.size(), 800u);
    const std::regex whole(R"(^\[\d\d:\d\d:\d\d\] writer [0-3] x{300}$)");
    // A torn or merged entry fails this full-line match even if the count still came out at 4 *
    // 200 = 800.
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
