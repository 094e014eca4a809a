/*
 * Writes model bytes to uniquely named files and sees to their removal. A new file is created,
 * written and closed, and only then entered in a process-wide registry, whose paths an exit
 * handler deletes. A copy whose load failed is discarded early, which also takes it off the
 * registry. Every access to the registered paths holds the registry's mutex.
 */
#include "inference/temp_model_files.h"

#include "platform/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tessavo::detector {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::string> paths;
};

// Never destroyed, so the exit handler can still read it after static destructors ran.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Fills all of `out` or throws. getrandom may give fewer bytes than asked; if it fails other than
// by an interrupting signal, /dev/urandom supplies the rest.
void random_bytes(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == size) return;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "no random source");
    while (got < size) {
        ssize_t n = ::read(fd, out + got, size - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // End of file sets no errno, so EIO stands in; the code is saved before close can
            // overwrite it.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "cannot read /dev/urandom");
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string temp_model_name(const std::string& suffix) {
    unsigned char r[4];
    random_bytes(r, sizeof r);
    char hex[9];
    // Two digits per byte keep leading zeros: bytes 0a ff 00 1b give "0aff001b", and the ninth
    // char holds the terminator.
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
    return "m" + std::to_string(::getpid()) + "_" + hex + suffix;
}

}  // namespace

std::string model_cache_dir() {
    return platform::ensure_private_dir(platform::join_path(platform::temp_dir(), ".qrn_cache"));
}

std::string _model_bytes_to_temp(const ModelBytes& bytes, const std::string& suffix) {
    std::string path = platform::join_path(model_cache_dir(), temp_model_name(suffix));
    int fd = platform::create_new_file(path);
    try {
        platform::write_all(fd, bytes.data, bytes.size);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    // close can report a delayed write error, so the file counts as complete only after it
    // succeeds.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        throw std::system_error(err, std::generic_category(), "cannot finish " + path);
    }
    _register_temp_file(path);
    return path;
}

void _register_temp_file(const std::string& path) {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(_cleanup_temp_files); });
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paths.push_back(path);
}

void _discard_temp_file(const std::string& path) {
    ::unlink(path.c_str());
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Removes each equal entry, and changes nothing for a path that was not registered.
    r.paths.erase(std::remove(r.paths.begin(), r.paths.end(), path), r.paths.end());
}

void _cleanup_temp_files() {
    // Works on a copy, so the mutex is not held during the deletions.
    std::vector<std::string> paths = registered_temp_files();
    for (const std::string& path : paths) {
        // A file already gone or one we may not delete is skipped; the rest still go.
        ::unlink(path.c_str());
    }
}

std::vector<std::string> registered_temp_files() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.paths;
}

}  // namespace tessavo::detector
