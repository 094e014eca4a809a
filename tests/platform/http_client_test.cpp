/*
 * Runs the HTTP client against small local servers and checks what a caller gets back: replies,
 * streamed chunks, progress, exceptions and downloaded files. A handler in the test scripts each
 * plain server's reply, including its pieces and delays, and get() gathers what the client's
 * callbacks see. Small builders make replies and options that set one limit at a time, so a
 * failure points to one rule. The TLS tests create their certificates on the spot and are skipped
 * without openssl. The download test at the end checks that a target file changes only when the
 * whole body has arrived.
 */
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/http_server.h"
#include "support/scratch.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tp = tessavo::platform;
namespace fs = std::filesystem;
using tessavo::testing::ScratchDir;
using tessavo::testing::TestHttpServer;
using tessavo::testing::TestReply;
using tessavo::testing::TestRequest;
using tessavo::testing::TestTlsServer;

namespace {

// Fills a repeatable body in which a lost, doubled or swapped chunk shows up. Without the i / 256
// term each block of 256 bytes would be the same; with it byte 0 is 0 and byte 256 is 1, and the
// sequence repeats only after 65536 bytes.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
    return s;
}

// What one GET delivered. heads is a list so that a head reported twice is noticed, and
// chunk_before_head is set when body data arrives while that list is still empty.
struct Received {
    std::string body;
    std::vector<std::size_t> chunk_sizes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<tp::HttpResponse> heads;
    bool chunk_before_head = false;
};

// GETs `url`, recording everything the callbacks see.
Received get(const std::string& url, const tp::HttpOptions& options = {}) {
    Received r;
    // Returning true from the data callback keeps the transfer going. The callbacks fill the local
    // r, so the record is lost when http_get throws.
    tp::http_get(
        url, options,
        [&r](const char* data, std::size_t size) {
            if (r.heads.empty()) r.chunk_before_head = true;
            r.body.append(data, size);
            r.chunk_sizes.push_back(size);
            return true;
        },
        [&r](std::uint64_t received, std::uint64_t total) { r.progress.emplace_back(received, total); },
        [&r](const tp::HttpResponse& head) { r.heads.push_back(head); });
    return r;
}

TEST(HttpClientPost, SendsBodyAndHeadersAndReturnsAnyStatus) {
    TestHttpServer server([](const TestRequest& req) {
        TestReply reply;
        reply.status = req.target == "/fail" ? 500 : 201;
        reply.headers = {{"X-Reply", "yes"}};
        reply.body = "answer:" + req.body;
        return reply;
    });
    tp::HttpOptions options;
    options.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Tessavo/1.0.6"}};

    tp::HttpResponse ok = tp::http_post(server.url("/api?x=1"), R"({"a": 1})", options);
    EXPECT_EQ(ok.status, 201);
    EXPECT_EQ(ok.body, R"(answer:{"a": 1})");
    // The server sent X-Reply, and the lower-case name must find it. A missing entry would be
    // created empty by operator[] and fail the comparison.
    EXPECT_EQ(ok.headers["x-reply"], "yes");

    // A POST hands back an error status with its body, whereas a GET throws for the same 500 in
    // the failure cases below.
    tp::HttpResponse failed = tp::http_post(server.url("/fail"), "", options);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "answer:");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api?x=1");
    EXPECT_EQ(requests[0].body, R"({"a": 1})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tessavo/1.0.6");
}

TEST(HttpClientGet, StreamsTheBodyInBoundedChunksWithProgress) {
    const std::string body = pattern(300000);
    TestHttpServer server([&](const TestRequest&) {
        TestReply reply;
        reply.body = body;
        // Pieces of 100000 bytes exceed the 65536-byte chunk limit checked below, so the client
        // has to split what it receives.
        reply.piece_bytes = 100000;
        reply.piece_delay_ms = 20;
        return reply;
    });
    Received r = get(server.url("/file.bin"));
    EXPECT_EQ(r.body, body);
    EXPECT_FALSE(r.chunk_before_head);
    ASSERT_EQ(r.heads.size(), 1u);
    EXPECT_EQ(r.heads[0].status, 200);
    EXPECT_EQ(r.heads[0].headers.at("content-length"), std::to_string(body.size()));
    for (std::size_t n : r.chunk_sizes) EXPECT_LE(n, 65536u);
    // Progress is reported once per chunk, and the last report must have received equal to total.
    ASSERT_EQ(r.progress.size(), r.chunk_sizes.size());
    EXPECT_EQ(r.progress.back().first, body.size());
    EXPECT_EQ(r.progress.back().second, body.size());
}

