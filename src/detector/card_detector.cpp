/*
 * Finds a card's four corners in a BGR image by running a YOLO network on the image and on its
 * mirror, then merging the two results. A call to detect_card answers from the override if one is
 * set; otherwise it takes the shared model, loaded on first need, and passes it to predict. The
 * carried model goes through a temporary file because the engine reads a path. A failed load or
 * detection ends as log entries and an empty result. The override and the model each have their
 * own mutex, and neither is held while the network runs.
 */
#include "detector/card_detector.h"

#include "detector/yolo_obb.h"
#include "inference/diag_log.h"
#include "inference/model_store.h"
#include "inference/onnx_engine.h"
#include "inference/temp_model_files.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tessavo::detector {

namespace {

// Input size of a model whose input is dynamic.
constexpr int kDefaultInputSize = 640;

// A loaded network with the side of its square input, which both the letterboxing and the mirror
// merge need.
struct YoloModel {
    explicit YoloModel(const std::string& path) : engine(path) {
        const std::vector<int>& shape = engine.input_shape();
        // The shape is N, C, H, W, and the engine records a dynamic dimension as 0. So [1, 3, 512,
        // 512] gives 512, while [1, 3, 0, 0] falls back to kDefaultInputSize.
        const bool fixed = shape.size() == 4 && shape[2] > 0 && shape[3] > 0;
        if (fixed && shape[2] != shape[3]) {
            throw ModelLoadError("the detector's input is not square: " + std::to_string(shape[3]) +
                                 "x" + std::to_string(shape[2]));
        }
        input_size = fixed ? shape[2] : kDefaultInputSize;
    }
    OnnxEngine engine;
    int input_size;
};

std::mutex g_override_mutex;
DetectCardFn g_override;

// Held for the whole of a load, so concurrent first calls load once and the others wait for it.
std::mutex g_model_mutex;
// Shared ownership lets a running detection finish on its model after another thread has reset or
// replaced this pointer.
std::shared_ptr<YoloModel> g_yolo_model;

std::string type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The returned buffer comes from malloc, so it is released with free; on failure it is null,
    // which free accepts, and the mangled name is used.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

struct ErrorText {
    std::string type;
    std::string what;
};

// The exception being handled, as the log names it.
ErrorText current_error() {
    try {
        // A bare rethrow needs an exception in flight: call this only from inside a catch block,
        // or the program terminates.
        throw;
    } catch (const std::exception& e) {
        return {type_name(e), e.what()};
    } catch (...) {
        return {"unknown exception", "unknown error"};
    }
}

// Where a failure arose, for the log: C++ keeps no stack of a caught exception.
std::string context_text(const std::string& function, const std::string& step,
                         const std::string& detail) {
    // Gives, for example, "  in detect_card: running the model (image 640x480, 3 channel(s), depth
    // 0)".
    return "  in " + function + ": " + step + (detail.empty() ? "" : " (" + detail + ")");
}

// The module logger's error records, shown as an unconfigured logger shows them.
void log_error_record(const std::string& text) { std::cerr << text << std::endl; }

std::string image_text(const cv::Mat& image) {
    return "image " + std::to_string(image.cols) + "x" + std::to_string(image.rows) + ", " +
           std::to_string(image.channels()) + " channel(s), depth " + std::to_string(image.depth());
}

long long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Returns null when the load fails. Nothing remembers the failure, so the next call tries again.
std::shared_ptr<YoloModel> _get_yolo_model(const std::string& card_type) {
    std::lock_guard<std::mutex> lock(g_model_mutex);
    if (g_yolo_model) return g_yolo_model;
    // Moved on before each stage, so that the handler below can name the stage that threw.
    const char* step = "reading the carried detector model";
    std::string path;
    try {
        ModelBytes bytes = model_bytes(ModelEntry::YoloModel);
        if (bytes.empty()) {
            throw ModelLoadError(
                "the program carries no detector model (models/card_detector.onnx "
                "was missing when it was built)");
        }
        step = "writing the temporary model file";
        path = _model_bytes_to_temp(bytes, ".onnx");
        _diag_log("[YOLO] 临时模型路径: " + path);
        _diag_log("[YOLO] 临时模型大小: " + std::to_string(file_size(path)) + " 字节");
        step = "loading the model";
        // Assigned only after the constructor has succeeded, so a graph that fails to load leaves
        // the pointer empty.
        g_yolo_model = std::make_shared<YoloModel>(path);
        _diag_log("[YOLO] 模型加载成功 (card_type=" + card_type + ")");
        return g_yolo_model;
    } catch (...) {
        ErrorText err = current_error();
        _diag_log("[YOLO] 模型加载失败(" + card_type + "): " + err.type + ": " + err.what);
        _diag_log("[YOLO] 完整堆栈:\n" + context_text("_get_yolo_model", step, path));
        log_error_record("[模型推理] 加载模型失败(" + card_type + "): " + err.what);
        // The next attempt writes a fresh copy; this one would only pile up.
        if (!path.empty()) _discard_temp_file(path);
    }
    return nullptr;
}

// `step` refers to the caller's variable, which still names the failed stage once the exception
// has left this function.
std::optional<Corners> predict(YoloModel& model, const cv::Mat& image_bgr, double conf_threshold,
                               const char*& step) {
    step = "letterboxing the image";
    Letterbox box = fit_letterbox(image_bgr.size(), model.input_size);
    cv::Mat blob = letterbox_blob(image_bgr, box);
    step = "running the model";
    cv::Mat output = model.engine.run(blob).at(0);
    // The box is the mean with the mirrored photo's: the two runs err apart, so it sits tighter.
    // Which box wins stays the first run's choice; averaged scores change it on a few photos.
    cv::Mat mirrored = model.engine.run(mirrored_blob(blob)).at(0);
    step = "reading the boxes";
    // The same `box` that placed the image maps the corners back to its pixels.
    return best_box_corners(merge_mirrored_output(output, mirrored, model.input_size),
                            conf_threshold, box);
}

}  // namespace

