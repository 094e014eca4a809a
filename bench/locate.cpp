// The corner locator: finds the document in each photo named on the command line and prints one
// JSON line per photo: {"file": ..., "kind": ..., "corners": [[x, y] x 4] or null, "ms": ...}, and
// a last line with the mean figures. A folder stands for the photos in it. With --truth, a JSON
// list of {"file": NAME, "corners": [[x, y] x 4] or null} (matched by file name), each photo's
// line also gives the IoU with the true quadrilateral (0 when nothing was found), and the summary
// their mean. A truth entry may also give the photo's "kind" (instead of --kind) and a "box" of 4
// corners for the ceiling road below. Models come from the program's usual sources, or from the
// files given with --detector / --edge / --probe-edge (the corner refinement's network); what they
// print goes to standard error, so that standard output holds only the JSON lines. Not part of
// the program.
//
// With --roads each line also holds, under "roads", the corners and times of the photo slot's
// roads: "detector" (detect_card's box on the slot's detection copy, in photo pixels), "slot"
// (what the slot shows: that box snapped to the grey edges, or null when the detector found
// nothing) and, for a truth entry with a box, "ceiling" (that box snapped as the slot snaps).
//
//   locate [--kind idcard|hukou] [--truth FILE.json] [--roads] [--detector MODEL.onnx]
//          [--edge EDGES.onnx] [--probe-edge EDGES.onnx] PHOTO|FOLDER...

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

#include <opencv2/imgproc.hpp>

#include "detector/card_detector.h"
#include "pipeline/edge_network.h"
#include "pipeline/image_processor.h"
#include "pipeline/numeric.h"
#include "support/render.h"
#include "widgets/corner_snap.h"
#include "widgets/detection_workers.h"

