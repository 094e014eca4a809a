// The end of the program, seen from outside: a child builds the window, closes it while the
// detector's warm-up still runs, and ends as the program does after its event loop.

#include "detector/card_detector.h"
#include "inference/temp_model_files.h"
#include "platform/qt/fatal_log.h"
#include "platform/qt/process_exit.h"
#include "support/scratch.h"
#include "main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kChildVar = "TESSAVO_EXIT_CHILD";
// The child must end by itself long before this; the watchdog only keeps a hang from blocking
// the test run.
constexpr int kWatchdogSeconds = 60;

// The child: a warm-up that never returns, a window closed at once, then the program's end.
struct ExitChild {
    ExitChild() {
        const char* temp_file = std::getenv(kChildVar);
        if (temp_file == nullptr) return;
        tessavo::platform::start_fatal_log();
        tessavo::detector::_register_temp_file(temp_file);
        tessavo::detector::set_detect_card_override(
            [](const cv::Mat&, double, const std::string&) -> std::optional<tessavo::core::Corners> {
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            });
        int argc = 1;
        char name[] = "exit_child";
        char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        MainWindow window;
        window.show();
        QTimer::singleShot(50, &window, &QWidget::close);
        tessavo::platform::end_process(app.exec());
    }
} g_exit_child;

TEST(ProcessExit, ClosingDuringTheWarmUpEndsWithCodeZeroWithoutWaitingOrFaulting) {
    tessavo::testing::ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string temp_file = scratch.write_file("m_model.onnx", "model");

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildVar, temp_file.c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::alarm(kWatchdogSeconds);
        ::execl("/proc/self/exe", "exit_child", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the exit waited for the warm-up";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(::access(temp_file.c_str(), F_OK), 0) << "the temporary model file stays";
    std::string log = tessavo::testing::file_contents(scratch.file("qrn_fatal.log"));
    EXPECT_NE(log.find("=== start "), std::string::npos);
    EXPECT_EQ(log.find("Fatal fault"), std::string::npos) << log;
}

}  // namespace
