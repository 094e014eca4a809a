/*
 * Prepares an image for an oriented-box network and turns the network's table back into corners.
 * fit_letterbox computes the scale and padding, letterbox_blob applies them, and best_box_corners
 * undoes them, so all three must work with the same Letterbox. In between, mirrored_blob makes the
 * input of a second run, and merge_mirrored_output folds that run's boxes into the first run's
 * table. Malformed inputs and tables throw; finding no box is an ordinary empty result.
 */
#include "detector/yolo_obb.h"

#include "core/rounding.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessavo::detector {

namespace {

// Painted before the division by 255, so the network sees the border as about 0.447 in each
// channel.
constexpr int kPadGrey = 114;

int round_int(double v) { return core::round_half_even_int(v); }

// [1, 4 + classes + 1, boxes] floats: centre, size, class scores and angle per box.
bool is_box_table(const cv::Mat& m) {
    // Six rows are the least possible: four for the geometry, one class score and the angle.
    return m.type() == CV_32F && m.dims == 3 && m.size[0] == 1 && m.size[1] >= 6;
}

}  // namespace

// For an image 1000 wide and 500 high in a 640 input, the gain is min(1.28, 0.64) = 0.64. The
// scaled image is 640x320, with pad_x 0 and pad_y 160.
Letterbox fit_letterbox(cv::Size image_size, int size) {
    if (image_size.width <= 0 || image_size.height <= 0 || size <= 0) {
        throw std::invalid_argument("cannot letterbox an empty image");
    }
    Letterbox box;
    box.size = size;
    box.gain = std::min(double(size) / image_size.height, double(size) / image_size.width);
    // At least one pixel is kept: a 2000x1 image has gain 0.32, and its height would otherwise
    // round to 0.
    int w = std::max(1, round_int(image_size.width * box.gain));
    int h = std::max(1, round_int(image_size.height * box.gain));
    // The odd pixel of padding goes to the right and bottom.
    box.pad_x = round_int((size - w) / 2.0 - 0.1);
    // Taking off 0.1 settles the halves: a scaled height of 321 in 640 gives 159.4, so 159 rows
    // above and 160 below. Even padding is unaffected, as 159.9 still rounds to 160.
    box.pad_y = round_int((size - h) / 2.0 - 0.1);
    return box;
}

