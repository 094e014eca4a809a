/*
 * Builds an edge-map function that draws known outlines instead of running a network, as 1.0 on a
 * zero background.
 */
#include "support/fakes.h"

#include <opencv2/imgproc.hpp>

namespace tessavo::testing {

pipeline::EdgeMapFn outline_edges(cv::Size photo_size, std::vector<pipeline::Corners> outlines, int thickness_px) {
    return [photo_size, outlines = std::move(outlines), thickness_px](const cv::Mat& image) {
        // Outlines are in photo pixels, but the image may be a resized copy: for a 4000-wide photo
        // and a 1000-wide image, x = 400 lands on 100.
        const double fx = static_cast<double>(image.cols) / photo_size.width;
        const double fy = static_cast<double>(image.rows) / photo_size.height;
        cv::Mat map = cv::Mat::zeros(image.size(), CV_32FC1);
        for (const auto& quad : outlines) {
            std::vector<cv::Point> poly;
            for (const auto& p : quad) poly.emplace_back(cvRound(p.x * fx), cvRound(p.y * fy));
            cv::polylines(map, poly, true, cv::Scalar(1.0), thickness_px);
        }
        return std::optional<cv::Mat>(map);
    };
}

}  // namespace tessavo::testing
