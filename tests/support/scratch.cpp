/*
 * Gives a test a folder of its own and a temporary change of an environment variable, both undone
 * by destructors. ScratchDir makes the folder on construction, hands out paths inside it and
 * removes the tree at the end. Its methods return full paths as strings, ready to pass to the code
 * under test.
 */
#include "support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tessavo::testing {

// A missing file reads as empty here; use read_file to tell the two apart.
std::string file_contents(const std::string& path) { return read_file(path).value_or(""); }

ScratchDir::ScratchDir() {
    // Under the build's own folder rather than $TMPDIR: tests point TMPDIR at scratch folders.
    std::string base = std::filesystem::temp_directory_path().string();
    if (const char* bin = std::getenv("TESSAVO_TEST_BINARY_DIR"); bin != nullptr && *bin != '\0') {
        base = std::string(bin) + "/test-scratch";
        std::filesystem::create_directories(base);
    }
    std::string pattern = base + "/t-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder in " + base);
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give access back before removing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // The root was opened up first, since a closed one could not be listed. A folder gets its
    // rights back before increment steps into it; symlinks are left out, as permissions would act
    // on their targets.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}


std::string ScratchDir::operator/(const std::string& rel) const {
    return (fs::path(path_) / rel).string();
}

std::string ScratchDir::make_dir(const std::string& rel) const {
    std::string p = *this / rel;
    fs::create_directories(p);
    return p;
}

std::string ScratchDir::write_file(const std::string& rel, const std::string& content) const {
    std::string p = *this / rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

// The old value is saved before set overwrites it. None means the variable did not exist, which
// the destructor restores by unsetting it rather than by storing an empty value.
EnvVarGuard::EnvVarGuard(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    set(value);
}

EnvVarGuard::~EnvVarGuard() { set(saved_); }

void EnvVarGuard::set(const std::optional<std::string>& value) const {
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives none, an empty one gives an empty string.
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tessavo::testing
