#pragma once

// The program's runtime environment: its identity constants, the folder that holds the running
// program file and the per-user data folder.

#include <string>

namespace tessavo::app {

inline constexpr char APP_TITLE[] = "Tessavo";
inline constexpr char APP_NAME[] = "Tessavo";  // ASCII only: names the user-data folder
inline constexpr char APP_NAME_CN[] = "Tessavo";
inline constexpr char APP_VERSION[] = "1.0.6";
inline constexpr char APP_VENDOR[] = "Kelvanor";
inline constexpr char APP_SITE[] = "kelvanor.example";
inline constexpr char APP_COPYRIGHT[] = "Copyright © Kelvanor (kelvanor.example). All rights reserved.";

// A path names the program file when its file name is this one.
inline constexpr char PROGRAM_FILE_NAME[] = "tessavo";

// What the process and the build tell the environment.
struct EnvironmentInputs {
    std::string argv0;            // the first argument as received; empty when there is none
    std::string executable_path;  // the running program file as the system reports it, or empty
    std::string package_dir;      // packaged-run marker: where the package laid its files; empty
                                  // for a run from the build tree
};

// The inputs of this process: `argv0`, /proc/self/exe and the build setting TESSAVO_PACKAGE_DIR.
EnvironmentInputs process_inputs(const std::string& argv0);

// Sets the environment up once, at start-up before any other thread exists: fixes EXE_DIR, then
// chooses and creates USER_DATA_DIR. Later calls change nothing. Throws only for failures that
// are not about a folder being unusable.
void init_environment(const std::string& argv0);

// The folder that holds the running program file, or empty when the run is not packaged or the
// folder cannot be confirmed. Sets the environment up (without argv0) if nothing has yet.
const std::string& EXE_DIR();

// The per-user data folder chosen at set-up; it exists unless no candidate was writable.
const std::string& USER_DATA_DIR();

// Whether this is a packaged run: the packaged-run marker is set.
bool _frozen_run();

// The file name of the running program file, or empty when not packaged or not recognised.
std::string _exe_name();

// The folder that holds the running program file, or empty (see EXE_DIR).
std::string _exe_dir();

// Full path of the running program file inside EXE_DIR, or empty.
std::string running_exe();

// The root of the source tree, as the build knows it.
std::string _source_root();

// EXE_DIR, or the source root when EXE_DIR is empty.
std::string app_dir();

// $LOCALAPPDATA when set and not empty, else the home folder joined with "AppData/Local".
std::string _local_appdata();

// Whether the folder `path` can be created (or exists) and written to; probes with a file
// ".write_test" that it removes again. Never throws.
bool _writable(const std::string& path);

// The first writable of: $LOCALAPPDATA/Tessavo (when set), ~/.tessavo, <temp>/Tessavo; the
// first candidate when none is writable, empty when there is none.
std::string _user_data_dir();

// Test seam: replaces the inputs and forgets EXE_DIR / USER_DATA_DIR, so that the next use sets
// the environment up again from these inputs.
void reset_environment_for_testing(const EnvironmentInputs& inputs);

}  // namespace tessavo::app
