#pragma once

// The learned edge network (PiDiNet): opened from the carried copy, the "models" folder beside
// the program or a download, then kept for the life of the process.

#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

// True when a session is open (opening it if needed), false when every source failed.
bool _ensure_pidinet();

// The edge map of `image_bgr` (CV_32FC1, same H x W, 0..1), or none when no session can be had.
// Inference errors reach the caller.
std::optional<cv::Mat> _pidinet_edge_detect(const cv::Mat& image_bgr);

// Test seam: when set, _ensure_pidinet answers true and _pidinet_edge_detect answers with this
// function (which may return none or throw) instead of the network.
using EdgeMapFn = std::function<std::optional<cv::Mat>(const cv::Mat&)>;
void set_edge_network_override(EdgeMapFn fn);

}  // namespace tessavo::pipeline
