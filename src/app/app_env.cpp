/*
 * Finds the folder the program runs from and a folder it can write user data to, works both out
 * once and then hands out references to the stored strings. The program folder comes from argv0,
 * the kernel's link to the running binary and the package folder set at build time; the data
 * folder comes from environment variables, the home folder and the temporary folder. The getters
 * start the work themselves if nobody has, and the first inputs stored are kept, so start-up must
 * call init_environment with the real argv0 before anything else here.
 */
#include "app/app_env.h"

#include "platform/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TESSAVO_SOURCE_ROOT
#define TESSAVO_SOURCE_ROOT ""
#endif
#ifndef TESSAVO_PACKAGE_DIR
#define TESSAVO_PACKAGE_DIR ""
#endif

namespace fs = std::filesystem;

namespace tessavo::app {

namespace {

constexpr char kWriteProbeName[] = ".write_test";

struct EnvironmentState {
    std::optional<EnvironmentInputs> inputs;
    bool initialised = false;
    std::string exe_dir;
    std::string user_data_dir;
};

std::mutex g_mutex;
EnvironmentState g_state;

// The caller must hold g_mutex. The mutex is not recursive, so this function cannot lock it
// itself.
const EnvironmentInputs& inputs_locked() {
    if (!g_state.inputs) g_state.inputs = process_inputs("");
    return *g_state.inputs;
}

// Returns a copy, which stays usable after the lock is released. Calling this with g_mutex already
// held would deadlock.
EnvironmentInputs inputs() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return inputs_locked();
}

std::string file_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Everything before the last component, without trailing separators (except a lone root).
std::string folder_of(const std::string& path) {
    // Examples: "/opt/app//x" gives "/opt/app", "/x" gives "/", and a bare "x" gives an empty
    // string, which made_absolute then turns into the current folder.
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    std::string head = path.substr(0, slash + 1);
    auto last = head.find_last_not_of('/');
    return last == std::string::npos ? head : head.substr(0, last + 1);
}

// Joined to the current folder when relative, then "." and ".." resolved by the text alone.
std::optional<std::string> made_absolute(const std::string& path) {
    std::error_code ec;
    fs::path p(path);
    if (!p.is_absolute()) {
        fs::path cwd = fs::current_path(ec);
        if (ec) return std::nullopt;
        p = cwd / p;
    }
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool names_program_file(const std::string& path) {
    return file_name(path) == PROGRAM_FILE_NAME;
}

std::string home_dir() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, and the user database is asked next. An empty result means no
    // home is known, which callers have to check.
    if (home != nullptr && *home != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "";
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The temporary folder is shared between users: its candidate must be a private folder of ours.
bool private_and_writable(const std::string& path) {
    try {
        platform::ensure_private_dir(path);
    } catch (const std::exception&) {
        return false;
    }
    return _writable(path);
}

}  // namespace

EnvironmentInputs process_inputs(const std::string& argv0) {
    EnvironmentInputs in;
    in.argv0 = argv0;
    std::error_code ec;
    // With the error code an unreadable link does not throw; executable_path just stays empty and
    // matches no program name.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) in.executable_path = exe.string();
    in.package_dir = TESSAVO_PACKAGE_DIR;
    return in;
}

void init_environment(const std::string& argv0) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_state.initialised) return;
        // Inputs already stored, by a test or an earlier lookup, win over argv0.
        if (!g_state.inputs) g_state.inputs = process_inputs(argv0);
    }
    // Start-up runs this before any other thread exists, so computing outside the lock is safe;
    // the lock only guards against a careless second caller.
    std::string exe_dir = _exe_dir();
    // The lock is taken only now because _exe_dir locks the same mutex through inputs(). The flag
    // is checked again since another caller may have finished in between.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state.initialised) return;
    g_state.exe_dir = exe_dir;
    g_state.initialised = true;
    // USER_DATA_DIR is chosen after EXE_DIR is fixed, as the order of first use asks.
    g_state.user_data_dir = _user_data_dir();
}

const std::string& EXE_DIR() {
    init_environment("");
    return g_state.exe_dir;
}

const std::string& USER_DATA_DIR() {
    init_environment("");
    return g_state.user_data_dir;
}

bool _frozen_run() {
    // One build setting serves as both signs of a packaged run.
    return !inputs().package_dir.empty();
}

// Both matches yield PROGRAM_FILE_NAME itself, so the result really tells whether either path
// names the program. A renamed binary gives an empty string, and _exe_dir then finds no folder.
std::string _exe_name() {
    if (!_frozen_run()) return "";
    EnvironmentInputs in = inputs();
    if (names_program_file(in.argv0)) return file_name(in.argv0);
    if (names_program_file(in.executable_path)) return file_name(in.executable_path);
    return "";
}

