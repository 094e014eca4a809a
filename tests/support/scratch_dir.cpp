/*
 * Gives tests private folders to write into and reads files back for comparison. The constructor
 * picks a base, has mkdtemp create a uniquely named folder there and stores its path. The
 * destructor works from that path and ignores errors.
 */
#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace tessavo::testing {

std::string file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir() {
    // Under the build's own folder rather than $TMPDIR: tests point TMPDIR at scratch folders.
    std::string base = std::filesystem::temp_directory_path().string();
    if (const char* bin = std::getenv("TESSAVO_TEST_BINARY_DIR"); bin != nullptr && *bin != '\0') {
        base = std::string(bin) + "/test-scratch";
        std::filesystem::create_directories(base);
    }
    std::string pattern = base + "/t-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder in " + base);
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give access back before removing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator opens a folder when it moves on from its entry, so access must be restored
        // first. Links are skipped because changing permissions through one would alter its
        // target, possibly outside this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tessavo::testing