TEST(HttpClientGet, WithoutLengthTheTotalIsUnknown) {
    TestHttpServer server([](const TestRequest&) {
        TestReply reply;
        reply.body = pattern(5000);
        reply.send_length = false;
        return reply;
    });
    Received r = get(server.url("/"));
    EXPECT_EQ(r.body, pattern(5000));
    ASSERT_FALSE(r.progress.empty());
    // A total of 0 means that the length is unknown, not that the body is empty, so code showing a
    // percentage must not divide by it.
    for (auto [received, total] : r.progress) EXPECT_EQ(total, 0u);
    EXPECT_EQ(r.heads.at(0).headers.count("content-length"), 0u);
}

struct GetFailureCase {
    // Also becomes the last part of the GoogleTest test name, so it must be unique in the suite
    // and hold only letters, digits or underscores.
    const char* name;
    TestReply reply;
    tp::HttpOptions options;
};

// Error statuses, a cut transfer and expired limits must all reach the caller as the same
// exception type, HttpError.
class HttpClientGetFailure : public ::testing::TestWithParam<GetFailureCase> {};

TEST_P(HttpClientGetFailure, ThrowsAndNeverPassesAnErrorPageOn) {
    const GetFailureCase& c = GetParam();
    TestHttpServer server([&](const TestRequest&) { return c.reply; });
    Received r;
    EXPECT_THROW(r = get(server.url("/x"), c.options), tp::HttpError);
    if (c.reply.status >= 300) {
        EXPECT_TRUE(r.body.empty());
    }
}

// Announcing more bytes than the body holds imitates a transfer cut short, such as 1000 bytes sent
// with 50000 announced.
TestReply with(int status, std::string body, std::optional<std::size_t> announced = {},
               int delay_ms = 0) {
    TestReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.announced_length = announced;
    reply.delay_ms = delay_ms;
    return reply;
}

tp::HttpOptions stall_limit(long seconds) {
    tp::HttpOptions o;
    o.low_speed_limit_bps = 1;
    o.low_speed_time_s = seconds;
    return o;
}

// Limits the silence between arriving data, not the length of the whole exchange; the steady reply
// further down depends on that difference.
tp::HttpOptions idle_limit(long seconds) {
    tp::HttpOptions o;
    o.idle_timeout_s = seconds;
    return o;
}

tp::HttpOptions whole_limit(long seconds) {
    tp::HttpOptions o;
    o.timeout_s = seconds;
    return o;
}

