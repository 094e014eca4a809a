#pragma once

// A fresh private working directory for a test: the detection debug log is written into the
// working directory, so tests that read it (or must not litter the build tree) run inside one.

#include <string>
#include <vector>

namespace tessavo::testing {

class ScopedWorkingDir {
public:
    ScopedWorkingDir();   // creates a new directory under $TMPDIR (else /tmp) and enters it
    ~ScopedWorkingDir();  // returns to the previous directory and removes the new one
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string previous_;
    std::string path_;
};

// The entries of "detect_debug.log" in the working directory without their "[HH:MM:SS] " stamp,
// one per line (an entry with line breaks gives several); empty when there is no such file.
std::vector<std::string> debug_log_messages();

// Empties "detect_debug.log" in the working directory.
void clear_debug_log();

// Makes "detect_debug.log" in the working directory impossible to open for appending, also for
// root (CI runs as root, so permission bits alone stop nothing): a directory takes its name and
// the working directory loses its write bits.
void block_debug_log();

}  // namespace tessavo::testing
