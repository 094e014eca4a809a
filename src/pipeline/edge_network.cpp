#include "pipeline/edge_network.h"

#include "inference/model_store.h"
#include "inference/onnx_engine.h"
#include "inference/temp_model_files.h"
#include "platform/temp_folder.h"

#include <opencv2/dnn.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TESSAVO_PIDINET_ONNX_URL
#define TESSAVO_PIDINET_ONNX_URL ""
#endif
#ifndef TESSAVO_PIDINET_DATA_URL
#define TESSAVO_PIDINET_DATA_URL ""
#endif

namespace tessavo::pipeline {

const char* const _PIDINET_ONNX_URL = TESSAVO_PIDINET_ONNX_URL;
const char* const _PIDINET_DATA_URL = TESSAVO_PIDINET_DATA_URL;

namespace {

constexpr const char* kGraphName = "table5_pidinet_tiny.onnx";
constexpr const char* kDataName = "table5_pidinet_tiny.onnx.data";

// A stalled download must not block a processing run for ever.
constexpr long kConnectTimeoutS = 15;
constexpr long kLowSpeedLimitBps = 1024;
constexpr long kLowSpeedTimeS = 60;

std::mutex g_override_mutex;
EdgeMapFn g_override;

// Held while a session is sought, so concurrent first callers open once.
std::mutex g_open_mutex;
// Guards the session and the test sources.
std::mutex g_state_mutex;
std::shared_ptr<detector::OnnxEngine> g_pidinet_net;
std::optional<PidinetSources> g_test_sources;

EdgeMapFn current_override() {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    return g_override;
}

std::shared_ptr<detector::OnnxEngine> current_net() {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    return g_pidinet_net;
}

PidinetSources current_sources() {
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (g_test_sources) return *g_test_sources;
    }
    return default_pidinet_sources();
}

std::string error_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void print_line(const std::string& line) { std::cout << line << std::endl; }

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Writes a carried file unless a regular file with the same bytes is there already. Comparing
// sizes alone would keep the network of an earlier version after an upgrade whose network has
// the same shape.
void place_carried_file(const detector::ModelBytes& bytes, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) == bytes.size) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> existing(bytes.size);
        if (in.read(existing.data(), static_cast<std::streamsize>(existing.size())) &&
            std::memcmp(existing.data(), bytes.data, bytes.size) == 0) {
            return;
        }
    }
    platform::write_file_atomically(path, bytes.data, bytes.size);
}

void fetch(const PidinetSources& sources, const std::string& url, const std::string& path,
           const char* setting) {
    if (url.empty()) {
        throw std::runtime_error("no download address for " +
                                 std::filesystem::path(path).filename().string() +
                                 " (build setting " + setting + " is empty)");
    }
    platform::HttpOptions options;
    options.connect_timeout_s = kConnectTimeoutS;
    options.low_speed_limit_bps = kLowSpeedLimitBps;
    options.low_speed_time_s = kLowSpeedTimeS;
    sources.download(url, path, options);
}

}  // namespace

std::string _get_app_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return std::filesystem::path(buf).parent_path().string();
    }
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

PidinetSources default_pidinet_sources() {
    static const std::string model_dir = platform::join_path(_get_app_dir(), "models");
    PidinetSources sources;
    sources.model_dir = model_dir;
    sources.onnx_url = _PIDINET_ONNX_URL;
    sources.data_url = _PIDINET_DATA_URL;
    sources.download = [](const std::string& url, const std::string& path,
                          const platform::HttpOptions& options) {
        platform::http_download_to_file(url, path, options);
    };
    return sources;
}

void set_pidinet_sources_for_testing(std::optional<PidinetSources> sources) {
    std::lock_guard<std::mutex> open_lock(g_open_mutex);
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_test_sources = std::move(sources);
    g_pidinet_net.reset();
}

void set_edge_network_override(EdgeMapFn fn) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = std::move(fn);
}

bool _open_pidinet(const std::string& onnx_path) {
    auto net = std::make_shared<detector::OnnxEngine>(onnx_path);
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_pidinet_net = std::move(net);
    return true;
}

bool _load_pidinet_from_embedded() {
    try {
        detector::ModelBytes graph = detector::model_bytes(detector::ModelEntry::PidinetOnnx);
        detector::ModelBytes data = detector::model_bytes(detector::ModelEntry::PidinetData);
        if (graph.empty() || data.empty()) {
            throw detector::ModelLoadError(std::string("the program carries no copy of ") +
                                           (graph.empty() ? kGraphName : kDataName) +
                                           " (it was missing from models/ when it was built)");
        }
        std::string dir = platform::ensure_private_dir(
            platform::join_path(detector::model_cache_dir(), "pidinet"));
        std::string graph_path = platform::join_path(dir, kGraphName);
        place_carried_file(graph, graph_path);
        place_carried_file(data, graph_path + ".data");
        return _open_pidinet(graph_path);
    } catch (...) {
        print_line("[PiDiNet] 嵌入模型加载失败: " + error_text());
        return false;
    }
}

bool _ensure_pidinet() {
    if (current_override() || current_net()) return true;
    try {
        std::lock_guard<std::mutex> lock(g_open_mutex);
        if (current_net()) return true;
        if (_load_pidinet_from_embedded()) return true;

        PidinetSources sources = current_sources();
        std::error_code ignored;
        std::filesystem::create_directories(sources.model_dir, ignored);
        std::string graph_path = platform::join_path(sources.model_dir, kGraphName);
        std::string data_path = graph_path + ".data";
        if (!is_regular_file(graph_path) || !is_regular_file(data_path)) {
            try {
                fetch(sources, sources.onnx_url, graph_path, "TESSAVO_PIDINET_ONNX_URL");
                fetch(sources, sources.data_url, data_path, "TESSAVO_PIDINET_DATA_URL");
            } catch (...) {
                print_line("[PiDiNet] 模型下载失败: " + error_text());
                return false;
            }
        }
        try {
            return _open_pidinet(graph_path);
        } catch (...) {
            print_line("[PiDiNet] 模型加载失败: " + error_text());
            return false;
        }
    } catch (...) {
        // Only a failing lock or allocation gets here; the network is then unavailable.
        return false;
    }
}

std::optional<cv::Mat> _pidinet_edge_detect(const cv::Mat& image_bgr) {
    if (EdgeMapFn fn = current_override()) return fn(image_bgr);
    if (!_ensure_pidinet()) return std::nullopt;
    std::shared_ptr<detector::OnnxEngine> net = current_net();
    if (!net) return std::nullopt;  // closed by a test between the two calls
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;
    cv::Mat blob = cv::dnn::blobFromImage(image_bgr, 1.0 / 255, cv::Size(w, h), cv::Scalar(0, 0, 0),
                                          /*swapRB=*/false, /*crop=*/false);
    std::vector<cv::Mat> outputs = net->run(blob);
    const cv::Mat& out = outputs.at(0);
    if (out.type() != CV_32F || out.dims != 4 || out.size[0] < 1 || out.size[1] < 1 ||
        out.size[2] != h || out.size[3] != w) {
        throw std::runtime_error("the edge network's output is not one map at the input's size");
    }
    return cv::Mat(h, w, CV_32F, const_cast<float*>(out.ptr<float>(0, 0))).clone();
}

}  // namespace tessavo::pipeline
