#pragma once

// Small fixtures for tests that touch the file system or the environment.

#include <optional>
#include <string>

namespace tessavo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // `path()` joined with `rel`.
    std::string operator/(const std::string& rel) const;
    std::string file(const std::string& name) const { return *this / name; }
    // Creates the folder `rel` (and parents) inside, returns its path.
    std::string make_dir(const std::string& rel) const;
    // Writes `content` to the file `rel` (parents created), returns its path.
    std::string write_file(const std::string& rel, const std::string& content = "x") const;

private:
    std::string path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable and restores it on destruction.
class EnvVarGuard {
public:
    EnvVarGuard(std::string name, const std::optional<std::string>& value);
    ~EnvVarGuard();
    EnvVarGuard(const EnvVarGuard&) = delete;
    EnvVarGuard& operator=(const EnvVarGuard&) = delete;

    void set(const std::optional<std::string>& value) const;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string file_contents(const std::string& path);

// Reads a whole file; std::nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::string& path);

}  // namespace tessavo::testing
