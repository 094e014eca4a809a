/*
 * Exercises the choice of the temporary folder on real folders inside a scratch directory. The
 * runtime and shared folders are first passed straight to per_user_temp_dir, once to see which one
 * is picked and with what mode, and once with something foreign already at the expected path. The
 * last test goes through temp_dir, which takes its input from the environment. The cases of a
 * table share one `shared` folder, so what one case leaves there is still present for the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_folder.h"
#include "support/scratch.h"

namespace tp = tessavo::platform;
using tessavo::testing::EnvVarGuard;
using tessavo::testing::ScratchDir;

namespace {

// The case that uses this id runs only as root, whose id is 0, so the folder's new owner differs
// from the caller.
constexpr uid_t kSomeoneElse = 65534;

// lstat does not follow a symbolic link, so the mode is that of the path itself. The mask drops
// the file type bits: a folder's 040700 becomes 0700.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Built from the effective user id, so user 1000 expects "tessavo-1000".
std::string own_folder_name() { return "tessavo-" + std::to_string(::geteuid()); }

}  // namespace

// Without TMPDIR every user gets a folder of their own, so the fixed names inside it (the
// cache, the logs, the print copy) never meet another user's.
TEST(PerUserTempDir, ChoosesAFolderOnlyThisUserCanEnter) {
    ScratchDir dir;
    const std::string shared = dir.make_dir("shared");
    ::chmod(shared.c_str(), 01777);
    const struct {
        const char* name;
        std::function<std::string()> runtime;  // the runtime folder to offer, made by the case
        bool in_runtime;
    } cases[] = {
        {"no runtime folder", [] { return std::string(); }, false},
        {"a private runtime folder", [&] { return dir.make_dir("run"); }, true},
        {"a runtime folder others may write",
         [&] {
             const std::string run = dir.make_dir("open-run");
             ::chmod(run.c_str(), 0777);
             return run;
         },
         false},
        {"a relative runtime folder", [] { return std::string("run"); }, false},
        {"a runtime folder that is missing", [&] { return dir / "missing"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Creates the folder the case needs, and keeps the string alive while c_str() is in use
        // below. An empty string is turned into a null pointer, meaning no runtime folder.
        const std::string runtime = c.runtime();
        const std::string got =
            tp::per_user_temp_dir(runtime.empty() ? nullptr : runtime.c_str(), shared);
        const std::string expected = c.in_runtime ? tp::join_path(runtime, "tessavo")
                                                  : tp::join_path(shared, own_folder_name());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(mode_of(got), 0700u);
        EXPECT_EQ(tp::per_user_temp_dir(runtime.empty() ? nullptr : runtime.c_str(), shared), got)
            << "an existing folder of our own is taken again";
    }
}

TEST(PerUserTempDir, RefusesAFolderPlantedByAnotherUser) {
    ScratchDir dir;
    const std::string shared = dir.make_dir("shared");
    const std::string own = tp::join_path(shared, own_folder_name());
    const struct {
        const char* name;
        std::function<void()> plant;
        bool needs_root;
    } cases[] = {
        {"a symbolic link",
         [&] { ASSERT_EQ(::symlink(dir.make_dir("elsewhere").c_str(), own.c_str()), 0); }, false},
        {"a plain file", [&] { dir.write_file("shared/" + own_folder_name()); }, false},
        {"another user's folder",
         [&] {
             dir.make_dir("shared/" + own_folder_name());
             ASSERT_EQ(::chown(own.c_str(), kSomeoneElse, kSomeoneElse), 0);
         },
         true},
    };
    // All cases plant at the same path, so the leftover of the one before goes first: unlink takes
    // a link or a file, rmdir an empty folder, and the call that does not fit simply fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
        ::unlink(own.c_str());
        ::rmdir(own.c_str());
        c.plant();
        EXPECT_THROW(tp::per_user_temp_dir(nullptr, shared), std::runtime_error);
    }
}

TEST(TempDir, TmpdirWinsThenTheRuntimeFolder) {
    ScratchDir dir;
    const std::string run = dir.make_dir("run");
    EnvVarGuard runtime("XDG_RUNTIME_DIR", run);
    {
        EnvVarGuard tmp("TMPDIR", dir.path());
        EXPECT_EQ(tp::temp_dir(), dir.path());
    }
    // An empty TMPDIR must give the same result as std::nullopt: the "tessavo" folder inside the
    // runtime folder, not a path built from an empty string.
    for (const std::optional<std::string>& tmp_value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        EnvVarGuard tmp("TMPDIR", tmp_value);
        EXPECT_EQ(tp::temp_dir(), run + "/tessavo");
    }
}
