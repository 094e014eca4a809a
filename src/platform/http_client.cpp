/*
 * Makes HTTPS requests through libcurl, with plain HTTP allowed only to literal loopback
 * addresses. A request builds one Transfer, which checks the URL, sets the options and registers
 * itself with curl as the callbacks' target. The caller hooks in on_head and on_body before
 * perform(), which blocks while curl feeds headers and body through them. Failures met in the body
 * and progress callbacks are parked in the Transfer and thrown once curl has returned. A POST
 * collects its reply in memory, a GET streams it to the caller, and a file download builds on the
 * GET with a temporary file and a rename.
 */
#include "platform/http_client.h"

#include "platform/temp_folder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

namespace tessavo::platform {

namespace {

constexpr long kMaxRedirects = 5;
constexpr long kReceiveBufferBytes = 65536;
// A reply that is read whole into memory (POST) may not grow without bound.
constexpr std::size_t kMaxReplyBytes = 16u * 1024 * 1024;

void global_init() {
    static std::once_flag once;
    // If the initialization throws, call_once leaves the flag unset, so the next request tries
    // again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpError("网络组件初始化失败");
        }
    });
}

// One overload for each curl handle type, since each has its own release function.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    // An all-blank text has no first character to find and gives an empty string.
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Only literal loopback addresses: a name could resolve anywhere.
bool is_loopback_host(std::string host) {
    // An IPv6 host in a URL stands in brackets, which inet_pton does not accept: "[::1]" becomes
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4 {};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

struct ParsedUrl {
    CurlPtr<CURLU> handle;
    bool plain_loopback = false;
};

// Returns the parsed handle itself, which the Transfer then gives to curl, so the address
// requested is the one checked here and not a second parse of the text.
ParsedUrl parse_url(const std::string& url) {
    ParsedUrl out;
    out.handle.reset(curl_url());
    if (!out.handle) throw HttpError("网络组件初始化失败");
    // With flags 0 curl guesses no scheme, so an address without one is refused here.
    if (curl_url_set(out.handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw HttpError("无效的网络地址: " + url);
    }
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(out.handle.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
            value = text;
        }
        // The text belongs to curl's allocator and must go back through curl_free, which accepts
        // null when the part was absent.
        curl_free(text);
        return value;
    };
    const std::string scheme = lower(part(CURLUPART_SCHEME));
    const std::string host = part(CURLUPART_HOST);
    if (host.empty()) throw HttpError("无效的网络地址: " + url);
    if (scheme == "https") return out;
    if (scheme == "http" && is_loopback_host(host)) {
        out.plain_loopback = true;
        return out;
    }
    throw HttpError("只允许 https 地址: " + url);
}

std::string describe(CURLcode code, const char* detail) {
    std::string what;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            what = "无法解析服务器地址";
            break;
        case CURLE_COULDNT_CONNECT:
            what = "无法连接服务器";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            what = "网络请求超时";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            what = "安全连接失败（证书校验未通过）";
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            what = "不允许的地址协议（只允许 https）";
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            what = "重定向次数过多";
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            what = "服务器连接中断";
            break;
        default:
            what = "网络请求失败";
            break;
    }
    // Curl may leave the error buffer empty; its general text for the code then stands in.
    std::string text = detail != nullptr && *detail ? detail : curl_easy_strerror(code);
    return what + " (" + text + ")";
}

bool is_success(long status) { return status >= 200 && status < 300; }