// The three timing cases delay the reply by 3000 ms against a limit of 1 s, and each sets a
// different limit while leaving the others at their defaults. If one limit stops working, only its
// own case fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientGetFailure,
    ::testing::Values(GetFailureCase{"NotFound", with(404, "<html>not here</html>"), {}},
                      GetFailureCase{"ServerError", with(500, ""), {}},
                      GetFailureCase{"Interrupted", with(200, pattern(1000), 50000), {}},
                      GetFailureCase{"SilentPastStallLimit", with(200, "late", {}, 3000), stall_limit(1)},
                      GetFailureCase{"SilentPastIdleLimit", with(200, "late", {}, 3000), idle_limit(1)},
                      GetFailureCase{"PastWholeTimeout", with(200, "late", {}, 3000), whole_limit(1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientPost, SilenceAfterTheRequestIsAnIdleTimeout) {
    TestHttpServer server([](const TestRequest&) { return with(200, "late", {}, 3000); });
    // The server stays quiet for 3000 ms after taking the request, so the limit must also cover
    // the wait for the start of the reply, not just gaps within a body.
    EXPECT_THROW(tp::http_post(server.url("/"), std::string(2000, 'x'), idle_limit(1)), tp::HttpError);

    // Data that keeps coming is no idle time-out, however long the whole reply takes.
    TestHttpServer steady([](const TestRequest&) {
        TestReply reply = with(200, pattern(30));
        // Thirty bytes make three pieces. The two gaps between them add up to 1400 ms, past the 1
        // s limit, but each gap of 700 ms stays below it.
        reply.piece_bytes = 10;
        reply.piece_delay_ms = 700;
        return reply;
    });
    EXPECT_EQ(tp::http_post(steady.url("/"), "x", idle_limit(1)).body, pattern(30));
}

TEST(HttpClientGet, CallbackCanAbortAndItsExceptionPassesThrough) {
    TestHttpServer server([](const TestRequest&) {
        TestReply reply;
        reply.body = pattern(400000);
        reply.piece_bytes = 50000;
        reply.piece_delay_ms = 10;
        return reply;
    });
    int chunks = 0;
    // The callback accepts the first chunk (1 < 2) and refuses the second (2 < 2 is false). A
    // count above 2 would mean that data was still delivered after the refusal.
    EXPECT_THROW(tp::http_get(server.url("/"), {},
                              [&](const char*, std::size_t) { return ++chunks < 2; }),
                 tp::HttpError);
    EXPECT_EQ(chunks, 2);

    // A type the client cannot know: it arrives here only if the callback's own exception is
    // passed on as it is, not swallowed or turned into an HttpError.
    struct DiskFull : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(tp::http_get(server.url("/"), {},
                              [](const char*, std::size_t) -> bool { throw DiskFull("full"); }),
                 DiskFull);
}

TEST(HttpClientRules, OnlyHttpsOrPlainHttpToLoopbackLiterals) {
    TestHttpServer server([](const TestRequest&) { return with(200, "ok"); });
    // The refused addresses with a port use that of a running server, so a client that wrongly
    // connected over HTTP would leave a request there, and the empty list below would show it.
    const std::string port = std::to_string(server.port());
    const std::string refused[] = {
        "http://localhost:" + port + "/",  // a name, even this one, could resolve anywhere
        "ftp://127.0.0.1:" + port + "/",
        "file:///etc/hostname",
        "gopher://127.0.0.1:" + port + "/",
        "no address at all",
        "",
        "https:///nohost",
    };
    for (const auto& url : refused) {
        EXPECT_THROW(tp::http_post(url, "", {}), tp::HttpError) << url;
        EXPECT_THROW(get(url), tp::HttpError) << url;
    }
    EXPECT_TRUE(server.requests().empty());

    // The scheme is matched without regard to case, and the literal loopback address is allowed
    // over plain HTTP.
    EXPECT_EQ(get("HTTP://127.0.0.1:" + port + "/").body, "ok");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientRules, NoConnectionIsAnError) {
    int free_port;
    {
        // The server lives only in this block. Its port number is kept, so the request goes to a
        // port that very likely has no listener any more.
        TestHttpServer gone([](const TestRequest&) { return TestReply{}; });
        free_port = gone.port();
    }
    EXPECT_THROW(get("http://127.0.0.1:" + std::to_string(free_port) + "/"), tp::HttpError);
}

TEST(HttpClientRules, RedirectsNeverLeadToPlainHttp) {
    TestHttpServer server([](const TestRequest& req) {
        TestReply reply;
        if (req.target == "/start") {
            reply.status = 302;
            reply.headers = {{"Location", "/target"}};
            reply.body = "moved";
        } else {
            // The target would answer normally, so only the client's redirect rule can make these
            // calls fail. Plain HTTP to loopback is allowed as a first address but not as the goal
            // of a redirect.
            reply.body = "target body";
        }
        return reply;
    });
    EXPECT_THROW(get(server.url("/start")), tp::HttpError);
    EXPECT_THROW(tp::http_post(server.url("/start"), "x", {}), tp::HttpError);
    // Had a redirect been followed before the error was raised, /target would appear among the
    // recorded requests.
    for (const auto& req : server.requests()) EXPECT_EQ(req.target, "/start");
}

// --- TLS -------------------------------------------------------------------------------------

class HttpClientTls : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so the tests can use start()
    // without checking for openssl again.
    void SetUp() override {
        if (tessavo::testing::run_program({"openssl", "version"}) != 0) {
            GTEST_SKIP() << "openssl is not installed; TLS tests need it to run a test server";
        }
    }
    // Starts a server with a new self-signed certificate for `san`. Pass null for cert_file when
    // the test does not mean to trust the certificate.
    std::unique_ptr<TestTlsServer> start(const std::string& san, std::string* cert_file) {
        auto cert = tessavo::testing::make_self_signed_certificate(dir_.path(), san);
        if (cert_file) *cert_file = cert.cert_file;
        return std::make_unique<TestTlsServer>(cert);
    }
    // Holds the certificate files. As a fixture member it outlives the servers, which are local to
    // the test bodies.
    ScratchDir dir_;
};

TEST_F(HttpClientTls, UntrustedCertificateIsRefused) {
    auto server = start("IP:127.0.0.1", nullptr);
    EXPECT_THROW(get(server->url()), tp::HttpError);
    EXPECT_THROW(tp::http_post(server->url(), "{}", {}), tp::HttpError);
}

TEST_F(HttpClientTls, TrustedCertificateIsAcceptedAndItsHostMustMatch) {
    std::string ca;
    auto server = start("IP:127.0.0.1", &ca);
    tp::HttpOptions options;
    // A self-signed certificate is its own issuer, so naming it as the CA file is enough to make
    // it trusted.
    options.ca_file = ca;
    Received r = get(server->url(), options);
    EXPECT_EQ(r.heads.at(0).status, 200);
    EXPECT_FALSE(r.body.empty());

    ScratchDir other;
    auto other_cert = tessavo::testing::make_self_signed_certificate(other.path(), "DNS:other.example");
    TestTlsServer mismatched(other_cert);
    // This certificate is trusted too, which leaves the host name as the only reason for refusal:
    // other.example does not cover the address in the URL.
    options.ca_file = other_cert.cert_file;
    EXPECT_THROW(get(mismatched.url(), options), tp::HttpError);
}

TEST_F(HttpClientTls, RedirectToHttpsIsFollowed) {
    std::string ca;
    auto tls = start("IP:127.0.0.1", &ca);
    TestHttpServer server([&](const TestRequest&) {
        TestReply reply;
        reply.status = 301;
        reply.headers = {{"Location", tls->url("/")}};
        reply.body = "moved";
        return reply;
    });
    tp::HttpOptions options;
    // The first request is plain HTTP to loopback; the CA file matters only for the second
    // connection, to the redirect's target.
    options.ca_file = ca;
    Received r = get(server.url("/start"), options);
    // The first head seen is already the final 200: neither the 301 nor its body reaches the
    // callbacks.
    EXPECT_EQ(r.heads.at(0).status, 200);
    EXPECT_EQ(r.body.find("moved"), std::string::npos);
}

// --- download to a file ----------------------------------------------------------------------

TEST(HttpDownload, CompleteFileAppearsOnlyWhenWhole) {
    ScratchDir dir;
    const std::string body = pattern(150000);
    TestHttpServer server([&](const TestRequest& req) {
        // Announces 150000 bytes but sends 70000, so the failure comes after a good part of the
        // body has already arrived.
        if (req.target == "/broken") return with(200, body.substr(0, 70000), body.size());
        return with(200, body);
    });
    const std::string target = dir / "model.onnx";

    std::uint64_t last = 0;
    tp::http_download_to_file(server.url("/ok"), target, {},
                              [&](std::uint64_t received, std::uint64_t) { last = received; });
    EXPECT_EQ(tessavo::testing::read_file(target), body);
    EXPECT_EQ(last, body.size());

    // A broken download leaves the earlier file as it was and no partial file behind.
    EXPECT_THROW(tp::http_download_to_file(server.url("/broken"), target, {}), tp::HttpError);
    EXPECT_EQ(tessavo::testing::read_file(target), body);
    EXPECT_THROW(tp::http_download_to_file(server.url("/broken"), dir / "fresh.bin", {}),
                 tp::HttpError);
    // The folder must hold the first download alone. This catches a fresh.bin created too early as
    // well as a temporary file left by either failed download.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"model.onnx"});
}

}  // namespace
