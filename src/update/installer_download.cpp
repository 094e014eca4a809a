/*
 * Turns an installer address into a local file name and an encoded request address, streams the
 * installer to disk and checks its signature. split_url serves both sides: download_installer uses
 * the path for the file name, while safe_download_url splits the address again and joins the
 * encoded parts. The file is opened once the response head arrives, closed after the last piece
 * and only then checked, so a path is returned only after verify_installer_signature has returned.
 * Failures leave as exceptions, and the file is not removed.
 */
#include "update/installer_download.h"

#include "platform/http_client.h"
#include "platform/installer_signature.h"
#include "platform/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace {

constexpr char kFallbackName[] = "idcard_setup.exe";
constexpr char kInstallerFolder[] = ".qrn_cache";
constexpr char kUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
constexpr long kTimeoutS = 60;

// "%" is in all three sets, so an escape such as "%20" is not encoded again into "%2520". "?" is
// missing from the path set and "#" from all three, because there they would start another part of
// the address.
constexpr char kPathSafe[] = "/%:@&=+$,;~()*!'-._";
constexpr char kQuerySafe[] = "=&+%$:@/,;?~()*!'-._";
constexpr char kFragmentSafe[] = "%=&+$,;~()*!'-._?";

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string percent_encode(const std::string& text, const char* safe) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Works on single bytes, so a UTF-8 letter gives one escape per byte: C3 A9 becomes
        // "%C3%A9". Zero is ruled out before strchr, which would otherwise find the end of the
        // list.
        const bool plain = (c < 0x80 && std::isalnum(c)) || c == '_' || c == '.' || c == '-' ||
                           c == '~' || (c != 0 && c < 0x80 && std::strchr(safe, c) != nullptr);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

// A whole number as the header's text, or an error.
long long parse_length(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = text.size();
    while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    const std::string t = text.substr(i, end - i);
    std::size_t digits_from = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // At least one digit must follow the optional sign, and nothing else may: stoll by itself
    // would read "12abc" as 12.
    if (t.size() == digits_from ||
        !std::all_of(t.begin() + static_cast<long>(digits_from), t.end(),
                     [](unsigned char c) { return std::isdigit(c); })) {
        throw std::runtime_error("服务器返回的文件长度无效: " + text);
    }
    try {
        return std::stoll(t);
    } catch (const std::out_of_range&) {
        throw std::runtime_error("服务器返回的文件长度无效: " + text);
    }
}

}  // namespace

UrlParts split_url(const std::string& input) {
    // Tabs and line breaks inside an address are dropped, as URL parsers do.
    std::string url;
    for (char c : input) {
        if (c != '\t' && c != '\r' && c != '\n') url += c;
    }
    UrlParts parts;
    const std::size_t colon = url.find(':');
    // The text before the first colon is a scheme only if it starts with a letter and holds scheme
    // characters alone: "a/b:c" has a slash there and stays a path.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
        std::all_of(url.begin(), url.begin() + static_cast<long>(colon), is_scheme_char)) {
        parts.scheme = url.substr(0, colon);
        std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        url = url.substr(colon + 1);
    }
    if (url.compare(0, 2, "//") == 0) {
        // The authority ends at the first of these marks: "//h?x" gives "h" and leaves "?x" for
        // the steps below.
        const std::size_t end = url.find_first_of("/?#", 2);
        parts.has_authority = true;
        parts.authority = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url = end == std::string::npos ? "" : url.substr(end);
    }
    // Cut before the query, because a "?" after "#" belongs to the fragment: "p#a?b" has the
    // fragment "a?b" and no query.
    if (auto hash = url.find('#'); hash != std::string::npos) {
        parts.fragment = url.substr(hash + 1);
        url.resize(hash);
    }
    if (auto q = url.find('?'); q != std::string::npos) {
        parts.query = url.substr(q + 1);
        url.resize(q);
    }
    parts.path = url;
    return parts;
}

