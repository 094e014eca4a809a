/*
 * Model bytes are written to temporary files here, and the tests check the names, permissions,
 * registration and removal of those files. The registry is shared by the whole process and grows
 * from test to test, so tests compare it with its size beforehand or look at its last entries.
 * Removal happens at process exit, which a test cannot observe from inside, so a forked child
 * creates files and ends while the parent looks at what is left on disk.
 */
#include "inference/temp_model_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch.h"
#include "support/working_dir.h"

namespace tessavo::detector {
namespace {

namespace fs = std::filesystem;
using testing::EnvVarGuard;
using testing::file_contents;
using testing::ScratchDir;

// The result points into `text` and copies nothing, so the string must outlive it. A temporary
// passed in lives until the end of the full expression, which covers the call it is used in.
ModelBytes bytes_of(const std::string& text) {
    ModelBytes b;
    b.data = reinterpret_cast<const unsigned char*>(text.data());
    b.size = text.size();
    return b;
}

// lstat looks at the entry itself rather than at a link's target. The mask drops the file type and
// keeps the permission and special bits.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class TempModelFiles : public ::testing::Test {
protected:
    // Declared before the guard, whose initialiser reads its path; destruction runs the other way,
    // so TMPDIR is restored while the folder still exists.
    ScratchDir tmp;
    EnvVarGuard env{"TMPDIR", tmp.path()};
};

TEST_F(TempModelFiles, WritesPrivateUniquelyNamedRegisteredFiles) {
    // The explicit length of 11 carries the bytes past the embedded zero; a plain C string would
    // end after four and hide a writer that stops there.
    const std::string model("ONNX\0bytes\n", 11);
    std::string first = _model_bytes_to_temp(bytes_of(model), ".onnx");
    std::string second = _model_bytes_to_temp(bytes_of(model), ".onnx");
    EXPECT_NE(first, second);

    const std::string cache = tmp / ".qrn_cache";
    EXPECT_EQ(mode_of(cache), 0700u);
    const std::regex name("m" + std::to_string(::getpid()) + "_[0-9a-f]{8}\\.onnx");
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(cache));
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name));
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(file_contents(path), model);
    }
    // Earlier tests may have registered files too, so the two new ones are looked for at the end,
    // in the order they were made.
    std::vector<std::string> registered = registered_temp_files();
    ASSERT_GE(registered.size(), 2u);
    EXPECT_EQ(registered[registered.size() - 2], first);
    EXPECT_EQ(registered.back(), second);

    // No suffix: the bare pattern.
    std::string bare = _model_bytes_to_temp(bytes_of("x"), "");
    EXPECT_TRUE(
        std::regex_match(fs::path(bare).filename().string(), std::regex("m[0-9]+_[0-9a-f]{8}")));
}

TEST_F(TempModelFiles, RefusesAnUnsafeOrUnusableCacheFolder) {
    ScratchDir elsewhere;
    struct Case {
        const char* name;
        // Given a path with nothing at it, puts the obstacle there.
        std::function<bool(const std::string& cache)> plant;  // false: cannot set up here
    };
    const Case cases[] = {
        {"symbolic link",
         [&](const std::string& cache) {
             return ::symlink(elsewhere.path().c_str(), cache.c_str()) == 0;
         }},
        {"regular file",
         [&](const std::string& cache) {
             std::ofstream(cache) << "x";
             return true;
         }},
        {"owned by another user",
         [&](const std::string& cache) {
             // Giving a folder away takes root. The checks short-circuit, so an ordinary user
             // creates nothing and the case is skipped with a note.
             return ::geteuid() == 0 && ::mkdir(cache.c_str(), 0700) == 0 &&
                    ::chown(cache.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = tmp / ".qrn_cache";
        // Clears the previous case's obstacle. A symbolic link is removed itself and not followed,
        // so `elsewhere` survives.
        fs::remove_all(cache);
        if (!c.plant(cache)) {
            std::cout << "not checked here (needs root): " << c.name << "\n";
            continue;
        }
        const std::size_t before = registered_temp_files().size();
        EXPECT_ANY_THROW(_model_bytes_to_temp(bytes_of("model"), ".onnx"));
        EXPECT_EQ(registered_temp_files().size(), before);
        // For the link case this shows that nothing was written through it into the target.
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

TEST_F(TempModelFiles, UnusableTemporaryFolderFailsWithoutRegistering) {
    const std::string not_a_folder = tmp / "plain-file";
    std::ofstream(not_a_folder) << "x";
    // Shadows the fixture's TMPDIR until the test ends, with a plain file where a folder is
    // needed.
    EnvVarGuard broken("TMPDIR", not_a_folder);
    const std::size_t before = registered_temp_files().size();
    EXPECT_ANY_THROW(_model_bytes_to_temp(bytes_of("model"), ".onnx"));
    EXPECT_EQ(registered_temp_files().size(), before);
}

TEST(TempModelRegistry, ConcurrentRegistrationsAreAllKept) {
    const std::size_t before = registered_temp_files().size();
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                _register_temp_file("/nonexistent/t" + std::to_string(t) + "_" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::string> all = registered_temp_files();
    // 8 threads of 200 names must add 1600 entries. The exact count shows a lost one, the
    // duplicate check below shows one stored twice in another's place.
    ASSERT_EQ(all.size(), before + kThreads * kEach);
    std::vector<std::string> added(all.begin() + before, all.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(std::unique(added.begin(), added.end()), added.end());
}

// Runs `child` in a forked process that ends as `how` says, and returns what it wrote to the pipe.
std::vector<std::string> run_child(const std::function<std::vector<std::string>()>& child,
                                   bool normal_exit) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        for (const std::string& line : child()) out += line + "\n";
        // _exit skips the exit handlers, so a failed write is reported by status 3 without any
        // file being deleted.
        if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(3);
        ::close(fds[1]);
        // std::exit runs the exit handlers and static destructors; abort runs neither, which
        // stands in for a crash.
        if (normal_exit) std::exit(0);
        ::abort();
    }
    ::close(fds[1]);
    // Reading lasts until end of file, which comes once no write end is open; that is why the
    // parent closes its own copy first.
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(normal_exit, WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TempModelFilesAtExit, NormalExitDeletesEveryFileACrashLeavesThem) {
    for (bool normal : {true, false}) {
        SCOPED_TRACE(normal ? "normal exit" : "crash");
        ScratchDir tmp;
        // unlink fails on a folder, and the one inside it would defeat rmdir as well.
        const std::string stuck = tmp / "a-folder-unlink-refuses";
        fs::create_directories(stuck + "/inside");
        const std::string gone = tmp / "deleted-before-exit";
        // The environment change stays in the child. The two paths that cannot be deleted are
        // registered between the real files, so a clean-up that stopped at the first failure would
        // leave one behind from whichever end it began.
        auto lines = run_child(
            [&] {
                ::setenv("TMPDIR", tmp.path().c_str(), 1);
                std::string a = _model_bytes_to_temp(bytes_of("first"), ".onnx");
                _register_temp_file(stuck);
                _register_temp_file(gone);  // never existed
                std::string b = _model_bytes_to_temp(bytes_of("second"), ".onnx");
                return std::vector<std::string>{a, b};
            },
            normal);
        ASSERT_EQ(lines.size(), 2u);
        for (const std::string& path : lines) EXPECT_EQ(fs::exists(path), !normal) << path;
        EXPECT_TRUE(fs::exists(stuck + "/inside"));
    }
}

}  // namespace
}  // namespace tessavo::detector