void set_detect_card_override(DetectCardFn fn) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = std::move(fn);
}

void _use_card_detector_file(const std::string& onnx_path) {
    // Loaded before the lock is taken: if this throws, the current model stays in use, and
    // detections are not held up meanwhile.
    auto model = std::make_shared<YoloModel>(onnx_path);
    std::lock_guard<std::mutex> lock(g_model_mutex);
    g_yolo_model = std::move(model);
}

void reset_card_detector_for_testing() {
    std::lock_guard<std::mutex> lock(g_model_mutex);
    g_yolo_model.reset();
}

std::optional<Corners> detect_card(const cv::Mat& image_bgr, double conf_threshold,
                                   const std::string& card_type) {
    DetectCardFn fn;
    {
        std::lock_guard<std::mutex> lock(g_override_mutex);
        // Copied so that the function runs without the lock and may itself call
        // set_detect_card_override without deadlock.
        fn = g_override;
    }
    if (fn) {
        try {
            return fn(image_bgr, conf_threshold, card_type);
        } catch (...) {
            return std::nullopt;
        }
    }

    std::shared_ptr<YoloModel> model = _get_yolo_model(card_type);
    if (!model) return std::nullopt;
    const char* step = "starting";
    try {
        return predict(*model, image_bgr, conf_threshold, step);
    } catch (...) {
        ErrorText err = current_error();
        _diag_log("[YOLO] 检测失败(" + card_type + "): " + err.type + ": " + err.what);
        _diag_log("[YOLO] 完整堆栈:\n" + context_text("detect_card", step, image_text(image_bgr)));
        log_error_record("[模型推理] YOLO检测失败(" + card_type + "): " + err.what);
    }
    return std::nullopt;
}

}  // namespace tessavo::detector
