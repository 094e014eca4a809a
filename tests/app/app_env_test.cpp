/*
 * Checks how the application finds its program folder and chooses its user-data folder. The
 * fixture points the environment variables into a scratch folder and feeds in made-up start
 * inputs, so results depend on what each test lays out. Two tables drive the parameterised tests:
 * one places program files and expects a folder, the other blocks candidates and expects the next
 * one. Files, working directory and variables have to be in place before the value under test is
 * first read, because the public values are fixed at first use.
 */
#include <gtest/gtest.h>

#include "app/app_env.h"
#include "support/scratch.h"

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ta = tessavo::app;
namespace fs = std::filesystem;
using tessavo::testing::EnvVarGuard;
using tessavo::testing::ScratchDir;

namespace {

// Each test gets its own folders, environment and inputs; the process's own are restored after.
class AppEnvTest : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so a test that changes it would affect
    // the following ones.
    void SetUp() override { original_cwd_ = fs::current_path(); }
    // Runs before the members are destroyed, so the process has left the scratch folder while dir_
    // still exists.
    void TearDown() override {
        fs::current_path(original_cwd_);
        ta::reset_environment_for_testing(ta::process_inputs(""));
    }

    void use_inputs(const std::string& argv0, const std::string& exe_path,
                    const std::string& package_dir) {
        ta::reset_environment_for_testing({argv0, exe_path, package_dir});
    }

    // Must be declared before the guards: they are initialised from it, and destruction in reverse
    // order restores the variables first.
    ScratchDir dir_;
    EnvVarGuard local_appdata_{"LOCALAPPDATA", dir_ / "local"};
    EnvVarGuard home_{"HOME", dir_ / "home"};
    // Only the temporary folder is created up front; the other two variables name paths the code
    // under test may have to create.
    EnvVarGuard tmpdir_{"TMPDIR", dir_.make_dir("tmp")};

private:
    fs::path original_cwd_;
};

bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link also counts as existing, which
    // fs::exists would deny.
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(AppIdentity, Constants) {
    EXPECT_STREQ(ta::APP_NAME, "Tessavo");
    EXPECT_STREQ(ta::APP_VERSION, "1.0.6");
    EXPECT_STREQ(ta::APP_VENDOR, "Kelvanor");
    const std::string copyright = ta::APP_COPYRIGHT;
    EXPECT_NE(copyright.find(ta::APP_VENDOR), std::string::npos);
    EXPECT_NE(copyright.find(ta::APP_SITE), std::string::npos);
}

TEST_F(AppEnvTest, RunFromBuildTreeIsNotPackaged) {
    // The program file exists beside argv0, but without the marker nothing looks for it.
    const std::string exe = dir_.write_file("build/tessavo");
    // The empty third input is what makes this an unpackaged run.
    use_inputs(exe, exe, "");

    EXPECT_FALSE(ta::_frozen_run());
    EXPECT_EQ(ta::_exe_name(), "");
    EXPECT_EQ(ta::EXE_DIR(), "");
    EXPECT_EQ(ta::running_exe(), "");
    EXPECT_EQ(ta::app_dir(), ta::_source_root());
    // Looks for a known source file, so a wrong root fails even though app_dir() agrees with it.
    EXPECT_TRUE(exists(ta::_source_root() + "/src/app/app_env.cpp")) << ta::_source_root();

    // The user-data folder is still chosen and created, without the probe left behind.
    EXPECT_EQ(ta::USER_DATA_DIR(), dir_ / "local/Tessavo");
    EXPECT_TRUE(fs::is_directory(ta::USER_DATA_DIR()));
    EXPECT_FALSE(exists(ta::USER_DATA_DIR() + "/.write_test"));
}

TEST_F(AppEnvTest, ValuesAreFixedAtFirstUse) {
    use_inputs("", "", "");
    ta::init_environment("ignored");
    const std::string first = ta::USER_DATA_DIR();
    // Changes the variable after the first read; the second init_environment must not pick it up.
    EnvVarGuard moved("LOCALAPPDATA", dir_ / "elsewhere");
    ta::init_environment("again");
    EXPECT_EQ(ta::USER_DATA_DIR(), first);
    EXPECT_EQ(ta::_user_data_dir(), dir_ / "elsewhere/Tessavo");  // the operation itself is live
}

// One start of a packaged program. Empty expected values mean that no program file is found.
struct PackagedCase {
    const char* name;
    const char* argv0;     // "@/" stands for the scratch folder
    const char* exe_path;  // likewise
    const char* package_dir;
    std::vector<const char*> program_files;  // placed before the run
    std::vector<const char*> other_dirs;
    const char* cwd;       // relative to the scratch folder
    const char* expected_exe_dir;
    const char* expected_running_exe;
};

std::string expand(const ScratchDir& dir, const std::string& text) {
    // With position 0, rfind tests only the start of the text. "@/pkg" becomes the scratch
    // folder's pkg, while a bare name or an empty string passes through unchanged.
    if (text.rfind("@/", 0) == 0) return dir / text.substr(2);
    return text;
}

class PackagedRunTest : public AppEnvTest, public ::testing::WithParamInterface<PackagedCase> {};

