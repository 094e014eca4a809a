#include "pipeline/edge_network.h"

#include "inference/model_store.h"
#include "inference/onnx_engine.h"
#include "inference/plane_filter_conv.h"
#include "inference/temp_model_files.h"
#include "pipeline/edge_graph.h"
#include "platform/temp_folder.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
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

struct EdgeMapProbe::Session {
    std::shared_ptr<detector::OnnxEngine> engine;
    std::optional<EdgeGraphLayout> layout;  // none: the map is only computed whole
    // Set with the layout: the trunk (none when every head reads the photo) and a head per side map.
    EdgeGraphSplit split;
    std::unique_ptr<detector::OnnxEngine> trunk;
    std::vector<std::string> trunk_layers;
    std::vector<std::unique_ptr<detector::OnnxEngine>> heads;
    std::vector<std::string> head_layers;
};

namespace {

constexpr const char* kGraphName = "table5_pidinet_tiny.onnx";
constexpr const char* kDataName = "table5_pidinet_tiny.onnx.data";
constexpr const char* kRefineGraphName = "refine_edges.onnx";
constexpr const char* kRefineDataName = "refine_edges.onnx.data";

// A stalled download must not block a processing run for ever.
constexpr long kConnectTimeoutS = 15;
constexpr long kLowSpeedLimitBps = 1024;
constexpr long kLowSpeedTimeS = 60;
// The largest photo the probe runs the network on in one piece (about 100 bytes of activations
// per pixel).
constexpr double kOneCropMaxPx = 2e6;

std::mutex g_override_mutex;
EdgeMapFn g_override;

// Held while a session is sought, so concurrent first callers open once.
std::mutex g_open_mutex;
// Guards the session and the test sources.
std::mutex g_state_mutex;
std::shared_ptr<const EdgeMapProbe::Session> g_pidinet_net;
// The refinement's own network, sought once: none after a failure, when the main one serves.
bool g_refine_sought = false;
std::shared_ptr<const EdgeMapProbe::Session> g_refine_net;
std::optional<PidinetSources> g_test_sources;

EdgeMapFn current_override() {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    return g_override;
}

std::shared_ptr<const EdgeMapProbe::Session> current_net() {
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

cv::Mat network_blob(const cv::Mat& image_bgr) {
    return cv::dnn::blobFromImage(image_bgr, 1.0 / 255, image_bgr.size(), cv::Scalar(0, 0, 0),
                                  /*swapRB=*/false, /*crop=*/false);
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

// Writes a carried graph and its weights into `folder` of the model cache; returns the graph's
// path. Throws when either is missing from the program or cannot be written.
std::string place_carried_pair(detector::ModelEntry graph_entry, detector::ModelEntry data_entry,
                               const char* folder, const char* graph_name, const char* data_name) {
    detector::ModelBytes graph = detector::model_bytes(graph_entry);
    detector::ModelBytes data = detector::model_bytes(data_entry);
    if (graph.empty() || data.empty()) {
        throw detector::ModelLoadError(std::string("the program carries no copy of ") +
                                       (graph.empty() ? graph_name : data_name) +
                                       " (it was missing from models/ when it was built)");
    }
    std::string dir = platform::ensure_private_dir(platform::join_path(detector::model_cache_dir(), folder));
    std::string graph_path = platform::join_path(dir, graph_name);
    place_carried_file(graph, graph_path);
    place_carried_file(data, platform::join_path(dir, data_name));
    return graph_path;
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

// One output pixel of a bilinear resize with half-pixel centres from `n` elements to `len`, as
// OpenCV's resize computes it: the two elements read and their weights.
struct Tap {
    int j0, j1;
    float w0, w1;
};

Tap resize_tap(int x, int n, int len) {
    const double scale = 1.0 / (static_cast<double>(len) / n);
    float f = static_cast<float>((x + 0.5) * scale - 0.5);
    int j = static_cast<int>(std::floor(f));
    f -= static_cast<float>(j);
    if (j < 0) {
        f = 0.0f;
        j = 0;
    }
    if (j >= n - 1) {
        f = 0.0f;
        j = n - 1;
    }
    return {j, std::min(j + 1, n - 1), 1.0f - f, f};
}

Tap side_tap(const EdgeSideMap& side, int x, int len) {
    return side.resized ? resize_tap(x, side.placement.length(len), len) : Tap {x, x, 1.0f, 0.0f};
}

// The shortest crop [first, end) of an axis of length `len` that holds the pixels [lo, hi] (either
// may lie beyond the axis) and starts on a multiple of `align`, or at 0.
std::pair<int, int> tight_axis(int lo, int hi, int len, int align) {
    return {std::max(lo, 0) / align * align, std::min(hi, len - 1) + 1};
}

// The cut of an axis that holds the elements [lo, hi] as tight_axis does, but `side` long (or the
// whole axis) wherever that suffices, so that a head's cuts share their size; longer only when it
// must be.
std::pair<int, int> crop_axis(int lo, int hi, int len, int side, int align) {
    const int first = std::max(lo, 0), last = std::min(hi, len - 1);
    if (len <= side) return {0, len};
    // Crops at the far end end on the axis's end, so every crop is this long.
    const int fixed_start = (len - side) / align * align;
    const int fixed_len = len - fixed_start;
    const int start = std::min(first / align * align, fixed_start);
    if (start + fixed_len > last) return {start, start + fixed_len};
    return tight_axis(lo, hi, len, align);
}

// True when the crop [first, end) of an axis of length `len` computes every value that depends on
// pixels [lo, hi] as the whole axis does: they lie inside it, or beyond a border it shares.
bool crop_holds(int lo, int hi, int first, int end, int len) {
    return (lo >= first || first == 0) && (hi < end || end == len);
}

// Widest reach of a side-map value's bilinear neighbours around an output pixel, per side.
int reach_span(const EdgeGraphLayout& layout) {
    int span = 0;
    for (const EdgeSideMap& s : layout.sides) {
        span = std::max(span, s.placement.reach_hi - s.placement.reach_lo + 4 * s.placement.stride);
    }
    return span;
}

// The trunk and heads of `net`'s graph as nets of their own; false when the graph does not
// split or a net cannot name the layer that makes a tensor asked for.
bool open_split(EdgeMapProbe::Session& net, const std::string& model_bytes) {
    std::optional<EdgeGraphSplit> split = split_edge_graph(model_bytes, *net.layout);
    if (!split) return false;
    net.split = std::move(*split);
    if (!net.split.trunk.empty()) {
        net.trunk = std::make_unique<detector::OnnxEngine>(detector::with_plane_filter_convs(net.split.trunk),
                                                           "the edge network's trunk");
        for (const EdgeGraphSplit::Tensor& t : net.split.trunk_outputs) {
            const std::optional<std::string> layer = net.trunk->layer_making(t.tensor, t.node);
            if (!layer) return false;
            net.trunk_layers.push_back(*layer);
        }
    }
    for (std::size_t k = 0; k < net.split.heads.size(); ++k) {
        net.heads.push_back(std::make_unique<detector::OnnxEngine>(
            detector::with_plane_filter_convs(net.split.heads[k].model), "an edge network head"));
        const EdgeSideMap& side = net.layout->sides[k];
        const std::optional<std::string> layer = net.heads.back()->layer_making(side.tensor, side.node);
        if (!layer) return false;
        net.head_layers.push_back(*layer);
    }
    return true;
}

std::shared_ptr<const EdgeMapProbe::Session> open_session(const std::string& onnx_path) {
    auto net = std::make_shared<EdgeMapProbe::Session>();
    const std::string bytes = detector::inline_external_data(onnx_path);
    // Every net of the session runs its large depthwise convolutions on the faster layer.
    net->engine = std::make_shared<detector::OnnxEngine>(detector::with_plane_filter_convs(bytes), onnx_path);
    net->layout = read_edge_graph_layout(bytes);
    // A graph that does not split into nets that name their side maps is computed whole.
    if (net->layout && !open_split(*net, bytes)) net->layout.reset();
    return net;
}

// The refinement's network, opened from the carried copy on first use; the main network (none
// when it is closed) when that fails.
std::shared_ptr<const EdgeMapProbe::Session> refinement_net() {
    const auto chosen = [] { return g_refine_net ? g_refine_net : g_pidinet_net; };
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (g_refine_sought) return chosen();
    }
    std::lock_guard<std::mutex> open_lock(g_open_mutex);
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (g_refine_sought) return chosen();
    }
    std::shared_ptr<const EdgeMapProbe::Session> net;
    try {
        net = open_session(place_carried_pair(detector::ModelEntry::RefineEdgesOnnx,
                                              detector::ModelEntry::RefineEdgesData, "refine_edges",
                                              kRefineGraphName, kRefineDataName));
    } catch (...) {
        print_line("[PiDiNet] 细化边缘模型加载失败，改用主边缘模型: " + error_text());
    }
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_refine_net = std::move(net);
    g_refine_sought = true;
    return chosen();
}

// The edge map of `image_bgr` from `net`'s whole graph.
cv::Mat whole_map_of(const EdgeMapProbe::Session& net, const cv::Mat& image_bgr) {
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;
    std::vector<cv::Mat> outputs = net.engine->run(network_blob(image_bgr));
    const cv::Mat& out = outputs.at(0);
    if (out.type() != CV_32F || out.dims != 4 || out.size[0] < 1 || out.size[1] < 1 ||
        out.size[2] != h || out.size[3] != w) {
        throw std::runtime_error("the edge network's output is not one map at the input's size");
    }
    return cv::Mat(h, w, CV_32F, const_cast<float*>(out.ptr<float>(0, 0))).clone();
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
    g_refine_net.reset();
    g_refine_sought = false;
}

void set_edge_network_override(EdgeMapFn fn) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = std::move(fn);
}

bool _open_pidinet(const std::string& onnx_path) {
    std::shared_ptr<const EdgeMapProbe::Session> net = open_session(onnx_path);
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_pidinet_net = std::move(net);
    return true;
}

void _open_refine_edges(const std::string& onnx_path) {
    std::shared_ptr<const EdgeMapProbe::Session> net = open_session(onnx_path);
    std::lock_guard<std::mutex> open_lock(g_open_mutex);
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_refine_net = std::move(net);
    g_refine_sought = true;
}

bool _load_pidinet_from_embedded() {
    try {
        return _open_pidinet(place_carried_pair(detector::ModelEntry::PidinetOnnx, detector::ModelEntry::PidinetData,
                                                "pidinet", kGraphName, kDataName));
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
    std::shared_ptr<const EdgeMapProbe::Session> net = current_net();
    if (!net) return std::nullopt;  // closed by a test between the two calls
    return whole_map_of(*net, image_bgr);
}

EdgeMapProbe::EdgeMapProbe(const cv::Mat& image_bgr, std::shared_ptr<const Session> session, cv::Mat whole_map,
                           int request_span_px, int expected_requests)
    : image_(image_bgr), session_(std::move(session)), whole_map_(std::move(whole_map)) {
    if (whole_map_.empty()) {
        const int side = request_span_px + reach_span(*session_->layout) + session_->layout->alignment_px;
        const double photo_px = static_cast<double>(image_bgr.cols) * image_bgr.rows;
        const bool one_crop = photo_px <= kOneCropMaxPx && photo_px <= static_cast<double>(expected_requests) * side * side;
        one_crop_ = one_crop;
        // The elements of a head's input that a request of the span can depend on: the side-map
        // elements its pixels' bilinear neighbours take, grown by the head's reach.
        for (std::size_t k = 0; k < session_->split.heads.size(); ++k) {
            const EdgeHead& head = session_->split.heads[k];
            const int stride = session_->layout->sides[k].placement.stride;
            const int elements = (request_span_px + stride - 1) / stride + 2;
            cut_len_.push_back(head.placement.stride * (elements - 1) + head.placement.reach_hi -
                               head.placement.reach_lo + head.alignment);
        }
    }
}

std::optional<EdgeMapProbe> EdgeMapProbe::open(const cv::Mat& image_bgr, int request_span_px,
                                               int expected_requests) {
    if (EdgeMapFn fn = current_override()) {
        std::optional<cv::Mat> whole = fn(image_bgr);
        if (!whole) return std::nullopt;
        CV_Assert(whole->type() == CV_32FC1 && whole->size() == image_bgr.size());
        return EdgeMapProbe(image_bgr, nullptr, *whole, request_span_px, expected_requests);
    }
    if (!_ensure_pidinet()) return std::nullopt;
    std::shared_ptr<const Session> session = refinement_net();
    if (!session) return std::nullopt;  // closed by a test between the two calls
    if (session->layout) return EdgeMapProbe(image_bgr, session, cv::Mat(), request_span_px, expected_requests);
    return EdgeMapProbe(image_bgr, nullptr, whole_map_of(*session, image_bgr), request_span_px, expected_requests);
}

EdgeMapProbe::Reach EdgeMapProbe::reach_of(const std::vector<cv::Point>& pixels) const {
    const int w = image_.cols, h = image_.rows;
    Reach r {w, -1, h, -1};
    for (const cv::Point& p : pixels) {
        for (const EdgeSideMap& side : session_->layout->sides) {
            const TensorPlacement& at = side.placement;
            const Tap tx = side_tap(side, p.x, w), ty = side_tap(side, p.y, h);
            r.lo_x = std::min(r.lo_x, at.stride * tx.j0 + at.reach_lo);
            r.hi_x = std::max(r.hi_x, at.stride * tx.j1 + at.reach_hi);
            r.lo_y = std::min(r.lo_y, at.stride * ty.j0 + at.reach_lo);
            r.hi_y = std::max(r.hi_y, at.stride * ty.j1 + at.reach_hi);
        }
    }
    return r;
}

std::vector<float> EdgeMapProbe::values_at(const std::vector<cv::Point>& pixels) {
    std::vector<float> values;
    values.reserve(pixels.size());
    if (!whole_map_.empty()) {
        for (const cv::Point& p : pixels) values.push_back(whole_map_.at<float>(p.y, p.x));
        return values;
    }
    if (pixels.empty()) return values;

    const EdgeGraphLayout& layout = *session_->layout;
    const EdgeGraphSplit& split = session_->split;
    const int w = image_.cols, h = image_.rows;
    const auto [lo_x, hi_x, lo_y, hi_y] = reach_of(pixels);
    if (crop_.empty() || !crop_holds(lo_x, hi_x, crop_.x, crop_.x + crop_.width, w) ||
        !crop_holds(lo_y, hi_y, crop_.y, crop_.y + crop_.height, h)) {
        const int align = layout.alignment_px;
        // Each crop as small as its request allows: the trunk's set-up for a new size costs
        // less than the pixels a shared size would add.
        const auto [x0, x1] = one_crop_ ? std::pair(0, w) : tight_axis(lo_x, hi_x, w, align);
        const auto [y0, y1] = one_crop_ ? std::pair(0, h) : tight_axis(lo_y, hi_y, h, align);
        crop_input_ = network_blob(image_(cv::Range(y0, y1), cv::Range(x0, x1)));
        trunk_maps_.clear();
        if (session_->trunk) trunk_maps_ = session_->trunk->run(crop_input_, session_->trunk_layers);
        crop_ = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    }

    // Each head runs on the part of its input that the values read depend on. Crops start on
    // every stride, so element j of a crop's tensor is element j + crop start / stride of the
    // photo's.
    std::vector<float> sums(pixels.size(), 0.0f);
    for (std::size_t k = 0; k < layout.sides.size(); ++k) {
        const EdgeSideMap& side = layout.sides[k];
        const EdgeHead& head = split.heads[k];
        const int side_stride = side.placement.stride;
        const int r = head.placement.stride;
        std::vector<Tap> taps_x, taps_y;
        int j_lo_x = INT_MAX, j_hi_x = INT_MIN, j_lo_y = INT_MAX, j_hi_y = INT_MIN;
        for (const cv::Point& p : pixels) {
            Tap tx = side_tap(side, p.x, w), ty = side_tap(side, p.y, h);
            tx.j0 -= crop_.x / side_stride, tx.j1 -= crop_.x / side_stride;
            ty.j0 -= crop_.y / side_stride, ty.j1 -= crop_.y / side_stride;
            j_lo_x = std::min(j_lo_x, tx.j0), j_hi_x = std::max(j_hi_x, tx.j1);
            j_lo_y = std::min(j_lo_y, ty.j0), j_hi_y = std::max(j_hi_y, ty.j1);
            taps_x.push_back(tx), taps_y.push_back(ty);
        }
        const cv::Mat& in = head.trunk_output < 0 ? crop_input_ : trunk_maps_.at(head.trunk_output);
        if (in.dims != 4 || in.size[0] != 1 || in.size[2] != head.input_placement.length(crop_.height) ||
            in.size[3] != head.input_placement.length(crop_.width)) {
            throw std::runtime_error("the edge network's trunk gives a tensor of another size than its graph");
        }
        // Cuts share their size, as crops do, so that the head's net is not set up again for each.
        const auto [cx0, cx1] = crop_axis(r * j_lo_x + head.placement.reach_lo, r * j_hi_x + head.placement.reach_hi,
                                          in.size[3], cut_len_[k], head.alignment);
        const auto [cy0, cy1] = crop_axis(r * j_lo_y + head.placement.reach_lo, r * j_hi_y + head.placement.reach_hi,
                                          in.size[2], cut_len_[k], head.alignment);
        const cv::Range part[] = {cv::Range::all(), cv::Range::all(), cv::Range(cy0, cy1), cv::Range(cx0, cx1)};
        cv::Mat m = session_->heads[k]->run(in(part).clone(), {session_->head_layers[k]}).at(0);
        if (m.type() != CV_32F || m.dims != 4 || m.size[0] != 1 || m.size[1] != 1 ||
            m.size[2] != head.placement.length(cy1 - cy0) || m.size[3] != head.placement.length(cx1 - cx0)) {
            throw std::runtime_error("the edge network's side map has not the size its graph gives");
        }
        m = m.reshape(1, m.size[2]);
        const int sx = cx0 / r, sy = cy0 / r;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const Tap &tx = taps_x[i], &ty = taps_y[i];
            if (std::min({ty.j0 - sy, tx.j0 - sx}) < 0 || ty.j1 - sy >= m.rows || tx.j1 - sx >= m.cols) {
                throw std::logic_error("an edge value read outside its crop");
            }
            const float* r0 = m.ptr<float>(ty.j0 - sy);
            const float* r1 = m.ptr<float>(ty.j1 - sy);
            const float row0 = r0[tx.j0 - sx] * tx.w0 + r0[tx.j1 - sx] * tx.w1;
            const float row1 = r1[tx.j0 - sx] * tx.w0 + r1[tx.j1 - sx] * tx.w1;
            sums[i] += layout.weights[k] * (row0 * ty.w0 + row1 * ty.w1);
        }
    }
    for (float sum : sums) values.push_back(1.0f / (1.0f + std::exp(-(sum + layout.bias))));
    return values;
}

}  // namespace tessavo::pipeline
