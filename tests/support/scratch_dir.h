#pragma once

// A fresh folder for one test, removed with everything in it when the object goes.

#include <string>

namespace tessavo::testing {

// The whole content of the file at `path`; empty when it cannot be read.
std::string file_contents(const std::string& path);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // `path()` joined with `name`.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace tessavo::testing
