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

constexpr int kPadGrey = 114;

int round_int(double v) { return core::round_half_even_int(v); }

}  // namespace

Letterbox fit_letterbox(cv::Size image_size, int size) {
    if (image_size.width <= 0 || image_size.height <= 0 || size <= 0) {
        throw std::invalid_argument("cannot letterbox an empty image");
    }
    Letterbox box;
    box.size = size;
    box.gain = std::min(double(size) / image_size.height, double(size) / image_size.width);
    int w = std::max(1, round_int(image_size.width * box.gain));
    int h = std::max(1, round_int(image_size.height * box.gain));
    // The odd pixel of padding goes to the right and bottom.
    box.pad_x = round_int((size - w) / 2.0 - 0.1);
    box.pad_y = round_int((size - h) / 2.0 - 0.1);
    return box;
}

cv::Mat letterbox_blob(const cv::Mat& image_bgr, const Letterbox& box) {
    if (image_bgr.empty() || image_bgr.type() != CV_8UC3) {
        throw std::invalid_argument("the detector needs an 8-bit three-channel image");
    }
    int w = std::max(1, round_int(image_bgr.cols * box.gain));
    int h = std::max(1, round_int(image_bgr.rows * box.gain));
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
    cv::Mat out(blob.dims, blob.size.p, CV_32F);
    const int planes = blob.size[0] * blob.size[1];
    const int h = blob.size[2], w = blob.size[3];
    for (int k = 0; k < planes; ++k) {
        const cv::Mat src(h, w, CV_32F, const_cast<float*>(blob.ptr<float>()) + size_t(k) * h * w);
        cv::Mat dst(h, w, CV_32F, out.ptr<float>() + size_t(k) * h * w);
        cv::flip(src, dst, 1);
    }
    return out;
}

cv::Mat merge_mirrored_output(const cv::Mat& output, const cv::Mat& mirrored, int input_size) {
    const bool layout = output.type() == CV_32F && output.dims == 3 && output.size[0] == 1 &&
                        output.size[1] >= 6 && mirrored.type() == CV_32F && mirrored.dims == 3 &&
                        mirrored.size == output.size;
    const int rows = layout ? output.size[1] : 0;
    const int n = layout ? output.size[2] : 0;
    const int g = static_cast<int>(std::lround(std::sqrt(double(n))));
    if (!layout || g * g != n) {
        throw std::runtime_error("the two outputs are not of one layout over a square grid");
    }
    const cv::Mat a(rows, n, CV_32F, const_cast<float*>(output.ptr<float>()));
    const cv::Mat b(rows, n, CV_32F, const_cast<float*>(mirrored.ptr<float>()));
    cv::Mat merged(output.dims, output.size.p, CV_32F);
    cv::Mat m(rows, n, CV_32F, merged.ptr<float>());
    for (int i = 0; i < n; ++i) {
        const int j = (i / g) * g + (g - 1 - i % g);
        for (int r = 0; r < 4; ++r) {
            const float other = r == 0 ? float(input_size) - b.at<float>(0, j) : b.at<float>(r, j);
            m.at<float>(r, i) = 0.5f * (a.at<float>(r, i) + other);
        }
        for (int r = 4; r < rows - 1; ++r) m.at<float>(r, i) = a.at<float>(r, i);
        const double ta = 2.0 * a.at<float>(rows - 1, i), tb = -2.0 * b.at<float>(rows - 1, j);
        m.at<float>(rows - 1, i) = static_cast<float>(
            0.5 * std::atan2(std::sin(ta) + std::sin(tb), std::cos(ta) + std::cos(tb)));
    }
    return merged;
}

std::optional<Corners> best_box_corners(const cv::Mat& output, double conf_threshold,
                                        const Letterbox& box) {
    if (output.type() != CV_32F || output.dims != 3 || output.size[0] != 1 || output.size[1] < 6) {
        throw std::runtime_error("the detector's output is not [1, 4 + classes + 1, boxes] floats");
    }
    const int rows = output.size[1];
    const int n = output.size[2];
    const int classes = rows - 5;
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
    if (best < 0 || static_cast<double>(best_conf) < conf_threshold) return std::nullopt;

    const double cx = table.at<float>(0, best), cy = table.at<float>(1, best);
    const double w = table.at<float>(2, best), h = table.at<float>(3, best);
    const double angle = table.at<float>(rows - 1, best);
    const cv::Point2d v1(w / 2 * std::cos(angle), w / 2 * std::sin(angle));
    const cv::Point2d v2(-h / 2 * std::sin(angle), h / 2 * std::cos(angle));
    const cv::Point2d c(cx, cy);
    const cv::Point2d pad(box.pad_x, box.pad_y);
    Corners corners;
    const cv::Point2d input_pts[4] = {c + v1 + v2, c + v1 - v2, c - v1 - v2, c - v1 + v2};
    for (int k = 0; k < 4; ++k) {
        cv::Point2d p = (input_pts[k] - pad) / box.gain;
        corners[k] = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    return corners;
}

}  // namespace tessavo::detector
