#include "pipeline/enhance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "pipeline/image_processor.h"
#include "pipeline/numeric.h"

namespace tessavo::pipeline {

namespace {

constexpr double kMinWhitePoint = 30.0;
constexpr double kMaxWhiteGain = 1.45;
constexpr double kWhiteTarget = 252.0;
constexpr double kWhitePercentile = 97.0;
constexpr double kClaheClipFactor = 0.7;
constexpr int kClaheTiles = 16;
constexpr double kSharpenedWeight = 0.4;
constexpr double kInputWeight = 0.6;

// The percentile of an 8-bit plane as the 32-bit float that a float percentile of its values is.
float percentile_f32(const cv::Mat& plane, double q) {
    return static_cast<float>(percentile_u8(plane, q));
}

// Every lightness value is one of 256, so a per-pixel float formula followed by clipping and
// truncation is exactly a table lookup.
template <typename F>
std::array<std::uint8_t, 256> lightness_table(F formula) {
    std::array<std::uint8_t, 256> table {};
    for (int i = 0; i < 256; ++i) {
        float v = formula(static_cast<float>(i));
        v = std::min(std::max(v, 0.0f), 255.0f);
        table[i] = static_cast<std::uint8_t>(v);
    }
    return table;
}

// An image in Lab with its lightness plane beside it. The buffers are reused from step to step,
// sparing the page faults of fresh multi-megabyte buffers at every conversion.
struct LabImage {
    cv::Mat lab;
    cv::Mat l;

    void load(const cv::Mat& bgr) {
        cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
        cv::extractChannel(lab, l, 0);
    }
    void map_lightness(const std::array<std::uint8_t, 256>& table) {
        for (int r = 0; r < lab.rows; ++r) {
            std::uint8_t* p = lab.ptr<std::uint8_t>(r);
            for (int c = 0; c < lab.cols; ++c) p[3 * c] = table[p[3 * c]];
        }
    }
    void store(cv::Mat& bgr) const { cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR); }
};

// `step` applied to the image in Lab, converted back to BGR.
template <typename Step>
cv::Mat through_lab(const cv::Mat& image_bgr, Step step) {
    LabImage img;
    img.load(image_bgr);
    step(img);
    cv::Mat out;
    img.store(out);
    return out;
}

void white_point_step(LabImage& img, double target, double perc) {
    const double w = percentile_f32(img.l, perc);
    const float factor = static_cast<float>(_white_point_factor(w, target));
    img.map_lightness(lightness_table([factor](float v) { return v * factor; }));
}

void stretch_step(LabImage& img, double p_low, double p_high) {
    const float low = percentile_f32(img.l, p_low);
    const float high = percentile_f32(img.l, p_high);
    const float range = high - low;
    if (!(range > 1)) return;
    img.map_lightness(lightness_table([low, range](float v) { return (v - low) * 255.0f / range; }));
}

}  // namespace

ImageAnalysis _analyze_image(const cv::Mat& image_bgr) {
    cv::Mat gray;
    cv::cvtColor(image_bgr, gray, cv::COLOR_BGR2GRAY);
    std::array<std::uint64_t, 256> hist {};
    for (int r = 0; r < gray.rows; ++r) {
        const std::uint8_t* row = gray.ptr<std::uint8_t>(r);
        for (int c = 0; c < gray.cols; ++c) ++hist[row[c]];
    }
    // Exact integer sums, so that a mean or deviation of exactly 90 or 35 is exactly that and
    // meets the strict thresholds as intended.
    unsigned __int128 n = 0, sum = 0, sum_sq = 0;
    for (int v = 0; v < 256; ++v) {
        n += hist[v];
        sum += static_cast<unsigned __int128>(hist[v]) * v;
        sum_sq += static_cast<unsigned __int128>(hist[v]) * v * v;
    }
    ImageAnalysis a {};
    a.mean = static_cast<double>(sum) / static_cast<double>(n);
    const unsigned __int128 spread = n * sum_sq - sum * sum;  // n^2 times the variance
    a.std = std::sqrt(static_cast<double>(spread) /
                      (static_cast<double>(n) * static_cast<double>(n)));

    if (a.mean < 90) {
        a.gamma = 0.58;
    } else if (a.mean < 120) {
        a.gamma = 0.66;
    } else if (a.mean < 150) {
        a.gamma = 0.72;
    } else {
        a.gamma = 0.78;
    }
    if (a.std < 35) {
        a.clip_limit = 1.5;
        a.p_low = 3.0;
        a.p_high = 97.0;
    } else if (a.std < 55) {
        a.clip_limit = 1.0;
        a.p_low = 4.0;
        a.p_high = 96.0;
    } else {
        a.clip_limit = 0.5;
        a.p_low = 5.0;
        a.p_high = 95.0;
    }
    return a;
}

double _white_point_factor(double w, double target) {
    w = std::max(w, kMinWhitePoint);
    return std::min(target / w, kMaxWhiteGain);
}

cv::Mat _white_point_normalize(const cv::Mat& image_bgr, double target, double perc) {
    return through_lab(image_bgr, [&](LabImage& img) { white_point_step(img, target, perc); });
}

cv::Mat _stretch_lightness(const cv::Mat& image_bgr, double p_low, double p_high) {
    return through_lab(image_bgr, [&](LabImage& img) { stretch_step(img, p_low, p_high); });
}

cv::Mat _tone_table(double gamma) {
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) {
        lut.at<std::uint8_t>(i) = static_cast<std::uint8_t>(255.0 * std::pow(i / 255.0, gamma));
    }
    return lut;
}

cv::Mat _subtle_sharpen(const cv::Mat& image_bgr) {
    const cv::Mat kernel =
        (cv::Mat_<float>(3, 3) << 0, -0.25f, 0, -0.25f, 2.0f, -0.25f, 0, -0.25f, 0);
    cv::Mat sharpened, out;
    // A view is filtered as an image of its own, its border mirrored inside it.
    cv::filter2D(image_bgr, sharpened, -1, kernel, cv::Point(-1, -1), 0,
                 cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    cv::addWeighted(sharpened, kSharpenedWeight, image_bgr, kInputWeight, 0, out);
    return out;
}

cv::Mat enhance_image(const cv::Mat& image_bgr) {
    const ImageAnalysis analysis = _analyze_image(image_bgr);
    LabImage img;
    cv::Mat result;

    img.load(image_bgr);
    white_point_step(img, kWhiteTarget, kWhitePercentile);
    img.store(result);

    img.load(result);
    stretch_step(img, analysis.p_low, analysis.p_high);
    img.store(result);

    // Local contrast on the lightness of a fresh conversion: the round trip is part of the result.
    img.load(result);
    cv::Ptr<cv::CLAHE> clahe =
        cv::createCLAHE(analysis.clip_limit * kClaheClipFactor, cv::Size(kClaheTiles, kClaheTiles));
    cv::Mat l_eq;
    clahe->apply(img.l, l_eq);
    cv::insertChannel(l_eq, img.lab, 0);
    img.store(result);

    cv::LUT(result, _tone_table(analysis.gamma), result);
    return _subtle_sharpen(result);
}

}  // namespace tessavo::pipeline
