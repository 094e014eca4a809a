#pragma once

// A private working directory for one test, for code that writes into the current directory
// (the detection debug log).

#include <string>
#include <vector>

namespace tessavo::testing {

class ScopedWorkDir {
public:
    // Creates a fresh directory under the temporary folder and makes it the working directory.
    ScopedWorkDir();
    // Restores the previous working directory and removes this one with its contents.
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::string& path() const { return path_; }

    // Makes "detect_debug.log" impossible to open for appending, also for root (tests run as
    // root in CI, where permission bits alone stop nothing): a directory takes its name and the
    // working directory loses its write bits.
    void block_debug_log();

private:
    std::string previous_;
    std::string path_;
};

// The messages of "detect_debug.log" in the working directory, without their "[HH:MM:SS] "
// prefix, one per line; empty when the file does not exist.
std::vector<std::string> read_debug_log();

// Empties "detect_debug.log" in the working directory.
void clear_debug_log();

}  // namespace tessavo::testing
