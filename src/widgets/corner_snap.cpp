#include "widgets/corner_snap.h"

namespace tessavo::widgets {

std::optional<SnapCorners> snap_corners_to_edges(const cv::Mat&, const SnapCorners&, int) {
    return std::nullopt;
}
std::optional<SnapCorners> snap_corners_for_dragged(const cv::Mat&, const SnapCorners&, int, int) {
    return std::nullopt;
}
std::optional<SnapLine> _snap_edge_along(const cv::Mat&, int, int, const SnapPoint&,
                                         const SnapPoint&, int) {
    return std::nullopt;
}
SnapLine _line_from_points(const SnapPoint& p1, const SnapPoint& p2) {
    return {p2.y - p1.y, p1.x - p2.x, p2.x * p1.y - p1.x * p2.y};
}
std::optional<SnapPoint> _line_intersect(const SnapLine&, const SnapLine&) { return std::nullopt; }

}  // namespace tessavo::widgets