cv::Mat letterbox_blob(const cv::Mat& image_bgr, const Letterbox& box) {
    if (image_bgr.empty() || image_bgr.type() != CV_8UC3) {
        throw std::invalid_argument("the detector needs an 8-bit three-channel image");
    }
    // Must repeat the size formula of fit_letterbox exactly; otherwise the border widths below no
    // longer add up to a canvas of box.size on each side.
    int w = std::max(1, round_int(image_bgr.cols * box.gain));
    int h = std::max(1, round_int(image_bgr.rows * box.gain));
    // Shares the caller's pixels. The resize allocates a new buffer because the size differs, so
    // the input image is not written to.
    cv::Mat scaled = image_bgr;
    if (w != image_bgr.cols || h != image_bgr.rows) {
        cv::resize(image_bgr, scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat canvas;
    cv::copyMakeBorder(scaled, canvas, box.pad_y, box.size - h - box.pad_y, box.pad_x,
                       box.size - w - box.pad_x, cv::BORDER_CONSTANT, cv::Scalar::all(kPadGrey));
    return cv::dnn::blobFromImage(canvas, 1.0 / 255, cv::Size(), cv::Scalar(), /*swapRB=*/true,
                                  /*crop=*/false);
}

cv::Mat mirrored_blob(const cv::Mat& blob) {
    if (blob.dims != 4 || blob.type() != CV_32F) {
        throw std::invalid_argument("not a blob of N x C x H x W floats");
    }
    // Every row of every plane reversed: one flip of the blob seen as (N * C * H) rows of W.
    const int rows = blob.size[0] * blob.size[1] * blob.size[2];
    cv::Mat out(blob.dims, blob.size.p, CV_32F);
    // A view of `out`: its size and type already fit, so the flip writes straight into the result.
    cv::Mat out_rows = out.reshape(1, rows);
    cv::flip(blob.reshape(1, rows), out_rows, 1);
    return out;
}

cv::Mat merge_mirrored_output(const cv::Mat& output, const cv::Mat& mirrored, int input_size) {
    const int n = is_box_table(output) ? output.size[2] : 0;
    // The rounded root is checked by squaring: 400 boxes give g = 20, while 401 also give 20 and
    // are refused.
    const int g = static_cast<int>(std::lround(std::sqrt(double(n))));
    if (n == 0 || g * g != n || !is_box_table(mirrored) || mirrored.size != output.size) {
        throw std::runtime_error("the two outputs are not of one layout over a square grid");
    }
    const int rows = output.size[1];
    const cv::Mat a = output.reshape(1, rows), b = mirrored.reshape(1, rows);
    cv::Mat merged = output.clone();  // the scores stay the first run's
    // Shares memory with `merged`, so the writes below change the returned table.
    cv::Mat m = merged.reshape(1, rows);
    for (int i = 0; i < n; ++i) {
        // The same grid row with the column reversed: for g = 20, box 43 is row 2, column 3, and
        // its partner is 40 + 16 = 56.
        const int j = (i / g) * g + (g - 1 - i % g);
        for (int r = 0; r < 4; ++r) {
            // Mirroring changes only x among these four rows. With a 640 input, x = 100 and a
            // mirrored x = 536 give (100 + 104) / 2 = 102.
            const float other = r == 0 ? float(input_size) - b.at<float>(0, j) : b.at<float>(r, j);
            m.at<float>(r, i) = 0.5f * (a.at<float>(r, i) + other);
        }
        // A box looks the same after half a turn, which doubling turns into a full turn. Angles of
        // 1.5 in both runs become 3 and -3, whose vectors add up to point at pi, so the result is
        // about 1.571; a plain mean of 1.5 and -1.5 would be 0.
        const double ta = 2.0 * a.at<float>(rows - 1, i), tb = -2.0 * b.at<float>(rows - 1, j);
        m.at<float>(rows - 1, i) = static_cast<float>(
            0.5 * std::atan2(std::sin(ta) + std::sin(tb), std::cos(ta) + std::cos(tb)));
    }
    return merged;
}

std::optional<Corners> best_box_corners(const cv::Mat& output, double conf_threshold,
                                        const Letterbox& box) {
    if (!is_box_table(output)) {
        throw std::runtime_error("the detector's output is not [1, 4 + classes + 1, boxes] floats");
    }
    const int rows = output.size[1];
    const int n = output.size[2];
    const int classes = rows - 5;
    // A two-dimensional view without a copy. The constructor wants a non-const pointer, but the
    // table is only read, and `output` must outlive it.
    cv::Mat table(rows, n, CV_32F, const_cast<float*>(output.ptr<float>()));

    int best = -1;
    float best_conf = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i) {
        float conf = -std::numeric_limits<float>::infinity();
        for (int c = 0; c < classes; ++c) conf = std::max(conf, table.at<float>(4 + c, i));
        if (conf > best_conf) {  // strict: the first box keeps a tie
            best_conf = conf;
            best = i;
        }
    }
    // `best` stays -1 when there are no boxes or every score is NaN, since neither comparison
    // above accepts a NaN.
    if (best < 0 || static_cast<double>(best_conf) < conf_threshold) return std::nullopt;

    const double cx = table.at<float>(0, best), cy = table.at<float>(1, best);
    const double w = table.at<float>(2, best), h = table.at<float>(3, best);
    const double angle = table.at<float>(rows - 1, best);
    // v1 runs from the centre to the middle of a side along the width, v2 at a right angle to it
    // along the height.
    const cv::Point2d v1(w / 2 * std::cos(angle), w / 2 * std::sin(angle));
    const cv::Point2d v2(-h / 2 * std::sin(angle), h / 2 * std::cos(angle));
    const cv::Point2d c(cx, cy);
    const cv::Point2d pad(box.pad_x, box.pad_y);
    Corners corners;
    // Consecutive entries are neighbouring corners. At angle 0, with y pointing down, they are
    // bottom-right, top-right, top-left and bottom-left.
    const cv::Point2d input_pts[4] = {c + v1 + v2, c + v1 - v2, c - v1 - v2, c - v1 + v2};
    for (int k = 0; k < 4; ++k) {
        // Padding comes off before the scale, the reverse of the letterboxing. With gain 0.64 and
        // pad_y 160, the input point (320, 320) becomes (500, 250).
        cv::Point2d p = (input_pts[k] - pad) / box.gain;
        corners[k] = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    return corners;
}

}  // namespace tessavo::detector
