#pragma once

// The one inference engine both models run on: an ONNX graph on OpenCV's dnn module.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace tessavo::detector {

// A model that cannot be read or is not in the layout its reader expects.
struct ModelLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The graph at `onnx_path` as one self-contained ONNX file: every tensor kept in an external data
// file (named relative to the graph's folder) is read in and stored inline. OpenCV 4.6 cannot be
// given an external-data graph at all (it dies of SIGFPE). Throws ModelLoadError when the graph
// does not parse, a data file is missing, lies outside the graph's folder or is too short.
std::string inline_external_data(const std::string& onnx_path);

class OnnxEngine {
public:
    // Loads the graph at `onnx_path` (external data inlined). Throws ModelLoadError, or
    // cv::Exception when OpenCV refuses the graph.
    explicit OnnxEngine(const std::string& onnx_path);

    // The same for the self-contained graph `model_bytes`, named `source` in errors.
    OnnxEngine(const std::string& model_bytes, const std::string& source);

    // Name of the graph's first input (initialisers listed as inputs do not count).
    const std::string& input_name() const { return input_name_; }

    // Declared dimensions of the first input; 0 for a dynamic dimension.
    const std::vector<int>& input_shape() const { return input_shape_; }

    // The name under which the net knows the layer that makes the graph's tensor `tensor` (made
    // by the node `node`), or none when the net has no such layer.
    std::optional<std::string> layer_making(const std::string& tensor, const std::string& node) const;

    // One forward pass with `blob` as the first input; the outputs in the graph's order, owned by
    // the caller. Serialised on this engine: cv::dnn::Net is not thread-safe.
    std::vector<cv::Mat> run(const cv::Mat& blob);

    // The same, giving the outputs of the named layers instead of the graph's; the layers past
    // them are not run.
    std::vector<cv::Mat> run(const cv::Mat& blob, const std::vector<std::string>& layer_names);

private:
    std::mutex mutex_;
    cv::dnn::Net net_;
    std::string input_name_;
    std::vector<int> input_shape_;
    std::vector<std::string> output_names_;
};

}  // namespace tessavo::detector
