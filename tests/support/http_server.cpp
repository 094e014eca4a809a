/*
 * Runs the local servers that tests talk to. The HTTP server owns one thread, which accepts a
 * connection, reads the request, records it under the mutex, asks the handler for a reply and
 * sends it, with optional delays and a false length, before taking the next connection. Its
 * destructor raises a flag that the accept loop and the pauses watch, then joins the thread. The
 * TLS server is an openssl child process instead: its constructor returns only once the port
 * accepts a connection, and its destructor ends and reaps the child.
 */
#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessavo::testing {

namespace {

// Limits each wait for more bytes, not the whole request, so a client that keeps sending starts
// the time afresh with every read.
constexpr int kIoTimeoutMs = 5000;

// The lambda takes an unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 could become.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Port 0 lets the kernel pick a free port, and getsockname then reads back which one it was. The
// caller owns the returned descriptor.
int listen_on_loopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the client into a false result; without it SIGPIPE could end the whole test program.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool can_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The pointers in `args` refer to the strings of `argv`, so these must stay alive during the call.
// The program is looked up in PATH, and the caller has to wait for the returned child; -1 means
// that none was started.
pid_t spawn(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

std::optional<std::string> TestRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) return v;
    }
    return std::nullopt;
}

// The socket listens before the thread starts, so port_ is set and clients can connect as soon as
// the constructor returns.
TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_on_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
    // The flag comes first so that the thread sees it at its next check. The descriptor is closed
    // only after the join, since serve() uses it until then and a closed number could be reused by
    // another socket.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TestRequest> TestHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Sleeps in steps of 10 ms, so a reply with a long delay does not hold up the destructor for its
// full length.
bool TestHttpServer::pause(int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping_;
}

void TestHttpServer::serve() {
    while (!stopping_) {
        pollfd p {listen_fd_, POLLIN, 0};
        // The short timeout brings the loop back to the flag about every 50 ms while no client
        // connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void TestHttpServer::handle(int fd) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buf[8192];
    auto read_more = [&]() {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, kIoTimeoutMs) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    // The head may arrive in several reads, and the last one may already hold the start of the
    // body. A client that stops before the blank line gets no reply and is not recorded.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more()) return;
    }
    TestRequest req;
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4
    // on: "/a".
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // For a value made only of spaces the search returns npos, and erase then empties the
            // string.
            value.erase(0, value.find_first_not_of(' '));
            req.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next + 2;
    }
    std::size_t body_len = 0;
    if (auto cl = req.header("Content-Length")) body_len = std::stoul(*cl);
    req.body = data.substr(head_end + 4);
    while (req.body.size() < body_len) {
        // read_more appends to `data`, so its old size marks where the new bytes begin, and only
        // those are added to the body.
        std::size_t before = data.size();
        if (!read_more()) return;
        req.body.append(data, before, std::string::npos);
    }
    {
        // Recorded before the handler runs, so a client that has its reply finds the request in
        // requests(). The lock is released first, which lets a handler call requests() without a
        // deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
    }

    TestReply reply = handler_(req);
    if (reply.delay_ms > 0 && !pause(reply.delay_ms)) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.send_length) {
        // A body of 10 bytes announced as 100 ends after 10 when the connection closes, which the
        // client sees as an interrupted transfer.
        out += "Content-Length: " +
               std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out.data(), out.size())) return;
    // A body of 10 bytes in pieces of 4 is sent from offsets 0, 4 and 8, with a pause before the
    // second and third. An empty body gives a step of 0, but then the loop never runs.
    const std::size_t piece = reply.piece_bytes > 0 ? reply.piece_bytes : reply.body.size();
    for (std::size_t off = 0; off < reply.body.size(); off += piece) {
        if (off > 0 && reply.piece_delay_ms > 0 && !pause(reply.piece_delay_ms)) return;
        if (!send_all(fd, reply.body.data() + off, std::min(piece, reply.body.size() - off))) return;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    while (read_more()) {
    }
}

// The program's output is discarded. Being ended by a signal also gives -1.
int run_program(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv, true);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestCertificate make_self_signed_certificate(const std::string& folder,
                                             const std::string& subject_alt_name) {
    TestCertificate cert{folder + "/cert.pem", folder + "/key.pem"};
    // "-nodes" leaves the key unencrypted, so s_server can load it without asking for a
    // passphrase.
    int rc = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          cert.key_file, "-out", cert.cert_file, "-days", "2", "-subj",
                          "/CN=tessavo-test", "-addext", "subjectAltName=" + subject_alt_name});
    if (rc != 0) throw std::runtime_error("openssl req failed");
    return cert;
}

TestTlsServer::TestTlsServer(const TestCertificate& cert) {
    // s_server takes a port number, so find a free one first.
    int probe = listen_on_loopback(&port_);
    ::close(probe);
    pid_ = spawn({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_),
                  "-cert", cert.cert_file, "-key", cert.key_file, "-www"},
                 true);
    if (pid_ < 0) throw std::runtime_error("cannot start openssl s_server");
    // Up to 500 tries 20 ms apart, about 10 seconds of waiting. The destructor does not run when a
    // constructor throws, so each failure path from here on reaps the child itself.
    for (int i = 0; i < 500; ++i) {
        if (can_connect(port_)) return;
        int status = 0;
        // With WNOHANG this returns at once, and gives the pid only if the child has already
        // ended, which spares the remaining tries.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("openssl s_server exited");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("openssl s_server did not come up");
}

TestTlsServer::~TestTlsServer() {
    // The check matters because kill with a pid of -1 would signal every process the user may
    // signal. The wait afterwards keeps the child from staying behind as a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string TestTlsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tessavo::testing
