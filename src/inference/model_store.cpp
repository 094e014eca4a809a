/*
 * Hands out the bytes of the model files embedded in the program, or a replacement set for an
 * entry. model_bytes looks for a replacement first, under the mutex, and otherwise measures the
 * embedded file from its pair of begin and end symbols.
 */
#include "inference/model_store.h"

#include <array>
#include <mutex>

// Laid down by the build (cmake/ModelStore.cmake); begin == end for a file that was missing.
extern "C" {
// C linkage keeps these names unmangled, so they match the symbols in the embedded data. The
// arrays have no known length here; only their addresses give it.
extern const unsigned char tessavo_model_YOLO_MODEL_begin[];
extern const unsigned char tessavo_model_YOLO_MODEL_end[];
extern const unsigned char tessavo_model_PIDINET_ONNX_begin[];
extern const unsigned char tessavo_model_PIDINET_ONNX_end[];
extern const unsigned char tessavo_model_PIDINET_DATA_begin[];
extern const unsigned char tessavo_model_PIDINET_DATA_end[];
extern const unsigned char tessavo_model_REFINE_EDGES_ONNX_begin[];
extern const unsigned char tessavo_model_REFINE_EDGES_ONNX_end[];
extern const unsigned char tessavo_model_REFINE_EDGES_DATA_begin[];
extern const unsigned char tessavo_model_REFINE_EDGES_DATA_end[];
}

namespace tessavo::detector {

namespace {

std::mutex g_replacement_mutex;
// One slot per ModelEntry, indexed by its enum value, so a new entry needs a larger array. Null
// means the embedded file is used.
std::array<std::shared_ptr<const std::string>, 5> g_replacements;

ModelBytes embedded(const unsigned char* begin, const unsigned char* end) {
    ModelBytes bytes;
    bytes.data = begin;
    // Equal pointers give size 0, which is how a missing file shows up as empty.
    bytes.size = static_cast<std::size_t>(end - begin);
    return bytes;
}

}  // namespace

ModelBytes model_bytes(ModelEntry entry) {
    {
        std::lock_guard<std::mutex> lock(g_replacement_mutex);
        // Tests the pointer and not the text, so an empty replacement still hides the embedded
        // file.
        if (auto& r = g_replacements[static_cast<std::size_t>(entry)]) {
            ModelBytes bytes;
            bytes.data = reinterpret_cast<const unsigned char*>(r->data());
            bytes.size = r->size();
            // Keeps the text alive for a caller that still holds these bytes when the replacement
            // is changed or removed.
            bytes.keep_alive = r;
            return bytes;
        }
    }
    switch (entry) {
        case ModelEntry::YoloModel:
            return embedded(tessavo_model_YOLO_MODEL_begin, tessavo_model_YOLO_MODEL_end);
        case ModelEntry::PidinetOnnx:
            return embedded(tessavo_model_PIDINET_ONNX_begin, tessavo_model_PIDINET_ONNX_end);
        case ModelEntry::PidinetData:
            return embedded(tessavo_model_PIDINET_DATA_begin, tessavo_model_PIDINET_DATA_end);
        case ModelEntry::RefineEdgesOnnx:
            return embedded(tessavo_model_REFINE_EDGES_ONNX_begin, tessavo_model_REFINE_EDGES_ONNX_end);
        case ModelEntry::RefineEdgesData:
            return embedded(tessavo_model_REFINE_EDGES_DATA_begin, tessavo_model_REFINE_EDGES_DATA_end);
    }
    return {};
}

void set_model_bytes_for_testing(ModelEntry entry, std::optional<std::string> bytes) {
    std::lock_guard<std::mutex> lock(g_replacement_mutex);
    // Swaps the pointer and leaves the old text untouched, so bytes already handed out stay valid.
    g_replacements[static_cast<std::size_t>(entry)] =
        bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
}

}  // namespace tessavo::detector
