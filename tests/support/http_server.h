#pragma once

// Servers that tests start on 127.0.0.1: a plain HTTP server driven by a handler, and an HTTPS
// server (openssl s_server) with a self-signed certificate made for the test.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tessavo::testing {

struct TestRequest {
    std::string method;
    std::string target;                                       // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // The first header of that name (compared without letter case), or std::nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

struct TestReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length sent: the body's size by default; std::nullopt with `send_length` false
    // sends none, and the closed connection ends the body.
    bool send_length = true;
    std::optional<std::size_t> announced_length;  // a larger one makes an interrupted reply
    int delay_ms = 0;                             // silence before anything is sent
    std::size_t piece_bytes = 0;                  // > 0: body sent in pieces of this size ...
    int piece_delay_ms = 0;                       // ... with this pause between them
};

// Serves one connection at a time, one request per connection, until destroyed.
class TestHttpServer {
public:
    using Handler = std::function<TestReply(const TestRequest&)>;
    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path = "") const;
    std::vector<TestRequest> requests() const;

private:
    void serve();
    void handle(int fd);
    bool pause(int ms) const;  // false when stopping

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<TestRequest> requests_;
    std::thread thread_;
};

// A self-signed certificate and its key in a folder of their own.
struct TestCertificate {
    std::string cert_file;
    std::string key_file;
};

// Makes a certificate for `subject_alt_name` (e.g. "IP:127.0.0.1" or "DNS:other.example") with
// `openssl req` in `folder`. Throws when openssl is missing or fails.
TestCertificate make_self_signed_certificate(const std::string& folder,
                                             const std::string& subject_alt_name);

// `openssl s_server -www` on 127.0.0.1 with the given certificate; answers every GET with a
// status page. Throws when it does not come up.
class TestTlsServer {
public:
    explicit TestTlsServer(const TestCertificate& cert);
    ~TestTlsServer();
    TestTlsServer(const TestTlsServer&) = delete;
    TestTlsServer& operator=(const TestTlsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Runs a program with an argument list and waits; returns its exit status (-1 when it cannot
// be started).
int run_program(const std::vector<std::string>& argv);

}  // namespace tessavo::testing
