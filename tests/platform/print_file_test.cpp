// The print verb with stand-ins for lp: one that records its arguments, one that fails, one that
// is missing, one that hangs.

#include "platform/print_file.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrintFile : public ::testing::Test {
protected:
    void TearDown() override { tessavo::platform::set_print_program_for_testing(""); }

    // Writes an executable shell script standing in for lp and makes the print layer use it.
    std::string stub(const std::string& name, const std::string& body) {
        std::string path = dir_.write_file(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0700);
        tessavo::platform::set_print_program_for_testing(path);
        return path;
    }

    tessavo::testing::ScratchDir dir_;
};

TEST_F(PrintFile, PassesThePathAsOneArgumentWithoutAShell) {
    std::string record = dir_.file("args");
    stub("lp", "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + record +
                   "'\necho 'request id is x-1 (1 file(s))'\n");
    // Blanks, quotes, a leading dash and shell syntax stay one literal argument.
    std::string path = dir_.path() + "/-a4 page $(touch pwned) 'x'.png";
    tessavo::platform::print_file(path);
    EXPECT_EQ(tessavo::testing::file_contents(record), "<-->\n<" + path + ">\n");
    EXPECT_NE(::access("pwned", F_OK), 0);
}

TEST_F(PrintFile, FailureCarriesExitCodeAndLpsOwnWords) {
    stub("lp", "echo 'lp: Error - No default destination.' >&2\nexit 1\n");
    try {
        tessavo::platform::print_file(dir_.file("page.png"));
        FAIL() << "a failing lp must be reported";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("退出码 1"), std::string::npos) << what;
        EXPECT_NE(what.find("lp: Error - No default destination."), std::string::npos) << what;
    }
}

TEST_F(PrintFile, MissingProgramAndKilledProgramAreFailures) {
    tessavo::platform::set_print_program_for_testing(dir_.file("no-such-lp"));
    EXPECT_THROW(tessavo::platform::print_file(dir_.file("page.png")), std::runtime_error);

    stub("lp", "kill -9 $$\n");
    try {
        tessavo::platform::print_file(dir_.file("page.png"));
        FAIL() << "a killed lp must be reported";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("信号 9"), std::string::npos) << e.what();
    }
}

// An lp that hangs is stopped after the time limit and reported, not waited for.
TEST_F(PrintFile, LpThatHangsIsStoppedAfterTheTimeLimit) {
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"silent", "sleep 30\n"},
        {"output closed", "exec >/dev/null 2>&1\nsleep 30\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub("lp", c.body);
        try {
            tessavo::platform::print_file(dir_.file("page.png"), std::chrono::milliseconds(300));
            ADD_FAILURE() << "a hanging lp must be reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "打印程序 lp 长时间没有响应，已停止");
        }
    }
}

}  // namespace
