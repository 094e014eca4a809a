#include "detector/card_detector.h"

#include <mutex>

namespace tessavo::detector {

namespace {
std::mutex g_override_mutex;
DetectCardFn g_override;
}  // namespace

void set_detect_card_override(DetectCardFn fn) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = std::move(fn);
}

std::optional<Corners> detect_card(const cv::Mat& image_bgr, double conf_threshold,
                                   const std::string& card_type) {
    DetectCardFn fn;
    {
        std::lock_guard<std::mutex> lock(g_override_mutex);
        fn = g_override;
    }
    if (fn) {
        try {
            return fn(image_bgr, conf_threshold, card_type);
        } catch (...) {
            return std::nullopt;
        }
    }
    // The model-backed detector is not wired in yet.
    return std::nullopt;
}

}  // namespace tessavo::detector