TEST_P(PackagedRunTest, FindsTheProgramFolder) {
    const PackagedCase& c = GetParam();
    for (const char* f : c.program_files) dir_.write_file(f);
    for (const char* d : c.other_dirs) dir_.make_dir(d);
    // Entered before the inputs are used, since a relative argv0 is looked up from the current
    // folder.
    fs::current_path(dir_.make_dir(c.cwd));
    use_inputs(expand(dir_, c.argv0), expand(dir_, c.exe_path), expand(dir_, c.package_dir));

    EXPECT_TRUE(ta::_frozen_run());
    EXPECT_EQ(ta::EXE_DIR(), expand(dir_, c.expected_exe_dir));
    EXPECT_EQ(ta::running_exe(), expand(dir_, c.expected_running_exe));
    // Without a program folder, app_dir() falls back to the source root.
    EXPECT_EQ(ta::app_dir(), ta::EXE_DIR().empty() ? ta::_source_root() : ta::EXE_DIR());
}

// Besides single finds, the rows fix precedence: the current folder beats the marker folder, and
// subfolder B beats a because its character code is lower (66 against 97). When neither argv0 nor
// the executable path names the program, a matching file in the marker folder is not enough.
const PackagedCase kPackagedCases[] = {
    {"InMarkerFolder", "tessavo", "/usr/bin/python3", "@/pkg", {"pkg/tessavo"}, {}, "cwd",
     "@/pkg", "@/pkg/tessavo"},
    {"OnlyInSubfolder", "tessavo", "", "@/pkg", {"pkg/bin/tessavo"}, {"pkg/lib"}, "cwd",
     "@/pkg/bin", "@/pkg/bin/tessavo"},
    {"FirstSubfolderByCharacterCode", "tessavo", "", "@/pkg",
     {"pkg/a/tessavo", "pkg/B/tessavo"}, {}, "cwd", "@/pkg/B", "@/pkg/B/tessavo"},
    {"DeeperFoldersDoNotCount", "tessavo", "", "@/pkg", {"pkg/a/b/tessavo"}, {}, "cwd", "", ""},
    {"BareArgv0FoundInCurrentFolder", "tessavo", "", "@/pkg", {"cwd/tessavo", "pkg/tessavo"},
     {}, "cwd", "@/cwd", "@/cwd/tessavo"},
    {"RelativeArgv0IsNormalised", "./x/../bin/tessavo", "", "@/pkg", {"cwd/bin/tessavo"}, {},
     "cwd", "@/cwd/bin", "@/cwd/bin/tessavo"},
    {"ThroughExecutablePath", "/usr/bin/env", "@/opt/tessavo", "@/pkg", {"opt/tessavo"}, {},
     "cwd", "@/opt", "@/opt/tessavo"},
    {"ArgvNotFoundFallsToExecutablePath", "tessavo", "@/opt/tessavo", "@/pkg",
     {"opt/tessavo"}, {}, "cwd", "@/opt", "@/opt/tessavo"},
    {"MissingMarkerFolderIsNoError", "tessavo", "", "@/nowhere", {}, {}, "cwd", "", ""},
    {"ProgramNotNamed", "/usr/bin/env", "/usr/bin/env", "@/pkg", {"pkg/tessavo"}, {}, "cwd",
     "", ""},
    {"FolderNamedLikeProgramIsNoFile", "tessavo", "", "@/pkg", {}, {"pkg/tessavo"}, "cwd", "",
     ""},
};

// Uses each row's name as the test name, so names must be unique and made of characters valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Cases, PackagedRunTest, ::testing::ValuesIn(kPackagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither path exists here: only the last path component matters, and argv0 is asked before the
// executable path.
TEST_F(AppEnvTest, ExeNameComesFromArgvThenExecutablePath) {
    use_inputs("/usr/bin/env", "/x/tessavo", "/pkg");
    EXPECT_EQ(ta::_exe_name(), "tessavo");
    use_inputs("/usr/bin/env", "/x/other", "/pkg");
    EXPECT_EQ(ta::_exe_name(), "");
}

TEST_F(AppEnvTest, UnlistableMarkerFolderOnlyDropsSubfolders) {
    // A marker that names a file: listing fails, the other candidates still count.
    const std::string marker = dir_.write_file("marker-file");
    dir_.write_file("cwd/tessavo");
    fs::current_path(dir_ / "cwd");
    // The bare name leads to the current folder, which holds the program and does not depend on
    // listing the marker.
    use_inputs("tessavo", "", marker);
    EXPECT_EQ(ta::EXE_DIR(), dir_ / "cwd");
}

// --- user-data folder ---------------------------------------------------------------------

struct UserDataCase {
    const char* name;
    // Three states matter: no value leaves the variable unset, "" sets it to empty, and other text
    // names a path in the scratch folder.
    std::optional<const char*> local_appdata;  // relative to the scratch folder; "" = empty
    // A plain file blocks a candidate because no folder can be created at or below it, which holds
    // even for a user whom permission bits would not stop.
    std::vector<const char*> files;            // plain files placed to block candidates
    const char* home;
    const char* tmp;
    const char* expected;          // relative to the scratch folder
    bool expected_exists;
};

