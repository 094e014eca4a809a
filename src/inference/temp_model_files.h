#pragma once

// Model files written to the temporary folder for a runtime that loads from a path: a loaded
// model's copy is deleted at normal process exit, one that failed to load at once.

#include <string>
#include <vector>

#include "inference/model_store.h"

namespace tessavo::detector {

// The cache folder: ".qrn_cache" in the temporary folder, created for the user only (0700) when
// missing. Throws when it cannot be made, is a symbolic link or belongs to someone else.
std::string model_cache_dir();

// Writes `bytes` to a new file "m" + process id + "_" + 8 random lower-case hex digits + `suffix`
// in the cache folder (created O_EXCL|O_NOFOLLOW, 0600), registers it for deletion at exit and
// returns its path. Throws on any failure; a partly written file is removed, not registered.
std::string _model_bytes_to_temp(const ModelBytes& bytes, const std::string& suffix = "");

// Adds `path` to the files deleted at normal exit. Safe from any thread.
void _register_temp_file(const std::string& path);

// Deletes a copy now, one whose load failed, and takes it off the registry: a failed load
// leaves no copy behind, also when the process does not end normally.
void _discard_temp_file(const std::string& path);

// Deletes every registered file that still exists, in registration order; a failure on one file
// does not stop the others. Runs at normal exit once anything was registered.
void _cleanup_temp_files();

// The registered paths, in order.
std::vector<std::string> registered_temp_files();

}  // namespace tessavo::detector
