#pragma once

// The working image that the searches give the learned edge network, and the black-and-white edge
// mask that they start from.

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

// Edge strengths (CV_32FC1, 0..1) x 255 in 32-bit floats, saturated to 0..255 and truncated to
// 8 bits. Values outside 0..1 are saturated rather than wrapped; NaN becomes 0.
cv::Mat edge_map_to_u8(const cv::Mat& edge_map);

// edge_map_to_u8 thresholded by Otsu's method: 255 on edges, 0 elsewhere.
cv::Mat otsu_edge_binary(const cv::Mat& edge_map);

// The photo reduced to `max_side_px` on its longer side when it is larger (fractions of the new
// size dropped: a longer side of 1077 works at 639 for 640), and the factor applied (1.0 when the
// photo is not reduced; the image then shares the photo's pixels).
struct WorkingImage {
    cv::Mat image;
    double scale = 1.0;
};
WorkingImage reduce_to_side(const cv::Mat& image_bgr, int max_side_px);

// Zeroes the outer `frame_px` rows and columns of `binary`, in place: the network answers along
// the image border too.
void clear_frame(cv::Mat& binary, int frame_px);

// `binary` (0/255) closed with a horizontal bar and then a vertical bar, each 3 x `close_k` long.
cv::Mat close_with_bars(const cv::Mat& binary, int close_k);

// The gaps of `closed` (0/255) that the edges fence in around its centre pixel, reached by a
// 4-connected flood fill from there: 255 in them, 0 elsewhere.
cv::Mat centre_region(const cv::Mat& closed);

}  // namespace tessavo::pipeline