namespace {

namespace tp = tessavo::pipeline;

constexpr const char* kUsage =
    "用法: locate [--kind idcard|hukou] [--truth 标注.json] [--roads] [--detector 模型.onnx] "
    "[--edge 边缘模型.onnx] [--probe-edge 细化边缘模型.onnx] 图片文件或文件夹...\n";

// The photo slot's detector threshold (the detector's own default).
constexpr double kSlotConfidence = 0.3;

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

tp::Corners read_corners(const QJsonArray& pts) {
    tp::Corners corners;
    for (int i = 0; i < 4; ++i) {
        const QJsonArray xy = pts[i].toArray();
        corners[i] = cv::Point2f(float(xy[0].toDouble()), float(xy[1].toDouble()));
    }
    return corners;
}

// What a truth file says of one photo.
struct TruthEntry {
    std::optional<tp::Corners> corners;  // none: no truth
    std::string kind;                    // empty: --kind
    std::optional<tp::Corners> box;      // the ceiling road's box
};

// The truth by file name.
std::optional<std::map<std::string, TruthEntry>> read_truth(const std::string& path) {
    const std::optional<tp::Bytes> bytes = read_file(path);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    if (!doc.isArray()) return std::nullopt;
    std::map<std::string, TruthEntry> truth;
    for (const QJsonValue& item : doc.array()) {
        const QJsonObject obj = item.toObject();
        TruthEntry entry;
        const QJsonArray pts = obj.value("corners").toArray();
        if (pts.size() == 4) entry.corners = read_corners(pts);
        const QJsonArray box = obj.value("box").toArray();
        if (box.size() == 4) entry.box = read_corners(box);
        entry.kind = obj.value("kind").toString().toStdString();
        truth[obj.value("file").toString().toStdString()] = entry;
    }
    return truth;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string json_road(const std::optional<tp::Corners>& corners, double ms) {
    return "{\"corners\": " + json_corners(corners) + ", \"ms\": " + tp::format_fixed(ms, 1) + "}";
}

tp::Corners to_corners(const CornerList& list) {
    tp::Corners out;
    for (int i = 0; i < 4; ++i) out[i] = cv::Point2f(float(list[i].x()), float(list[i].y()));
    return out;
}

// The photo slot's roads for one photo, as the "roads" JSON object.
std::string slot_roads(const tp::Bytes& bytes, const std::string& kind,
                       const std::optional<tp::Corners>& box) {
    // The detector alone, on the detection copy the slot makes.
    auto start = std::chrono::steady_clock::now();
    const QByteArray file_bytes(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    const PreparedPhoto prepared = prepare_photo(file_bytes, false);
    const double scale = prepared.picture.scale;
    std::optional<tp::Corners> found = tessavo::detector::detect_card(prepared.copy, kSlotConfidence, kind);
    if (found) {
        for (cv::Point2f& p : *found) p /= float(scale);
    }
    std::string out = "{\"detector\": " + json_road(found, ms_since(start));

    start = std::chrono::steady_clock::now();
    const DetectionResult slot = detect_in_copy(prepared.copy, scale, QString::fromStdString(kind));
    std::optional<tp::Corners> shown;
    if (slot.corners && slot.corners->size() == 4) shown = to_corners(*slot.corners);
    out += ", \"slot\": " + json_road(shown, ms_since(start));

    if (box && slot.gray_pack) {
        start = std::chrono::steady_clock::now();
        const double s = slot.gray_pack->scale;
        tp::CornersD corners;
        for (int i = 0; i < 4; ++i) corners[i] = {(*box)[i].x * s, (*box)[i].y * s};
        tp::Corners ceiling = *box;
        if (auto snapped = tessavo::widgets::snap_corners_to_edges(slot.gray_pack->gray, corners)) {
            for (int i = 0; i < 4; ++i) ceiling[i] = cv::Point2f(float((*snapped)[i].x / s), float((*snapped)[i].y / s));
        }
        out += ", \"ceiling\": " + json_road(ceiling, ms_since(start));
    }
    return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind = "idcard";
    std::string truth_file, detector_file, edge_file, probe_edge_file;
    bool roads = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kind" && i + 1 < argc) {
            kind = argv[++i];
        } else if (arg.rfind("--kind=", 0) == 0) {
            kind = arg.substr(7);
        } else if (arg == "--truth" && i + 1 < argc) {
            truth_file = argv[++i];
        } else if (arg == "--detector" && i + 1 < argc) {
            detector_file = argv[++i];
        } else if (arg == "--edge" && i + 1 < argc) {
            edge_file = argv[++i];
        } else if (arg == "--probe-edge" && i + 1 < argc) {
            probe_edge_file = argv[++i];
        } else if (arg == "--roads") {
            roads = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            args.push_back(arg);
        }
    }
    const std::vector<std::string> files = expand(args);
    std::map<std::string, TruthEntry> truth;
    if (!truth_file.empty()) {
        std::optional<std::map<std::string, TruthEntry>> read = read_truth(truth_file);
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
    try {
        if (!detector_file.empty()) tessavo::detector::_use_card_detector_file(detector_file);
        if (!edge_file.empty()) tp::_open_pidinet(edge_file);
        if (!probe_edge_file.empty()) tp::_open_refine_edges(probe_edge_file);
    } catch (const std::exception& e) {
        std::cerr << "无法加载模型: " << e.what() << "\n";
        return 2;
    }

    int failures = 0;
    int found = 0, with_truth = 0;
    double total_ms = 0, total_iou = 0;
    for (const std::string& file : files) {
        const auto known = truth.find(std::filesystem::path(file).filename().string());
        const TruthEntry* entry = known != truth.end() ? &known->second : nullptr;
        const std::string photo_kind = entry && !entry->kind.empty() ? entry->kind : kind;
        std::optional<tp::Corners> corners;
        std::string road_json;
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
                corners = photo_kind == "idcard" ? tp::detect_id_card_contour(photo) : tp::detect_household_page(photo);
            } catch (const std::exception& e) {
                std::cerr << file << ": " << e.what() << "\n";
                ++failures;
            }
            ms = ms_since(start);
            if (roads) road_json = slot_roads(*bytes, photo_kind, entry ? entry->box : std::nullopt);
        }
        std::string line = "{\"file\": " + json_string(file) + ", \"kind\": " + json_string(photo_kind) +
                           ", \"corners\": " + json_corners(corners) + ", \"ms\": " + tp::format_fixed(ms, 1);
        found += corners ? 1 : 0;
        total_ms += ms;
        if (!road_json.empty()) line += ", \"roads\": " + road_json;
        if (entry && entry->corners) {
            const double iou = corners ? tessavo::testing::quad_iou(*corners, *entry->corners) : 0.0;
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