std::string installer_file_name(const std::string& path) {
    // Cuts at both kinds of slash, so no folder part reaches the join with installer_folder().
    const std::size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const std::string ext = ".exe";
    if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
        return kFallbackName;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || std::strchr("<>:\"/\\|?*", c) != nullptr) return kFallbackName;
    }
    return name;
}

std::string safe_download_url(const std::string& url) {
    const UrlParts parts = split_url(url);
    std::string rest = percent_encode(parts.path, kPathSafe);
    const bool netloc_scheme = parts.scheme.empty() || parts.scheme == "http" ||
                               parts.scheme == "https" || parts.scheme == "ftp" ||
                               parts.scheme == "file";
    if (!parts.authority.empty() || (!parts.scheme.empty() && netloc_scheme && rest.compare(0, 2, "//") != 0)) {
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        rest = "//" + parts.authority + rest;
    }
    std::string out = parts.scheme.empty() ? rest : parts.scheme + ":" + rest;
    // An empty query or fragment loses its mark too: "a?" becomes "a".
    if (!parts.query.empty()) out += "?" + percent_encode(parts.query, kQuerySafe);
    if (!parts.fragment.empty()) out += "#" + percent_encode(parts.fragment, kFragmentSafe);
    return out;
}

std::string installer_folder() {
    // The temporary folder is shared between users: an installer there could be swapped
    // between its check and its start, so it lives in a folder only this user can enter.
    return tessavo::platform::ensure_private_dir(
        tessavo::platform::join_path(tessavo::platform::temp_dir(), kInstallerFolder));
}

std::string download_installer(const QString& url_text, const InstallerDownloadCallbacks& callbacks) {
    namespace tp = tessavo::platform;
    const std::string url = url_text.trimmed().toStdString();
    const UrlParts parts = split_url(url);
    const std::string temp_file = tp::join_path(installer_folder(), installer_file_name(parts.path));
    if (callbacks.on_temp_file) callbacks.on_temp_file(temp_file);
    const std::string safe_url = safe_download_url(url);
    if (callbacks.on_addresses) callbacks.on_addresses(url, safe_url);

    tp::HttpOptions options;
    options.headers = {{"User-Agent", kUserAgent}};
    options.connect_timeout_s = kTimeoutS;
    options.idle_timeout_s = kTimeoutS;

    // -1 means not opened yet, so the catch block closes only a descriptor that the head callback
    // has set.
    int fd = -1;
    long long total = 0;
    std::uint64_t received = 0;
    try {
        tp::http_get(
            safe_url, options,
            [&](const char* data, std::size_t size) {
                tp::write_all(fd, data, size);
                received += size;
                // total stays 0 without a content-length, and parse_length lets a negative number
                // through; in both cases no percentage is reported.
                if (total > 0 && callbacks.on_progress) {
                    // 512 of 2048 bytes give 25; the cast cuts off any fraction.
                    callbacks.on_progress(static_cast<int>(static_cast<double>(received) * 100.0 /
                                                           static_cast<double>(total)));
                }
                return true;
            },
            {},
            [&](const tp::HttpResponse& head) {
                auto length = head.headers.find("content-length");
                if (length != head.headers.end() && !length->second.empty()) {
                    // Parsed before the file is opened, so an invalid length leaves a file from an
                    // earlier download untouched.
                    total = parse_length(length->second);
                }
                // The data callback writes to this descriptor, so the head has to be delivered
                // before the first piece.
                fd = tp::open_file_for_write(temp_file);
            });
    } catch (...) {
        if (fd >= 0) ::close(fd);
        throw;
    }
    // Closing can report a write error that the writes themselves did not. It stands outside the
    // try block, so a failed close is not followed by a second one.
    if (::close(fd) != 0) {
        throw std::system_error(errno, std::generic_category(), "无法写入安装包 " + temp_file);
    }
    tp::verify_installer_signature(temp_file);
    return temp_file;
}
