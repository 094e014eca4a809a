/*
 * Runs a test inside its own temporary directory and handles the debug log there. The working
 * directory belongs to the whole process and the log helpers use a relative name, so they act on
 * whichever directory is current.
 */
#include "support/work_dir.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_folder.h"

namespace tessavo::testing {

namespace fs = std::filesystem;

namespace {
constexpr const char* kDebugLog = "detect_debug.log";
}

ScopedWorkDir::ScopedWorkDir() {
    previous_ = fs::current_path().string();
    std::string pattern = platform::join_path(platform::temp_dir(), "tessavo-test-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a test directory");
    path_ = pattern;
    fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ec;
    // Step out before deleting; failures go into `ec` instead of being thrown.
    fs::current_path(previous_, ec);
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
}

void ScopedWorkDir::block_debug_log() {
    fs::remove(fs::path(path_) / kDebugLog);
    // Must come before the write bits go, since adding an entry needs them.
    fs::create_directory(fs::path(path_) / kDebugLog);
    ::chmod(path_.c_str(), 0555);
}

std::vector<std::string> read_debug_log() {
    std::vector<std::string> lines;
    std::ifstream in(kDebugLog);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Cuts after the first "] ": "[12:00:00] a] b" gives "a] b".
        const auto end = line.find("] ");
        if (!line.empty() && line[0] == '[' && end != std::string::npos) line = line.substr(end + 2);
        lines.push_back(line);
    }
    return lines;
}

void clear_debug_log() { std::ofstream(kDebugLog, std::ios::trunc); }

}  // namespace tessavo::testing
