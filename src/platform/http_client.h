#pragma once

// HTTPS on libcurl with the system's certificate checks. https only; plain http only to a
// loopback address (for tests); redirects never lead to http.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessavo::platform {

struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    long connect_timeout_s = 15;
    long timeout_s = 0;            // whole transfer; 0 = none
    long low_speed_limit_bps = 0;  // abort when slower than this ...
    long low_speed_time_s = 0;     // ... for this long
    long idle_timeout_s = 0;       // abort when no byte moves for this long; 0 = none
    std::string ca_file;           // trust anchors instead of the system's (tests); empty = the system's
};

// Thrown for every failure: no connection, TLS refused, time-out, a scheme that is not allowed.
// The text is for the user (Chinese, with the network layer's detail in brackets).
struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// POSTs `body` and returns the reply, whatever its status.
HttpResponse http_post(const std::string& url, const std::string& body, const HttpOptions& options);

// GETs `url`. `on_headers` sees the status and headers before the body; `on_chunk` receives the
// body in pieces (returning false aborts). `on_progress` gets (received, total or 0).
// Throws HttpError on failure or when the status is not a success.
void http_get(const std::string& url, const HttpOptions& options,
              const std::function<bool(const char* data, std::size_t size)>& on_chunk,
              const std::function<void(std::uint64_t received, std::uint64_t total)>& on_progress = {},
              const std::function<void(const HttpResponse& head)>& on_headers = {});

// GETs `url` into `path` through a temporary name that is renamed into place only when the
// download is complete.
void http_download_to_file(const std::string& url, const std::string& path, const HttpOptions& options,
                           const std::function<void(std::uint64_t received, std::uint64_t total)>& on_progress = {});

}  // namespace tessavo::platform
