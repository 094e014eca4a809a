#include "platform/print_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessavo::platform {

namespace {

constexpr const char* kDefaultProgram = "lp";
// lp says in a line or two why it failed; more than this is not worth showing in a message box.
constexpr std::size_t kMaxOutputBytes = 2000;

std::mutex g_program_mutex;
std::string g_program = kDefaultProgram;

std::string program() {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    return g_program;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    std::string::size_type last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Reads what the child writes until it closes its end; keeps the first kMaxOutputBytes.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() < kMaxOutputBytes) {
            out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutputBytes - out.size()));
        }
    }
    return out;
}

}  // namespace

void set_print_program_for_testing(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    g_program = name.empty() ? kDefaultProgram : name;
}

void print_file(const std::string& path) {
    const std::string prog = program();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("无法启动打印程序 lp：") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

    // "--" ends lp's options, so a path that starts with "-" is still a file name.
    std::vector<char*> argv = {const_cast<char*>(prog.c_str()), const_cast<char*>("--"),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (err != 0) {
        ::close(pipe_fds[0]);
        if (err == ENOENT) {
            throw std::runtime_error("未找到打印程序 lp，请确认已安装 CUPS");
        }
        throw std::runtime_error(std::string("无法启动打印程序 lp：") + std::strerror(err));
    }
    std::string output = trimmed(read_all(pipe_fds[0]));
    ::close(pipe_fds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("无法确认打印结果：") + std::strerror(errno));
        }
    }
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
