/*
 * Tests how an installer address becomes a file name, an encoded URL and finally a downloaded
 * file. The first tests are plain tables over the text helpers. The rest use a fixture that points
 * TMPDIR at a scratch folder and replaces the signature check with one that records paths; each
 * starts a local HTTP server or passes an address that cannot work. They then compare the returned
 * path, the file on disk, the recorded paths and the requests the server saw.
 */
#include <gtest/gtest.h>

#include "platform/installer_signature.h"
#include "support/http_server.h"
#include "support/scratch.h"
#include "update/installer_download.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace tp = tessavo::platform;
using tessavo::testing::EnvVarGuard;
using tessavo::testing::read_file;
using tessavo::testing::ScratchDir;
using tessavo::testing::TestHttpServer;
using tessavo::testing::TestReply;
using tessavo::testing::TestRequest;

namespace {

// The expected name is what follows the last slash or backslash, kept only if it ends in
// lower-case ".exe" and has none of the forbidden characters tried here. Otherwise the fixed
// fallback name is expected, as for "/dl/", which leaves nothing after the slash.
TEST(InstallerFileName, SafeNameOrFallback) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dl/setup.exe", "setup.exe"},
        {"/dl/", "idcard_setup.exe"},
        {"", "idcard_setup.exe"},
        {"/dl/setup", "idcard_setup.exe"},
        {"/dl/SETUP.EXE", "idcard_setup.exe"},  // compared exactly
        {"/dl/setup.exe.zip", "idcard_setup.exe"},
        {"/dl/a%20b.exe", "a%20b.exe"},  // not decoded
        {"/dl\\win\\setup.exe", "setup.exe"},
        {"/dl/c:setup.exe", "idcard_setup.exe"},
        {"/dl/a|b.exe", "idcard_setup.exe"},
        {"/dl/a*b.exe", "idcard_setup.exe"},
        {"/dl/a\"b.exe", "idcard_setup.exe"},
        {"/dl/a\x01.exe", "idcard_setup.exe"},
        {"/dl/..%2F..%2Fetc.exe", "..%2F..%2Fetc.exe"},  // a percent sign is a plain character
        {"/dl/安装 包.exe", "安装 包.exe"},
        {"/dl/.exe", ".exe"},
    };
    for (auto [path, name] : cases) EXPECT_EQ(installer_file_name(path), name) << path;
}

// Characters outside ASCII become their UTF-8 bytes in percent form, so 中 turns into %E4%B8%AD.
// Escapes already present stay as they are: "%20" must not grow into "%2520". The scheme is
// lower-cased, and an empty query or fragment loses its mark.
TEST(SafeDownloadUrl, EncodesPathQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.example/dl/setup.exe", "https://h.example/dl/setup.exe"},
        {"https://h.example/下载/安装 包.exe",
         "https://h.example/%E4%B8%8B%E8%BD%BD/%E5%AE%89%E8%A3%85%20%E5%8C%85.exe"},
        {"https://h.example/a%20b.exe", "https://h.example/a%20b.exe"},
        {"https://h.example:8443/p?x=1 2&y=中#frag ment?",
         "https://h.example:8443/p?x=1%202&y=%E4%B8%AD#frag%20ment?"},
        {"https://h.example/p?#", "https://h.example/p"},
        {"https://user@h.example/p[1]", "https://user@h.example/p%5B1%5D"},
        {"HTTPS://h.example/a\"b", "https://h.example/a%22b"},
        {"https://h.example", "https://h.example"},
        {"", ""},
    };
    for (auto [url, safe] : cases) EXPECT_EQ(safe_download_url(url), safe) << url;
}

TEST(SplitUrl, GenericSyntax) {
    // The first "?" starts the query and the first "#" the fragment; later ones are ordinary text,
    // which gives "q=1?2" and "f#g".
    const UrlParts p = split_url("https://h.example:1/a/b?q=1?2#f#g");
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.authority, "h.example:1");
    EXPECT_EQ(p.path, "/a/b");
    EXPECT_EQ(p.query, "q=1?2");
    EXPECT_EQ(p.fragment, "f#g");
    // A query may follow the host directly; the path is then empty, not "/".
    const UrlParts q = split_url("https://h.example?x#y");
    EXPECT_EQ(q.path, "");
    EXPECT_EQ(q.query, "x");
}

// Installs an accepting verifier for the test, and restores the platform's check after.
class InstallerDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Returning without an exception accepts the file, and the recorded path lets tests see
        // whether and how often the check ran.
        tp::set_installer_verifier_for_testing([this](const std::string& path) { verified_.push_back(path); });
    }
    void TearDown() override { tp::set_installer_verifier_for_testing({}); }

    ScratchDir dir_;
    // Must stay declared after `dir_`, whose path it reads. Destruction runs in reverse, so TMPDIR
    // is restored before the folder is deleted.
    EnvVarGuard tmp_{"TMPDIR", dir_.path()};
    std::vector<std::string> verified_;
};

