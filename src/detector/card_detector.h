#pragma once

#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/types.h"

namespace tessavo::detector {

using core::Corners;

// The four corners of the most confident oriented box in pixels of `image_bgr`, in the box's own
// cyclic order, not clipped to the image, or none (no model, no box, best confidence below the
// threshold; equal passes). Loads the carried model once, on the first calling thread; a failed
// load is tried again on the next call. Never throws: failures go to the diagnostic log.
std::optional<Corners> detect_card(const cv::Mat& image_bgr, double conf_threshold = 0.3,
                                   const std::string& card_type = "idcard");

// Test seam: when set, detect_card answers with this function instead of the model.
using DetectCardFn =
    std::function<std::optional<Corners>(const cv::Mat&, double, const std::string&)>;
void set_detect_card_override(DetectCardFn fn);

// Evaluation seam: detect_card runs the graph at `onnx_path` from now on instead of the carried
// model, as it runs that one. Throws ModelLoadError when the graph cannot be loaded.
void _use_card_detector_file(const std::string& onnx_path);

// Test seam: forgets the loaded model, so the next detect_card loads the carried one again.
void reset_card_detector_for_testing();

}  // namespace tessavo::detector