class UserDataTest : public AppEnvTest, public ::testing::WithParamInterface<UserDataCase> {};

TEST_P(UserDataTest, ChoosesTheFirstWritableCandidate) {
    const UserDataCase& c = GetParam();
    for (const char* f : c.files) dir_.write_file(f);
    std::optional<std::string> local;
    // The double dereference reads the first character, so "" stays an empty value instead of
    // turning into the scratch folder itself.
    if (c.local_appdata) local = **c.local_appdata ? dir_ / *c.local_appdata : std::string();
    local_appdata_.set(local);
    home_.set(dir_ / c.home);
    tmpdir_.set(dir_ / c.tmp);

    const std::string chosen = ta::_user_data_dir();
    EXPECT_EQ(chosen, dir_ / c.expected);
    // When no candidate is writable a path is still returned, but no folder stands there.
    EXPECT_EQ(fs::is_directory(chosen), c.expected_exists);
    EXPECT_FALSE(exists(chosen + "/.write_test"));
}

// The order tested is local data, home, then temporary folder. If all fail, the answer is the
// first candidate again: the local data one when its variable is set, otherwise the one in home.
const UserDataCase kUserDataCases[] = {
    {"LocalAppDataSet", "local", {}, "home", "tmp", "local/Tessavo", true},
    {"LocalAppDataUnset", std::nullopt, {}, "home", "tmp", "home/.tessavo", true},
    {"LocalAppDataEmpty", "", {}, "home", "tmp", "home/.tessavo", true},
    {"LocalAppDataCandidateIsAFile", "local", {"local/Tessavo"}, "home", "tmp",
     "home/.tessavo", true},
    {"LocalAppDataIsAFile", "localfile", {"localfile"}, "home", "tmp", "home/.tessavo", true},
    {"OnlyTempWritable", "localfile", {"localfile", "homefile"}, "homefile", "tmp",
     "tmp/Tessavo", true},
    {"NoneWritableGivesLocalAppDataCandidate", "localfile",
     {"localfile", "homefile", "tmpfile"}, "homefile", "tmpfile", "localfile/Tessavo", false},
    {"NoneWritableWithoutLocalAppDataGivesHome", std::nullopt, {"homefile", "tmpfile"},
     "homefile", "tmpfile", "homefile/.tessavo", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UserDataTest, ::testing::ValuesIn(kUserDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppEnvTest, TempCandidateIsPrivateAndRefusedAsALink) {
    local_appdata_.set(std::nullopt);
    // A file as HOME blocks that candidate, so the choice moves on to the temporary folder.
    home_.set(dir_.write_file("homefile"));

    EXPECT_EQ(ta::_user_data_dir(), dir_ / "tmp/Tessavo");
    struct stat st {};
    // Fatal on failure, because the mode checked next would otherwise be meaningless.
    ASSERT_EQ(::stat((dir_ / "tmp/Tessavo").c_str(), &st), 0);
    // The mask drops the file type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Someone else's link planted in the shared temporary folder is not used.
    fs::remove_all(dir_ / "tmp/Tessavo");
    const std::string target = dir_.make_dir("planted");
    fs::create_directory_symlink(target, dir_ / "tmp/Tessavo");
    // With the link refused no candidate is left, so the blocked home path comes back. The planted
    // folder staying empty shows that nothing was written through the link.
    EXPECT_EQ(ta::_user_data_dir(), dir_ / "homefile/.tessavo");
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(AppEnvTest, WritableProbe) {
    // The probe creates missing parent folders itself and removes its test file afterwards.
    EXPECT_TRUE(ta::_writable(dir_ / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
    EXPECT_FALSE(exists(dir_ / "a/b/c/.write_test"));
    EXPECT_TRUE(ta::_writable(dir_ / "a/b/c"));  // an existing folder is fine

    EXPECT_FALSE(ta::_writable(dir_.write_file("plain")));
    // Relies on the plain file made by the line before: a folder cannot be created below it.
    EXPECT_FALSE(ta::_writable(dir_ / "plain/below"));

    // A planted probe link is not followed: the file it points at stays untouched.
    const std::string victim = dir_.write_file("victim", "keep");
    dir_.make_dir("trap");
    fs::create_symlink(victim, dir_ / "trap/.write_test");
    // The probe name is already taken by a link, so the folder counts as not writable.
    EXPECT_FALSE(ta::_writable(dir_ / "trap"));
    EXPECT_EQ(tessavo::testing::read_file(victim), "keep");
}

TEST_F(AppEnvTest, LocalAppData) {
    local_appdata_.set(dir_ / "la");
    EXPECT_EQ(ta::_local_appdata(), dir_ / "la");
    // Empty and unset must behave alike, both giving a path under HOME. The user-data cases
    // differ: without the variable they expect a dot folder directly in home.
    local_appdata_.set("");
    EXPECT_EQ(ta::_local_appdata(), dir_ / "home/AppData/Local");
    local_appdata_.set(std::nullopt);
    EXPECT_EQ(ta::_local_appdata(), dir_ / "home/AppData/Local");
}

}  // namespace
