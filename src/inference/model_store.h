#pragma once

// The model files the program carries: whatever stood in models/ of the source tree when it was
// built, embedded into the program. An entry is empty when its file was not there.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tessavo::detector {

// Read-only bytes of one carried model file, valid for the life of the process.
struct ModelBytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const std::string> keep_alive;  // set only for a test replacement

    bool empty() const { return size == 0; }
};

enum class ModelEntry {
    YoloModel,        // the oriented-box detector, "card_detector.onnx"
    PidinetOnnx,      // the edge network's graph, "table5_pidinet_tiny.onnx"
    PidinetData,      // the edge network's external weights, "table5_pidinet_tiny.onnx.data"
    RefineEdgesOnnx,  // the corner refinement's smaller edge network, "refine_edges.onnx"
    RefineEdgesData,  // its external weights, "refine_edges.onnx.data"
};

// The carried bytes of `entry` (empty when the build found no such file).
ModelBytes model_bytes(ModelEntry entry);

// Test seam: replaces an entry's bytes (an empty text makes it empty); none restores the
// embedded file.
void set_model_bytes_for_testing(ModelEntry entry, std::optional<std::string> bytes);

}  // namespace tessavo::detector
