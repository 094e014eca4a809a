#pragma once

// Canny's edges of a photo read at a few pixels without running Canny on the whole photo.

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace tessavo::pipeline {

// The edges that cv::Canny(grey of the photo, low, high, 3) gives on the whole photo, at chosen
// pixels. Each request is answered from small crops around its pixels: inside a crop, less the
// two pixels next to a cut, whether a pixel is a local maximum above either threshold is what the
// whole photo gives; a pixel is then an edge when its chain of such maxima there holds one above
// the high threshold, and none when the chain ends inside. A chain that leaves the crop with no
// strong pixel is followed in a larger crop, and at last on the whole photo.
class CannyProbe {
public:
    CannyProbe(const cv::Mat& image_bgr, double low, double high);

    // Whether each of `pixels` (each inside the photo) is an edge pixel, in their order.
    std::vector<bool> edges_at(const std::vector<cv::Point>& pixels) const;

private:
    // The answers from the crop that holds `pixels` `margin_px` from its cuts, or none when a
    // chain reaches a cut.
    std::optional<std::vector<bool>> edges_in_crop(const std::vector<cv::Point>& pixels,
                                                   int margin_px) const;

    cv::Mat image_;
    double low_, high_;
    mutable cv::Mat whole_;  // the whole photo's edges, once a crop did not settle a request
};

}  // namespace tessavo::pipeline