// One request on one handle. Callbacks run inside curl and must not throw through it, so an
// exception they raise is kept and rethrown once curl has returned.
class Transfer {
public:
    // Curl is given pointers to this object, its error buffer and its URL and header handles, so a
    // Transfer must stay at the same address until perform() has returned.
    Transfer(const std::string& url, const HttpOptions& options) {
        global_init();
        ParsedUrl parsed = parse_url(url);
        url_ = std::move(parsed.handle);
        handle_.reset(curl_easy_init());
        if (!handle_) throw HttpError("网络组件初始化失败");
        error_[0] = '\0';
        set(CURLOPT_CURLU, url_.get());
        set(CURLOPT_ERRORBUFFER, error_);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, parsed.plain_loopback ? "http,https" : "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");  // a redirect never downgrades to http
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
        // Test servers on this machine are never reached through a proxy.
        if (parsed.plain_loopback) set(CURLOPT_NOPROXY, "*");
        set(CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
        set(CURLOPT_TIMEOUT, options.timeout_s);
        set(CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit_bps);
        set(CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
        set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        idle_timeout_ = std::chrono::seconds(options.idle_timeout_s);
        // An idle timeout of 0 or less leaves the progress callback unregistered, so no idle check
        // runs.
        if (options.idle_timeout_s > 0) {
            set(CURLOPT_NOPROGRESS, 0L);
            set(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_cb);
            set(CURLOPT_XFERINFODATA, this);
        }
        for (const auto& [name, value] : options.headers) {
            // Append returns the head of the list, or null with the old list untouched and still
            // owned by headers_. On success the old pointer is released before the reset, since
            // freeing it would destroy the list that next points to.
            curl_slist* next = curl_slist_append(headers_.get(), (name + ": " + value).c_str());
            if (next == nullptr) throw HttpError("网络组件初始化失败");
            headers_.release();
            headers_.reset(next);
        }
        if (headers_) set(CURLOPT_HTTPHEADER, headers_.get());
        set(CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
        set(CURLOPT_WRITEDATA, this);
    }

    template <typename T>
    void set(CURLoption option, T value) {
        // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the
        // option expects. That is why callers pass 1L rather than 1, and a curl_off_t for large
        // sizes.
        CURLcode rc = curl_easy_setopt(handle_.get(), option, value);
        if (rc != CURLE_OK) throw HttpError(describe(rc, nullptr));
    }

    // Receives the body; return false to abort.
    std::function<bool(const char*, std::size_t)> on_body;
    // Sees the status and headers of the final reply before its first body byte.
    std::function<void(const HttpResponse&)> on_head;

    // Runs the request; returns the final status and headers.
    HttpResponse perform() {
        CURLcode rc = curl_easy_perform(handle_.get());
        // Comes before the test of rc: when a callback stops the transfer, curl reports only a
        // general abort or write error, while failure_ holds the actual cause.
        if (failure_) std::rethrow_exception(failure_);
        if (rc != CURLE_OK) throw HttpError(describe(rc, error_));
        // A reply without a body never reaches write_cb, so its head is delivered here. on_head
        // may refuse it, hence the second look at failure_.
        deliver_head();
        if (failure_) std::rethrow_exception(failure_);
        return head_;
    }

    std::uint64_t announced_length() {
        // Curl reports -1 for an unknown length, which becomes 0 for the caller.
        curl_off_t length = -1;
        curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }

private:
    static size_t header_cb(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        std::string line(data, n);
        if (line.rfind("HTTP/", 0) == 0) {
            // Each reply of a redirect chain starts over; only the last one counts.
            self->head_.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            // Splits at the first colon, so values may contain colons themselves: "Content-Type:
            // text/html" is stored as "content-type" with "text/html". A repeated header keeps its
            // last value.
            self->head_.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        return n;
    }

    // curl's low-speed check averages over a window that still holds the request's upload,
    // so silence after a POST is measured here: time since the last byte moved either way.
    static int progress_cb(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const auto now = std::chrono::steady_clock::now();
        // The first call only starts the clock. After that, a change in either byte count restarts
        // it.
        if (!self->activity_seen_ || dlnow != self->last_down_ || ulnow != self->last_up_) {
            self->activity_seen_ = true;
            self->last_down_ = dlnow;
            self->last_up_ = ulnow;
            self->last_activity_ = now;
            return 0;
        }
        // With a limit of 30 s, a call 31 s after the last change ends the request. The nonzero
        // return makes curl abort, and perform() then throws the exception stored here.
        if (now - self->last_activity_ > self->idle_timeout_) {
            self->failure_ = std::make_exception_ptr(HttpError("网络请求超时 (no data received)"));
            return 1;
        }
        return 0;
    }

    static size_t write_cb(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        try {
            // Lets on_head reject the reply before its first byte is passed on. deliver_head()
            // stores an exception instead of throwing it, so failure_ has to be tested.
            self->deliver_head();
            if (self->failure_) return 0;
            if (self->on_body && !self->on_body(data, n)) {
                self->failure_ = std::make_exception_ptr(HttpError("下载已中止"));
                return 0;
            }
            return n;
        } catch (...) {
            self->failure_ = std::current_exception();
            // Any count other than n tells curl to stop the transfer.
            return 0;
        }
    }

    void deliver_head() {
        if (head_delivered_) return;
        // Set before on_head runs, so a handler that throws is not called a second time from
        // perform().
        head_delivered_ = true;
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &head_.status);
        if (on_head) {
            try {
                on_head(head_);
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
    }

    // Declared before handle_ and so destroyed after it, because the easy handle refers to this
    // URL.
    CurlPtr<CURLU> url_;
    CurlPtr<CURL> handle_;
    CurlPtr<curl_slist> headers_;
    char error_[CURL_ERROR_SIZE];
    HttpResponse head_;
    bool head_delivered_ = false;
    std::chrono::steady_clock::duration idle_timeout_{};
    std::chrono::steady_clock::time_point last_activity_;
    bool activity_seen_ = false;
    curl_off_t last_down_ = 0;
    curl_off_t last_up_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

// Does not judge the status: an error reply such as 500 is returned with its body, and the caller
// has to check it.
HttpResponse http_post(const std::string& url, const std::string& body, const HttpOptions& options) {
    Transfer transfer(url, options);
    transfer.set(CURLOPT_POST, 1L);
    transfer.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Curl keeps this pointer without copying the data, so body must stay unchanged until
    // perform() returns. The explicit size lets it contain zero bytes.
    transfer.set(CURLOPT_POSTFIELDS, body.data());
    std::string received;
    transfer.on_body = [&received](const char* data, std::size_t size) {
        // Tested before appending, so the buffer never exceeds the limit: exactly 16777216 bytes
        // pass, one more fails. write_cb catches the exception and perform() throws it again.
        if (received.size() + size > kMaxReplyBytes) throw HttpError("服务器回复过大");
        received.append(data, size);
        return true;
    };
    HttpResponse response = transfer.perform();
    response.body = std::move(received);
    return response;
}

void http_get(const std::string& url, const HttpOptions& options,
              const std::function<bool(const char* data, std::size_t size)>& on_chunk,
              const std::function<void(std::uint64_t received, std::uint64_t total)>& on_progress,
              const std::function<void(const HttpResponse& head)>& on_headers) {
    Transfer transfer(url, options);
    transfer.set(CURLOPT_HTTPGET, 1L);
    std::uint64_t received = 0;
    transfer.on_head = [&](const HttpResponse& head) {
        // An error page must never reach the caller as if it were the file.
        if (!is_success(head.status)) {
            throw HttpError("服务器返回错误状态 " + std::to_string(head.status));
        }
        if (on_headers) on_headers(head);
    };
    transfer.on_body = [&](const char* data, std::size_t size) {
        // A false from on_chunk surfaces as an HttpError from perform(), not as a quiet return.
        // The refused chunk is left out of the progress count.
        if (on_chunk && !on_chunk(data, size)) return false;
        received += size;
        if (on_progress) on_progress(received, transfer.announced_length());
        return true;
    };
    transfer.perform();
}

void http_download_to_file(const std::string& url, const std::string& path, const HttpOptions& options,
                           const std::function<void(std::uint64_t received, std::uint64_t total)>& on_progress) {
    // Sits in the target's own folder, so the rename stays on one file system and replaces path in
    // a single step. For "a.bin" and process 412 the name is "a.bin.part412".
    const std::string tmp = path + ".part" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    // Stands outside the try block: if it throws, there is no descriptor to close.
    int fd = create_new_file(tmp);
    try {
        http_get(
            url, options,
            [fd](const char* data, std::size_t size) {
                write_all(fd, data, size);
                return true;
            },
            on_progress);
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete file.
        if (::fsync(fd) != 0) throw HttpError("无法写入下载文件: " + tmp);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    // A failed close skips the rename, since the data may not have been written. In both cases the
    // temporary file is removed and whatever stood at path before is left as it was.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw HttpError("无法保存下载文件: " + path);
    }
}

}  // namespace tessavo::platform