// Byte i is i * 31 + 7 cut to eight bits: 7, 38, 69 and so on up to 255 at index 8, then 30. The
// pattern repeats only after 256 bytes, so misplaced pieces show up in a comparison.
std::string body_of(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

TEST_F(InstallerDownloadTest, StreamsIntoThePrivateFolderWithProgress) {
    // Declared before the server because the handler refers to it. At 40000 bytes a piece, the
    // body goes out in five pieces.
    const std::string body = body_of(200000);
    TestHttpServer server([&](const TestRequest&) {
        TestReply reply;
        reply.body = body;
        reply.piece_bytes = 40000;
        reply.piece_delay_ms = 5;
        return reply;
    });
    std::vector<int> progress;
    std::string raw, safe, announced_file;
    InstallerDownloadCallbacks cb;
    cb.on_progress = [&](int pct) { progress.push_back(pct); };
    cb.on_addresses = [&](const std::string& r, const std::string& s) { raw = r, safe = s; };
    cb.on_temp_file = [&](const std::string& f) { announced_file = f; };

    const std::string url = server.url("/下载/安装 包.exe#part");
    // The padding checks trimming: the raw address reported below must equal `url` without the
    // spaces and line break.
    const std::string path = download_installer(QString::fromStdString("  " + url + "\n"), cb);

    EXPECT_EQ(path, dir_ / ".qrn_cache/安装 包.exe");
    EXPECT_EQ(announced_file, path);
    EXPECT_EQ(read_file(path), body);
    EXPECT_EQ(verified_, std::vector<std::string>{path});
    EXPECT_EQ(raw, url);
    // The logged address keeps "#part", while the request target checked further down does not, as
    // a fragment is not sent to a server.
    EXPECT_EQ(safe, server.url("/%E4%B8%8B%E8%BD%BD/%E5%AE%89%E8%A3%85%20%E5%8C%85.exe#part"));

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Equal neighbours pass, so repeated percentages are allowed and only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/%E4%B8%8B%E8%BD%BD/%E5%AE%89%E8%A3%85%20%E5%8C%85.exe");
    EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");

    struct stat st {};
    // lstat describes the entry itself, so a link in place of the folder would not pass with its
    // target's mode.
    ASSERT_EQ(::lstat((dir_ / ".qrn_cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstallerDownloadTest, WithoutLengthNoProgressIsReported) {
    TestHttpServer server([](const TestRequest&) {
        TestReply reply;
        reply.body = body_of(5000);
        // With no total size there is nothing to take a percentage of, yet the whole body must
        // still arrive.
        reply.send_length = false;
        return reply;
    });
    std::vector<int> progress;
    InstallerDownloadCallbacks cb;
    cb.on_progress = [&](int pct) { progress.push_back(pct); };
    const std::string path = download_installer(QString::fromStdString(server.url("/get")), cb);
    EXPECT_EQ(path, dir_ / ".qrn_cache/idcard_setup.exe");
    EXPECT_EQ(read_file(path), body_of(5000));
    EXPECT_TRUE(progress.empty());
}

// `name` becomes the test's suffix, so it must be unique in the table and contain only characters
// googletest accepts in names.
struct DownloadFailure {
    const char* name;
    TestReply reply;
};

class InstallerDownloadFailure : public InstallerDownloadTest,
                                 public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(InstallerDownloadFailure, ThrowsAndRunsNoCheck) {
    TestHttpServer server([&](const TestRequest&) { return GetParam().reply; });
    EXPECT_ANY_THROW(download_installer(QString::fromStdString(server.url("/s.exe")), {}));
    EXPECT_TRUE(verified_.empty());
}

// `announced` may differ from the real body size: the "Interrupted" case promises 100000 bytes and
// delivers 1000. Passing headers turns off the automatic length, leaving "abc" as the only
// Content-Length in "BadLength".
TestReply reply_with(int status, std::string body, std::optional<std::size_t> announced = {},
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    TestReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.announced_length = announced;
    reply.headers = std::move(headers);
    if (!reply.headers.empty()) reply.send_length = false;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerDownloadFailure,
    ::testing::Values(DownloadFailure{"NotFound", reply_with(404, "nope")},
                      DownloadFailure{"Interrupted", reply_with(200, body_of(1000), 100000)},
                      DownloadFailure{"BadLength", reply_with(200, "x", {}, {{"Content-Length", "abc"}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerDownloadTest, UnusableAddressesFail) {
    const char* urls[] = {"   ", "ftp://127.0.0.1/s.exe", "http://kelvanor.example/s.exe", "not a url"};
    for (const char* url : urls) {
        // A marker rather than an empty string, so that a callback reporting an empty address
        // still counts as called.
        std::string raw = "unset";
        InstallerDownloadCallbacks cb;
        cb.on_addresses = [&](const std::string& r, const std::string&) { raw = r; };
        EXPECT_ANY_THROW(download_installer(url, cb)) << url;
        EXPECT_NE(raw, "unset") << "both addresses are logged before the request";
    }
    EXPECT_TRUE(verified_.empty());
}

TEST_F(InstallerDownloadTest, RealCheckRefusesAndKeepsTheFile) {
    // Drops the accepting verifier that SetUp installed, so the platform's own check judges these
    // 12 bytes.
    tp::set_installer_verifier_for_testing({});
    TestHttpServer server([](const TestRequest&) { return reply_with(200, "MZ-installer"); });
    EXPECT_THROW(download_installer(QString::fromStdString(server.url("/s.exe")), {}),
                 tp::InstallerSignatureError);
    EXPECT_EQ(read_file(dir_ / ".qrn_cache/s.exe"), "MZ-installer");
}

TEST_F(InstallerDownloadTest, PlantedLinkForTheFolderIsRefused) {
    const std::string elsewhere = dir_.make_dir("elsewhere");
    // The link takes the name of the download folder before the download starts. The empty target
    // and empty request list then show that the refusal comes before any byte is fetched or
    // written.
    fs::create_directory_symlink(elsewhere, dir_ / ".qrn_cache");
    TestHttpServer server([](const TestRequest&) { return reply_with(200, "MZ"); });
    EXPECT_ANY_THROW(download_installer(QString::fromStdString(server.url("/s.exe")), {}));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
