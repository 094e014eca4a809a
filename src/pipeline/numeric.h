#pragma once

// Numeric helpers shared by the pipeline's stages: the rounding of core/rounding.h, percentiles
// of 8-bit data, and number formatting for the debug log.

#include <array>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "core/rounding.h"

namespace tessavo::pipeline {

using core::round_half_even;
using core::round_half_even_int;

// How many times each 8-bit value occurs.
using Histogram256 = std::array<std::uint64_t, 256>;

// How often each value occurs in an 8-bit single-channel image.
Histogram256 histogram_u8(const cv::Mat& gray_u8);

// Percentile q (0..100) of the values of an 8-bit single-channel image, with linear
// interpolation between the order statistics; read off a histogram, no sort.
double percentile_u8(const cv::Mat& gray_u8, double q);

// The same percentile of the values counted in `hist`; NaN when it counts none.
double percentile_of_histogram(const Histogram256& hist, double q);

// Shortest text that reads back as `v`, with at least one digit after the point ("0.24",
// "275.0", "1e+16"), independent of the locale.
std::string format_float(double v);

// `v` with exactly `decimals` digits after the point (halves by the exact binary value, as
// printf does), independent of the locale.
std::string format_fixed(double v, int decimals);

// "True" or "False".
inline const char* format_bool(bool b) { return b ? "True" : "False"; }

}  // namespace tessavo::pipeline
