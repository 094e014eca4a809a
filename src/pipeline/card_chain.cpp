#include <exception>

#include "pipeline/document_steps.h"
#include "pipeline/image_processor.h"
#include "pipeline/learned_edge_search.h"

namespace tessavo::pipeline {

std::optional<Corners> detect_id_card_contour(const cv::Mat& image_bgr) {
    // Each stage falls through on any ordinary error, silently: the stages log their own trouble.
    try {
        if (auto corners = detector_corners(image_bgr, "idcard", "[融合] YOLO+PiDiNet 自适应精修成功")) {
            return corners;
        }
    } catch (const std::exception&) {
    }
    try {
        const std::optional<CornersD> found = _detect_card_by_learned_edges(image_bgr, CARD_RATIO);
        if (!found) return std::nullopt;
        Corners corners;
        for (int i = 0; i < 4; ++i) {
            corners[i] = cv::Point2f(static_cast<float>((*found)[i].x), static_cast<float>((*found)[i].y));
        }
        return corners;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tessavo::pipeline
