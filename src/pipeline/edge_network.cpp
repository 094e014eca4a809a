#include "pipeline/edge_network.h"

#include <mutex>

namespace tessavo::pipeline {

namespace {
std::mutex g_override_mutex;
EdgeMapFn g_override;

EdgeMapFn current_override() {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    return g_override;
}
}  // namespace

void set_edge_network_override(EdgeMapFn fn) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = std::move(fn);
}

bool _ensure_pidinet() {
    if (current_override()) return true;
    // The network itself is not wired in yet.
    return false;
}

std::optional<cv::Mat> _pidinet_edge_detect(const cv::Mat& image_bgr) {
    if (EdgeMapFn fn = current_override()) return fn(image_bgr);
    return std::nullopt;
}

}  // namespace tessavo::pipeline