std::string _exe_dir() {
    if (!_frozen_run()) return "";
    const std::string name = _exe_name();
    if (name.empty()) return "";
    EnvironmentInputs in = inputs();

    auto has_exe = [&name](const std::string& d) {
        return !d.empty() && is_regular_file(platform::join_path(d, name));
    };

    // Order matters, as the first folder that holds the program file wins: argv0's, the running
    // binary's, the package folder, then its direct subfolders by name.
    std::vector<std::string> cands;
    if (names_program_file(in.argv0)) {
        if (auto dir = made_absolute(folder_of(in.argv0))) cands.push_back(*dir);
    }
    if (names_program_file(in.executable_path)) {
        if (auto dir = made_absolute(folder_of(in.executable_path))) cands.push_back(*dir);
    }
    if (!in.package_dir.empty()) {
        cands.push_back(in.package_dir);
        std::vector<std::string> subdirs;
        std::error_code ec;
        fs::directory_iterator it(in.package_dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            // A separate error code, so that one entry whose type cannot be read is skipped
            // without ending the listing.
            if (fs::is_directory(it->path(), type_ec)) {
                subdirs.push_back(it->path().filename().string());
            }
        }
        // A listing that fails part-way counts as no listing.
        if (ec) subdirs.clear();
        // Directory order is unspecified; sorting makes the choice repeatable when several
        // subfolders hold the program.
        std::sort(subdirs.begin(), subdirs.end());
        for (const auto& sub : subdirs) cands.push_back(platform::join_path(in.package_dir, sub));
    }

    for (const auto& d : cands) {
        if (has_exe(d)) return d;
    }
    return "";
}

std::string running_exe() {
    const std::string& exe_dir = EXE_DIR();
    if (exe_dir.empty()) return "";
    EnvironmentInputs in = inputs();
    std::string name = file_name(in.argv0);
    if (name != PROGRAM_FILE_NAME) name = file_name(in.executable_path);
    if (name != PROGRAM_FILE_NAME) return "";
    return platform::join_path(exe_dir, name);
}

std::string _source_root() {
    return TESSAVO_SOURCE_ROOT;
}

std::string app_dir() {
    const std::string& exe_dir = EXE_DIR();
    return exe_dir.empty() ? _source_root() : exe_dir;
}

std::string _local_appdata() {
    const char* env = std::getenv("LOCALAPPDATA");
    if (env != nullptr && *env != '\0') return env;
    return platform::join_path(platform::join_path(home_dir(), "AppData"), "Local");
}

// Tests by really writing, and creates the folder with its parents on the way, so a successful
// check leaves the folder in place.
bool _writable(const std::string& path) {
    try {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec || !fs::is_directory(path, ec)) return false;
        const std::string probe = platform::join_path(path, kWriteProbeName);
        int fd = platform::open_file_for_write(probe);  // never follows a planted link
        try {
            platform::write_all(fd, "ok", 2);
        } catch (...) {
            ::close(fd);
            return false;
        }
        // Some file systems report a failed write only at close, so that counts as not writable
        // too.
        if (::close(fd) != 0) return false;
        return ::unlink(probe.c_str()) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::string _user_data_dir() {
    const char* env = std::getenv("LOCALAPPDATA");
    const std::string base = env != nullptr ? env : "";

    struct Candidate {
        std::string path;
        bool in_shared_temp;
    };
    std::vector<Candidate> cands;
    if (!base.empty()) cands.push_back({platform::join_path(base, APP_NAME), false});
    std::string lower_name = APP_NAME;
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Without a known home folder the candidate would land in the current folder: leave it out.
    if (std::string home = home_dir(); !home.empty()) {
        cands.push_back({platform::join_path(home, "." + lower_name), false});
    }
    try {
        cands.push_back({platform::join_path(platform::temp_dir(), APP_NAME), true});
    } catch (const std::exception&) {
        // A refused temporary folder is no candidate.
    }

    // Stops at the first folder that passes, so later candidates are never created.
    for (const auto& c : cands) {
        if (c.in_shared_temp ? private_and_writable(c.path) : _writable(c.path)) return c.path;
    }
    // With no writable candidate the first is returned all the same, so callers must still expect
    // writes to fail.
    return cands.empty() ? std::string() : cands.front().path;
}

// Clears the computed folders as well, so the next getter works them out from these inputs.
// Environment variables are still read from the real process.
void reset_environment_for_testing(const EnvironmentInputs& in) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = EnvironmentState{};
    g_state.inputs = in;
}

}  // namespace tessavo::app
