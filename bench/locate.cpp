// The corner locator: finds the document in each photo named on the command line and prints one
// JSON line per photo: {"file": ..., "kind": ..., "corners": [[x, y] x 4] or null, "ms": ...}.
// Models come from the program's usual sources; what they print goes to standard error, so that
// standard output holds only the JSON lines. Not part of the program.
//
//   locate [--kind idcard|hukou] PHOTO...

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/image_processor.h"
#include "pipeline/numeric.h"

namespace {

namespace tp = tessavo::pipeline;

constexpr const char* kUsage = "用法: locate [--kind idcard|hukou] 图片文件...\n";

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the 32-bit coordinate.
std::string json_number(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string json_corners(const std::optional<tp::Corners>& corners) {
    if (!corners) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < corners->size(); ++i) {
        if (i > 0) out += ", ";
        out += "[" + json_number((*corners)[i].x) + ", " + json_number((*corners)[i].y) + "]";
    }
    return out + "]";
}

std::optional<tp::Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    tp::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind = "idcard";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kind" && i + 1 < argc) {
            kind = argv[++i];
        } else if (arg.rfind("--kind=", 0) == 0) {
            kind = arg.substr(7);
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            files.push_back(arg);
        }
    }
    if ((kind != "idcard" && kind != "hukou") || files.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    // The model loaders print to standard output; keep it for the JSON lines alone.
    std::FILE* json = nullptr;
    const int json_fd = ::dup(STDOUT_FILENO);
    if (json_fd >= 0 && (json = ::fdopen(json_fd, "w")) != nullptr) {
        std::fflush(stdout);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    } else {
        json = stdout;
    }

    int failures = 0;
    for (const std::string& file : files) {
        std::optional<tp::Corners> corners;
        double ms = 0;
        const std::optional<tp::Bytes> bytes = read_file(file);
        const cv::Mat photo = bytes ? tp::decode_photo(*bytes) : cv::Mat();
        if (!bytes) {
            std::cerr << file << ": 无法打开文件\n";
            ++failures;
        } else if (photo.empty()) {
            std::cerr << file << ": 无法读取图片，请确认是有效图片文件\n";
            ++failures;
        } else {
            const auto start = std::chrono::steady_clock::now();
            try {
                corners = kind == "idcard" ? tp::detect_id_card_contour(photo) : tp::detect_household_page(photo);
            } catch (const std::exception& e) {
                std::cerr << file << ": " << e.what() << "\n";
                ++failures;
            }
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        const std::string line = "{\"file\": " + json_string(file) + ", \"kind\": " + json_string(kind) +
                                 ", \"corners\": " + json_corners(corners) + ", \"ms\": " + tp::format_fixed(ms, 1) +
                                 "}\n";
        std::fputs(line.c_str(), json);
        std::fflush(json);
    }
    return failures == 0 ? 0 : 1;
}
