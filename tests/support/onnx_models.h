#pragma once

// Small ONNX models built in memory for tests and benchmarks, in the two layouts the program
// runs: an edge network (BGR blob in, one edge map out at the input's size, weights in an
// external data file) and an oriented-box detector (YOLO export layout). Both run on OpenCV 4.6
// dnn once their external data is inlined (the engine does that).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessavo::testing {

// An ONNX graph and the bytes of its external data file (empty when every tensor is inline).
struct OnnxModelFiles {
    std::string graph;
    std::string data;
};

// edge = sigmoid(weight_b * B + weight_g * G + weight_r * R + bias) per pixel, where B, G, R are
// the blob's channels in 0..1. Input "input" 1x3xHxW (H, W dynamic), output "edges" 1x1xHxW.
struct EdgeModelSpec {
    float weight_b = 3.0f;
    float weight_g = -2.0f;
    float weight_r = 1.5f;
    float bias = -0.5f;
    // Name under which the graph refers to its data file, relative to the graph's folder.
    std::string data_location = "table5_pidinet_tiny.onnx.data";
    // False: every weight inline, `data` stays empty.
    bool external_data = true;
};
OnnxModelFiles build_edge_model(const EdgeModelSpec& params = {});

// The edge map the model of `params` gives for an 8-bit BGR image (CV_32FC1, same size).
cv::Mat expected_edge_map(const cv::Mat& image_bgr, const EdgeModelSpec& params = {});

// Writes `files` into `dir` as `graph_name` and `graph_name` + ".data" (the latter only when there
// is data); returns the graph's path. Throws std::runtime_error when a file cannot be written.
std::string write_model_files(const std::string& dir, const std::string& graph_name,
                              const OnnxModelFiles& files);

// One box of the detector's output: centre x, y, width, height in input pixels, a score per
// class (already sigmoid) and the angle in radians.
struct DetectorBox {
    float cx = 320, cy = 320, w = 200, h = 120;
    std::vector<float> scores{0.9f, 0.1f};
    float angle = 0;
    // Added to the first class score: gain . (mean R, mean G, mean B) of the model input, so a
    // test can see what the detector fed in (channel order, 0..1 scale, letterbox padding).
    std::array<float, 3> score_gain_rgb_mean{0, 0, 0};
};

// A detector whose output [1, 4 + nc + 1, N] holds `boxes` (N = boxes.size(), nc = the number of
// scores, the same for every box). Input "images" 1x3xSxS, or 1x3xHxW with dynamic sizes when
// `input_size` is 0. Single file, no external data.
struct DetectorModelSpec {
    int input_size = 640;
    std::vector<DetectorBox> boxes{DetectorBox{}};
};
std::string build_detector_model(const DetectorModelSpec& params);

// The folder holding the real edge network pair ("table5_pidinet_tiny.onnx" and its ".data"),
// which is never part of the repository: $TESSAVO_SHARED_DIR/models/pidinet (ctest sets it),
// else the shared folder beside the source tree. None when the files are not there.
std::optional<std::string> shared_pidinet_dir();

}  // namespace tessavo::testing
