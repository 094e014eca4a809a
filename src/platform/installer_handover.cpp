/*
 * Hands control to an installer through a detached /bin/sh that outlives the caller. The path is
 * made absolute and executable first, then SpawnSetup gathers the attributes and file actions, and
 * posix_spawn starts the shell with the script and its values as separate arguments. Return codes
 * passed to check become std::system_error, so a refused setup step ends the call before a child
 * exists.
 */
#include "platform/installer_handover.h"

#include "platform/temp_folder.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

extern char** environ;

namespace tessavo::platform {

// `kill -0` sends no signal, it only tests the pid. After 300 rounds of 0.2 s the loop ends even
// if the process is still there. `exec` turns the shell itself into the installer.
const char kHandoverScript[] =
    "pid_to_wait=$1\n"
    "installer=$2\n"
    "i=0\n"
    "while [ \"$i\" -lt 300 ]; do\n"
    "    if ! kill -0 \"$pid_to_wait\" 2>/dev/null; then break; fi\n"
    "    sleep 0.2\n"
    "    i=$((i + 1))\n"
    "done\n"
    "if [ -f \"$installer\" ]; then\n"
    "    exec \"$installer\"\n"
    "fi\n";

namespace {

constexpr char kShell[] = "/bin/sh";
constexpr char kScriptName[] = "tessavo-handover";  // $0 of the script

// posix_spawn's attributes and file actions, released whatever happens.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// The posix_spawn family returns the error number instead of setting errno, so rc goes straight
// into the exception.
void check(int rc, const char* what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

void spawn_installer_after_exit(const std::string& installer_path, pid_t pid_to_wait) {
    // An absolute path, so that the shell never looks the name up in PATH.
    std::error_code ec;
    const std::string installer = std::filesystem::absolute(installer_path, ec).string();
    if (ec) throw std::system_error(ec, "cannot resolve " + installer_path);
    // Doubles as the existence test: a missing installer fails here, before a shell is started.
    if (::chmod(installer.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot prepare " + installer);
    }

    SpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and default-signal sets below count only with these flags; otherwise the shell
    // would inherit signals blocked or ignored here.
    check(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");
    check(posix_spawnattr_setsigmask(&setup.attr, &none), "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setsigdefault(&setup.attr, &all), "posix_spawnattr_setsigdefault");
    check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0), "stdout");
    check(posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0), "stderr");
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "closefrom");
    const std::string work_dir = temp_dir();
    check(posix_spawn_file_actions_addchdir_np(&setup.actions, work_dir.c_str()), "chdir");

    const std::string pid_text = std::to_string(pid_to_wait);
    std::vector<std::string> args = {kShell, "-c", kHandoverScript, kScriptName, pid_text, installer};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    check(posix_spawn(&child, kShell, &setup.actions, &setup.attr, argv.data(), environ),
          "cannot start /bin/sh");
}

}  // namespace tessavo::platform
