#pragma once

// The steps of enhance_image, visible to its tests.

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

// Brightness and contrast of an image and the enhancement strengths chosen from them.
struct ImageAnalysis {
    double mean;        // mean grey level
    double std;         // population standard deviation of the grey levels
    double gamma;       // exponent of the tone curve
    double clip_limit;  // base CLAHE clip limit
    double p_low;       // percentiles of the lightness stretch
    double p_high;
};

ImageAnalysis _analyze_image(const cv::Mat& image_bgr);

// The gain that moves the white point `w` towards `target`: never above 1.45, `w` taken as at
// least 30.
double _white_point_factor(double w, double target = 252.0);

// Lightness scaled so that its `perc`-th percentile moves towards `target`.
cv::Mat _white_point_normalize(const cv::Mat& image_bgr, double target = 252.0,
                               double perc = 97.0);

// Lightness stretched linearly so that its `p_low`-th and `p_high`-th percentiles span 0 to 255,
// only when they lie more than 1 apart; the result is converted back to BGR either way.
cv::Mat _stretch_lightness(const cv::Mat& image_bgr, double p_low, double p_high);

// The 256-entry tone table 255 * (i / 255)^gamma, truncated (CV_8UC1, 1 x 256).
cv::Mat _tone_table(double gamma);

// The image mildly sharpened: 0.4 x (3x3 sharpening) + 0.6 x image, then `brighten` (0..255)
// added, saturating.
cv::Mat _subtle_sharpen(const cv::Mat& image_bgr, int brighten = 0);

// enhance_image with `brighten` added to every value in its last step, saturating: the same as
// brightening its result, without another pass over the image.
cv::Mat _enhance_brightened(const cv::Mat& image_bgr, int brighten);

}  // namespace tessavo::pipeline
