/*
 * Moves the process into a new directory for one test, and reads, empties or blocks the debug log
 * by its relative name. The log functions therefore belong between construction and destruction of
 * the directory object.
 */
#include "support/working_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/scratch.h"

namespace tessavo::testing {

ScopedWorkingDir::ScopedWorkingDir() {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec).string();
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessavo-cwd-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
    std::filesystem::current_path(path_);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    std::error_code ec;
    // Empty when the constructor could not read the old directory; there is then nothing to return
    // to.
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> debug_log_messages() {
    std::vector<std::string> lines;
    std::istringstream in(file_contents("detect_debug.log"));
    for (std::string line; std::getline(in, line);) {
        // The bracket sits at 0, eight stamp characters follow, and "] " fills 9 and 10, so
        // "[12:34:56] ready" gives "ready". The size test keeps compare() within range.
        const bool stamped = line.size() >= 11 && line[0] == '[' && line.compare(9, 2, "] ") == 0;
        lines.push_back(stamped ? line.substr(11) : line);
    }
    return lines;
}

void clear_debug_log() { std::ofstream("detect_debug.log", std::ios::trunc); }

void block_debug_log() {
    std::error_code ec;
    std::filesystem::remove("detect_debug.log", ec);
    std::filesystem::create_directory("detect_debug.log");
    ::chmod(".", 0555);
}

}  // namespace tessavo::testing
