#pragma once

// The learned edge network (PiDiNet): opened from the carried copy, the "models" folder beside
// the program or a download, then kept for the life of the process. The corner refinement's
// probe reads a smaller network of its own ("refine_edges.onnx", carried only), which keeps its
// crops small; without it the probe reads the main one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/http_client.h"

namespace tessavo::pipeline {

// Download addresses of "table5_pidinet_tiny.onnx" and its ".data" file (build settings
// TESSAVO_PIDINET_ONNX_URL / TESSAVO_PIDINET_DATA_URL; empty: no download is possible).
extern const char* const _PIDINET_ONNX_URL;
extern const char* const _PIDINET_DATA_URL;

// True when a session is open (opening it if needed), false when every source failed; each
// failed source prints one "[PiDiNet] ..." line to standard output. Never throws. Safe from any
// thread: the first caller opens, the others wait for it.
bool _ensure_pidinet();

// The edge map of `image_bgr` (CV_32FC1, same H x W, 0..1), or none when no session can be had.
// Inference errors reach the caller.
std::optional<cv::Mat> _pidinet_edge_detect(const cv::Mat& image_bgr);

// Values of the edge map of one photo at chosen pixels, from the refinement's network (the main
// one when that cannot be opened; a failure prints one "[PiDiNet] ..." line, once). Where the
// network's graph allows it, each request runs the network's shared trunk only on a crop of the
// photo around its pixels, placed on the graph's alignment and grown by every reach of the values
// read, and each side map's own steps only on the part of the trunk those values depend on, so
// each value equals that network's whole map there up to float rounding; otherwise the whole map
// is computed once, on opening.
class EdgeMapProbe {
public:
    // None when no session can be had. `request_span_px`: the largest extent along either axis of
    // the pixels of one request, so that each side map's cuts share one size (the network sets its
    // layers up again for every new size). `expected_requests`: how many requests are likely; a
    // small photo whose crops would together outgrow it is taken as one crop. Inference errors
    // reach the caller.
    static std::optional<EdgeMapProbe> open(const cv::Mat& image_bgr, int request_span_px,
                                            int expected_requests = 1);

    // The map's values at `pixels`, each inside the photo; a request that the last crop holds
    // reuses it. Inference errors reach the caller. Not for use from several threads at once.
    std::vector<float> values_at(const std::vector<cv::Point>& pixels);

    struct Session;

private:
    EdgeMapProbe(const cv::Mat& image_bgr, std::shared_ptr<const Session> session, cv::Mat whole_map,
                 int request_span_px, int expected_requests);

    // The photo pixels [lo, hi] per axis that the values at `pixels` depend on through each side
    // map's bilinear neighbours; they may reach beyond the photo.
    struct Reach {
        int lo_x, hi_x, lo_y, hi_y;
    };
    Reach reach_of(const std::vector<cv::Point>& pixels) const;

    cv::Mat image_;
    std::shared_ptr<const Session> session_;
    cv::Mat whole_map_;  // set when values come from the whole map
    bool one_crop_ = false;  // the whole photo is the one crop
    std::vector<int> cut_len_;        // per head: the length of its input's cuts along either axis
    cv::Rect crop_;                   // the last crop, in photo pixels
    cv::Mat crop_input_;              // the network's input for it
    std::vector<cv::Mat> trunk_maps_; // the trunk's outputs on it
};

// Writes the carried copy into ".qrn_cache/pidinet" of the temporary folder (a file already
// there with the same bytes is kept as it is) and opens it. False, after printing the reason,
// when any of that fails. Never throws.
bool _load_pidinet_from_embedded();

// Opens the session on the graph at `onnx_path`, whose weights file lies beside it; returns true.
// Throws on failure.
bool _open_pidinet(const std::string& onnx_path);

// Opens the refinement's network on the graph at `onnx_path` instead of the carried one. Throws on
// failure.
void _open_refine_edges(const std::string& onnx_path);

// The absolute folder of the running program.
std::string _get_app_dir();

// Where the edge model is sought beyond the carried copy, and how it is downloaded.
struct PidinetSources {
    std::string model_dir;  // "models" beside the program
    std::string onnx_url;
    std::string data_url;
    // Fetches `url` into `path`; throws on failure. The program's own is
    // platform::http_download_to_file.
    std::function<void(const std::string& url, const std::string& path,
                       const platform::HttpOptions& options)>
        download;
};

// The program's own sources.
PidinetSources default_pidinet_sources();

// Test seam: replaces the sources (none restores the program's own) and closes the open sessions.
void set_pidinet_sources_for_testing(std::optional<PidinetSources> sources);

// Test seam: when set, _ensure_pidinet answers true and _pidinet_edge_detect answers with this
// function (which may return none or throw) instead of the network.
using EdgeMapFn = std::function<std::optional<cv::Mat>(const cv::Mat&)>;
void set_edge_network_override(EdgeMapFn fn);

}  // namespace tessavo::pipeline
