#include "platform/http_client.h"

namespace tessavo::platform {

HttpResponse http_post(const std::string&, const std::string&, const HttpOptions&) {
    throw HttpError("HTTPS client not built yet");
}

void http_get(const std::string&, const HttpOptions&, const std::function<bool(const char*, std::size_t)>&,
              const std::function<void(std::uint64_t, std::uint64_t)>&,
              const std::function<void(const HttpResponse&)>&) {
    throw HttpError("HTTPS client not built yet");
}

void http_download_to_file(const std::string&, const std::string&, const HttpOptions&,
                           const std::function<void(std::uint64_t, std::uint64_t)>&) {
    throw HttpError("HTTPS client not built yet");
}

}  // namespace tessavo::platform
