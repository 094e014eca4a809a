#pragma once

// A fresh private working directory for a test: the detection debug log is written into the
// working directory, so tests that read it (or must not litter the build tree) run inside one.

#include <string>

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

// The whole content of a file, or "" when it cannot be read.
std::string read_text_file(const std::string& path);

}  // namespace tessavo::testing
