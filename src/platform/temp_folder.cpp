/*
 * Finds or creates folders that belong to the current user and writes files without following a
 * symbolic link at the final name. temp_dir picks the base folder; unless TMPDIR decides it, the
 * choice goes through per_user_temp_dir to ensure_private_dir, which creates what is missing and
 * then checks what is really there. create_new_file and open_file_for_write return raw descriptors
 * that the caller must close. write_file_atomically goes through a fixed order: temporary file,
 * flush, close, rename.
 */
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessavo::platform {

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a" the slash is at 0, where substr would give an empty string instead of the root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

constexpr char kSharedTempDir[] = "/tmp";
constexpr char kRuntimeSubdir[] = "tessavo";
constexpr char kSharedSubdirPrefix[] = "tessavo-";

// A folder of the user's own that no one else can write, so nothing in it can be swapped.
bool owned_and_closed(const char* path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a folder fails S_ISDIR.
    return path != nullptr && path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void check_private(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), "无法读取文件夹 " + path);
    }
    if (S_ISLNK(st.st_mode)) {
        throw std::runtime_error("文件夹是符号链接，已拒绝使用：" + path);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw std::runtime_error("不是文件夹：" + path);
    }
    if (st.st_uid != ::geteuid()) {
        throw std::runtime_error("文件夹属于其他用户，已拒绝使用：" + path);
    }
}

// Makes the parents first: with only "/run" present, "/run/a/b" leads to "/run/a" and then
// "/run/a/b". An existing entry of whatever kind ends the recursion, so ensure_private_dir has to
// run check_private afterwards.
void make_dirs(const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return;
    std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        make_dirs(path.substr(0, slash));
    }
    // EEXIST is accepted because another process may create the folder between the lstat and this
    // call.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create folder " + path);
    }
}

}  // namespace

std::string ensure_private_dir(const std::string& path) {
    make_dirs(path);
    check_private(path);
    return path;
}

std::string per_user_temp_dir(const char* runtime_dir, const std::string& shared_dir) {
    if (owned_and_closed(runtime_dir)) {
        return ensure_private_dir(join_path(runtime_dir, kRuntimeSubdir));
    }
    return ensure_private_dir(
        join_path(shared_dir, kSharedSubdirPrefix + std::to_string(::geteuid())));
}

std::string temp_dir() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return per_user_temp_dir(std::getenv("XDG_RUNTIME_DIR"), kSharedTempDir);
}

int create_new_file(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create file " + path);
    }
    return fd;
}

int open_file_for_write(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open file " + path);
    }
    return fd;
}

void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // A signal interrupted the call before a byte was written, so the same piece is tried
            // again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write failed");
        }
        // write may take less than asked: if 4 of 10 bytes went out, the next round sends the
        // other 6.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_file_atomically(const std::string& path, const void* data, std::size_t size,
                           mode_t mode) {
    // A name in the same folder keeps the rename within one file system. A leftover of that name
    // is unlinked first, as create_new_file refuses an existing file.
    std::string tmp = path + ".part" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    int fd = create_new_file(tmp, mode);
    try {
        write_all(fd, data, size);
        // Flushed before the rename, so that after a system crash the final name does not stand
        // for data that never reached the disk.
        if (::fsync(fd) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot flush " + tmp);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        // Saved first, because unlink may overwrite errno.
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot close " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot move file into place: " + path);
    }
}

}  // namespace tessavo::platform
