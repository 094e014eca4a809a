#pragma once

#include <string>

#include <sys/types.h>

namespace tessavo::platform {

// The user's temporary folder: $TMPDIR when set and not empty, else the user's own folder that
// per_user_temp_dir gives for $XDG_RUNTIME_DIR and "/tmp". Looked up on every call, so tests can
// point it elsewhere. Throws std::runtime_error when that folder is refused.
std::string temp_dir();

// A temporary folder for this user alone, so that fixed names inside it never meet another
// user's: "tessavo" in `runtime_dir` when that is an absolute folder of the user's own that no
// one else may write, else "tessavo-UID" in `shared_dir`; created 0700 when missing. Throws
// std::runtime_error when the folder is a symbolic link or belongs to someone else.
std::string per_user_temp_dir(const char* runtime_dir, const std::string& shared_dir);

// Joins two path parts with one "/".
std::string join_path(const std::string& a, const std::string& b);

// The folder that `path` names a file in: "." for a bare name, "/" for one in the root.
std::string folder_of(const std::string& path);

// Makes `path` (and missing parents) a folder for the current user only (0700) and returns it.
// A folder that is a symbolic link, is not a folder or belongs to someone else is refused with
// std::runtime_error.
std::string ensure_private_dir(const std::string& path);

// Creates a new file for writing with O_EXCL and O_NOFOLLOW, `mode` less the umask (0600 for
// private files); returns its descriptor. Throws std::system_error when the file exists or
// cannot be created.
int create_new_file(const std::string& path, mode_t mode = 0600);

// Opens `path` for writing, creating it (0600) or truncating it, without following a symbolic
// link; returns its descriptor. Throws std::system_error on failure.
int open_file_for_write(const std::string& path);

// Writes all of `data` to `fd`; throws std::system_error on a short or failed write.
void write_all(int fd, const void* data, std::size_t size);

// Writes `size` bytes to `path` through a temporary name beside it that is renamed into place
// only when complete, so an interrupted write never leaves a partial file at `path`. The file
// gets `mode` less the umask.
void write_file_atomically(const std::string& path, const void* data, std::size_t size,
                           mode_t mode = 0600);

}  // namespace tessavo::platform
