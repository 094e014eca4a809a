// The corner locator: finds the document in each photo named on the command line and prints one
// JSON line per photo: {"file": ..., "kind": ..., "corners": [[x, y] x 4] or null, "ms": ...}, and
// a last line with the mean figures. A folder stands for the photos in it. With --truth, a JSON
// list of {"file": NAME, "corners": [[x, y] x 4] or null} (matched by file name), each photo's
// line also gives the IoU with the true quadrilateral (0 when nothing was found), and the summary
// their mean. Models come from the program's usual sources; what they print goes to standard
// error, so that standard output holds only the JSON lines. Not part of the program.
//
//   locate [--kind idcard|hukou] [--truth FILE.json] PHOTO|FOLDER...

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "pipeline/image_processor.h"
#include "pipeline/numeric.h"
#include "support/render.h"

namespace {

namespace tp = tessavo::pipeline;

constexpr const char* kUsage = "用法: locate [--kind idcard|hukou] [--truth 标注.json] 图片文件或文件夹...\n";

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

bool is_photo_name(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp" || ext == ".tif" || ext == ".tiff";
}

// A folder stands for its photos, in name order; anything else is taken as a photo.
std::vector<std::string> expand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        std::error_code ec;
        if (!std::filesystem::is_directory(arg, ec)) {
            files.push_back(arg);
            continue;
        }
        std::vector<std::string> inside;
        for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
            if (entry.is_regular_file(ec) && is_photo_name(entry.path())) inside.push_back(entry.path().string());
        }
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

// The true corners by file name; a photo listed with null corners has no truth.
std::optional<std::map<std::string, tp::Corners>> read_truth(const std::string& path) {
    const std::optional<tp::Bytes> bytes = read_file(path);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    if (!doc.isArray()) return std::nullopt;
    std::map<std::string, tp::Corners> truth;
    for (const QJsonValue& item : doc.array()) {
        const QJsonObject obj = item.toObject();
        const QJsonArray pts = obj.value("corners").toArray();
        if (pts.size() != 4) continue;
        tp::Corners corners;
        for (int i = 0; i < 4; ++i) {
            const QJsonArray xy = pts[i].toArray();
            corners[i] = cv::Point2f(float(xy[0].toDouble()), float(xy[1].toDouble()));
        }
        truth[obj.value("file").toString().toStdString()] = corners;
    }
    return truth;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind = "idcard";
    std::string truth_file;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kind" && i + 1 < argc) {
            kind = argv[++i];
        } else if (arg.rfind("--kind=", 0) == 0) {
            kind = arg.substr(7);
        } else if (arg == "--truth" && i + 1 < argc) {
            truth_file = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            args.push_back(arg);
        }
    }
    const std::vector<std::string> files = expand(args);
    std::map<std::string, tp::Corners> truth;
    if (!truth_file.empty()) {
        std::optional<std::map<std::string, tp::Corners>> read = read_truth(truth_file);
        if (!read) {
            std::cerr << truth_file << ": 无法读取标注文件（需要 JSON 列表）\n";
            return 2;
        }
        truth = std::move(*read);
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
    int found = 0, with_truth = 0;
    double total_ms = 0, total_iou = 0;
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
        std::string line = "{\"file\": " + json_string(file) + ", \"kind\": " + json_string(kind) +
                           ", \"corners\": " + json_corners(corners) + ", \"ms\": " + tp::format_fixed(ms, 1);
        found += corners ? 1 : 0;
        total_ms += ms;
        const auto known = truth.find(std::filesystem::path(file).filename().string());
        if (known != truth.end()) {
            const double iou = corners ? tessavo::testing::quad_iou(*corners, known->second) : 0.0;
            ++with_truth;
            total_iou += iou;
            line += ", \"iou\": " + tp::format_fixed(iou, 4);
        }
        line += "}\n";
        std::fputs(line.c_str(), json);
        std::fflush(json);
    }
    const std::size_t photos = files.size();
    const std::string summary =
        "{\"summary\": {\"kind\": " + json_string(kind) + ", \"photos\": " + std::to_string(photos) +
        ", \"found\": " + std::to_string(found) + ", \"mean_ms\": " + tp::format_fixed(total_ms / double(photos), 1) +
        ", \"with_truth\": " + std::to_string(with_truth) + ", \"mean_iou\": " +
        (with_truth > 0 ? tp::format_fixed(total_iou / with_truth, 4) : std::string("null")) + "}}\n";
    std::fputs(summary.c_str(), json);
    return failures == 0 ? 0 : 1;
}
