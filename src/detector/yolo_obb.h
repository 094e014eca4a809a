#pragma once

// Pre- and post-processing of an oriented-box detector in the common YOLO ONNX export layout:
// input 1x3xSxS RGB 0..1 letterboxed; output [1, 4 + nc + 1, N] = centre x, y, width, height in
// input pixels, nc class scores, angle in radians.

#include <optional>

#include <opencv2/core.hpp>

#include "core/types.h"

namespace tessavo::detector {

using core::Corners;

// How an image was fitted into the S x S input: scaled by `gain`, then shifted by the padding.
struct Letterbox {
    int size = 0;
    double gain = 1;
    int pad_x = 0;
    int pad_y = 0;
};

// The input size and placement for an image of `image_size` in a square input of `size` pixels:
// scaled to fit, centred, the remainder split between both sides.
Letterbox fit_letterbox(cv::Size image_size, int size);

// The blob 1x3xSxS (RGB, 0..1) of the letterboxed 8-bit BGR image, padding grey 114.
cv::Mat letterbox_blob(const cv::Mat& image_bgr, const Letterbox& box);

// The blob of the same input mirrored left to right.
cv::Mat mirrored_blob(const cv::Mat& blob);

// The boxes of a grid detector's output averaged cell by cell with those of its output for the
// mirrored input (`mirrored`, of the same layout), mapped back first: the cell of column c is
// that of column G - 1 - c, x becomes `input_size` - x and the angle its negative. The scores stay
// those of `output`, so the cell that wins is the same. Angles are averaged as (cos 2a, sin 2a),
// so a box turned near 90 degrees does not average to 0. Throws std::runtime_error when the two
// are not of one layout over a square grid.
cv::Mat merge_mirrored_output(const cv::Mat& output, const cv::Mat& mirrored, int input_size);

// The four corners, in pixels of the original image, of the box with the highest best-class
// score (the first one on ties), or none when there is no box or that score is below
// `conf_threshold` (equal passes). Throws std::runtime_error when `output` is not in the layout.
std::optional<Corners> best_box_corners(const cv::Mat& output, double conf_threshold,
                                        const Letterbox& box);

}  // namespace tessavo::detector
