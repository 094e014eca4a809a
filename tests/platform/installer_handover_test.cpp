#include <gtest/gtest.h>

#include "platform/installer_handover.h"
#include "platform/installer_signature.h"
#include "support/scratch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tp = tessavo::platform;
namespace fs = std::filesystem;
using tessavo::testing::read_file;
using tessavo::testing::ScratchDir;

namespace {

// A stand-in installer: records whether the process it was waiting for still existed, and the
// folder it was started in.
std::string write_stand_in(const ScratchDir& dir, const std::string& name) {
    const std::string path = dir / name;
    std::ofstream out(path);
    // kill -0 sends no signal and only asks whether the process exists. The marker then reads
    // "alive" or "gone", followed by the working folder.
    out << "#!/bin/sh\n"
        << "p=$(cat '" << dir / "pid" << "')\n"
        << "if kill -0 \"$p\" 2>/dev/null; then state=alive; else state=gone; fi\n"
        << "echo \"$state $(pwd)\" > '" << dir / "marker" << "'\n";
    return path;
}

// Empty text counts as not ready, because the shell creates the marker before echo fills it.
// Returns nullopt once the limit has passed.
std::optional<std::string> wait_for(const std::string& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto text = read_file(path); text && !text->empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// A child process hands over to `installer` and exits after `linger_ms`; the test reaps it.
pid_t hand_over_from_child(const ScratchDir& dir, const std::string& installer, int linger_ms) {
    pid_t child = ::fork();
    // The id is written in a block of its own so that the stream is flushed there; _exit runs no
    // destructors. It also keeps the child from running the test program's exit handlers.
    if (child == 0) {
        { std::ofstream(dir / "pid") << ::getpid(); }
        try {
            tp::spawn_installer_after_exit(installer, ::getpid());
        } catch (...) {
            ::_exit(3);
        }
        ::usleep(static_cast<useconds_t>(linger_ms) * 1000);
        ::_exit(0);
    }
    return child;
}

TEST(InstallerHandover, StartsTheInstallerOnlyAfterTheProgramHasExited) {
    ScratchDir dir;
    // Set before the fork so that the child inherits it; the marker's folder is compared with it
    // at the end.
    tessavo::testing::EnvVarGuard tmp("TMPDIR", dir.make_dir("tmp"));
    const std::string installer = write_stand_in(dir, "setup.exe");

    pid_t child = hand_over_from_child(dir, installer, 600);
    ASSERT_GT(child, 0);
    // At 400 ms the child still has about 200 ms to linger, so a marker now would mean that the
    // installer did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(fs::exists(dir / "marker")) << "installer ran while the program was running";

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto marker = wait_for(dir / "marker", std::chrono::seconds(10));
    ASSERT_TRUE(marker) << "installer never ran";
    EXPECT_EQ(*marker, "gone " + (dir / "tmp") + "\n");
}

TEST(InstallerHandover, PathReachesTheScriptAsDataOnly) {
    ScratchDir dir;
    tessavo::testing::EnvVarGuard tmp("TMPDIR", dir.path());
    // Quotes, command substitution and blanks in the name must not be run by the shell.
    const std::string name = "it's \"$(touch pwned)\" `touch pwned2`; x.exe";
    const std::string installer = write_stand_in(dir, name);

    pid_t child = hand_over_from_child(dir, installer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(wait_for(dir / "marker", std::chrono::seconds(10)));
    // TMPDIR is the scratch folder itself, and the handover starts the installer there, so a
    // command run from the name would leave its file here.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
    EXPECT_EQ(std::string(tp::kHandoverScript).find("pwned"), std::string::npos);
}

TEST(InstallerHandover, MissingInstallerCannotBeStarted) {
    ScratchDir dir;
    // A missing file is reported at once, while the calling program is still running and can tell
    // the user.
    EXPECT_THROW(tp::spawn_installer_after_exit(dir / "absent.exe", ::getpid()), std::system_error);
}

TEST(InstallerSignature, FailsClosedUnlessATestVerifierAccepts) {
    ScratchDir dir;
    const std::string file = dir.write_file("setup.exe", "MZ");
    EXPECT_THROW(tp::verify_installer_signature(file), tp::InstallerSignatureError);

    std::string seen;
    // A verifier accepts by returning and refuses by throwing. This one refers to the local
    // `seen`, so it must be removed before the test ends.
    tp::set_installer_verifier_for_testing([&seen](const std::string& path) { seen = path; });
    EXPECT_NO_THROW(tp::verify_installer_signature(file));
    EXPECT_EQ(seen, file);

    tp::set_installer_verifier_for_testing({});
    EXPECT_THROW(tp::verify_installer_signature(file), tp::InstallerSignatureError);
}

}  // namespace
