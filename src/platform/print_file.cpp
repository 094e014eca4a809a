/*
 * Runs a print program as a child process and turns its outcome into a plain return or an
 * exception that quotes the child's output. print_file points the child's output at a pipe,
 * read_until drains it to end-of-file, and wait_until then polls for the exit, both against one
 * deadline. When that passes, the child's process group is killed and the child reaped. The
 * program name is shared between threads under a mutex.
 */
#include "platform/print_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessavo::platform {

namespace {

constexpr const char* kDefaultProgram = "lp";
// lp says in a line or two why it failed; more than this is not worth showing in a message box.
constexpr std::size_t kMaxOutputBytes = 2000;
constexpr useconds_t kWaitStepUs = 10000;

std::mutex g_program_mutex;
std::string g_program = kDefaultProgram;

// Returns a copy, so the lock is not held while a job prints and a later name change cannot affect
// that job.
std::string program() {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    return g_program;
}

// "  lp: x\n" has first = 2 and last = 6, giving the 5 characters "lp: x". Blank text gives an
// empty string, which print_file leaves out of its message.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    std::string::size_type last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever".
int ms_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads what the child writes until it closes its end or the deadline passes (false then); keeps
// the first kMaxOutputBytes.
bool read_until(int fd, Clock::time_point deadline, std::string& out) {
    char buf[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int r = ::poll(&ready, 1, ms_until(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 is end-of-file, which comes once every holder of the write end has closed it,
        // including processes the child started.
        if (n <= 0) return true;
        // Output past the limit is still read but dropped, so the child never blocks on a full
        // pipe. With 1990 bytes held and 100 read, 10 are kept.
        if (out.size() < kMaxOutputBytes) {
            out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutputBytes - out.size()));
        }
    }
}

// Waits for the child's end until the deadline (false then).
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("无法确认打印结果：") + std::strerror(errno));
        }
        // Tested after waitpid, so a child that has already ended counts as finished even when
        // reading used up the time.
        if (ms_until(deadline) == 0) return false;
        ::usleep(kWaitStepUs);
    }
}

}  // namespace

void set_print_program_for_testing(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    g_program = name.empty() ? kDefaultProgram : name;
}

void print_file(const std::string& path, std::chrono::milliseconds time_limit) {
    const std::string prog = program();
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of started programs; the dup2 copies on 1 and 2 lack the
    // flag and survive the exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("无法启动打印程序 lp：") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // A group of its own, so that a stopped lp takes whatever it started with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    // "--" ends lp's options, so a path that starts with "-" is still a file name.
    std::vector<char*> argv = {const_cast<char*>(prog.c_str()), const_cast<char*>("--"),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    if (err != 0) {
        ::close(pipe_fds[0]);
        if (err == ENOENT) {
            throw std::runtime_error("未找到打印程序 lp，请确认已安装 CUPS");
        }
        throw std::runtime_error(std::string("无法启动打印程序 lp：") + std::strerror(err));
    }
    // One deadline covers both phases: if reading takes 29 s of 30, the exit has 1 s left.
    const Clock::time_point deadline = Clock::now() + time_limit;
    std::string output;
    int status = 0;
    // The parent's write end had to be closed before this, or read_until would never see
    // end-of-file.
    const bool ended =
        read_until(pipe_fds[0], deadline, output) && wait_until(pid, deadline, status);
    ::close(pipe_fds[0]);
    // The negative pid addresses the whole group, whose id is the child's pid because of setpgroup
    // 0. The waitpid afterwards leaves no zombie.
    if (!ended) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw std::runtime_error("打印程序 lp 长时间没有响应，已停止");
    }
    output = trimmed(output);

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::string message;
    if (WIFEXITED(status)) {
        message = "打印程序 lp 报告失败（退出码 " + std::to_string(WEXITSTATUS(status)) + "）";
    } else {
        message = "打印程序 lp 异常结束（信号 " + std::to_string(WTERMSIG(status)) + "）";
    }
    if (!output.empty()) message += "：" + output;
    throw std::runtime_error(message);
}

}  // namespace tessavo::platform
