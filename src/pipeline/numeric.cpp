/*
 * Computes histogram-based percentiles and turns doubles into text. Both percentile entry points
 * end in the same cumulative walk over 256 counts, so a caller that already holds a histogram can
 * skip the pass over the image. The formatters build on std::to_chars, which ignores the locale.
 */
#include "pipeline/numeric.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

Histogram256 histogram_u8(const cv::Mat& gray_u8) {
    CV_Assert(gray_u8.type() == CV_8UC1);
    Histogram256 hist {};
    // Going through a row pointer each time keeps this correct for views whose rows are not
    // contiguous in memory.
    for (int r = 0; r < gray_u8.rows; ++r) {
        const std::uint8_t* row = gray_u8.ptr<std::uint8_t>(r);
        for (int c = 0; c < gray_u8.cols; ++c) ++hist[row[c]];
    }
    return hist;
}

double percentile_u8(const cv::Mat& gray_u8, double q) { return percentile_of_histogram(histogram_u8(gray_u8), q); }

double percentile_of_histogram(const Histogram256& hist, double q) {
    std::uint64_t n = 0;
    for (std::uint64_t count : hist) n += count;
    if (n == 0) return std::nan("");
    // The value at fractional rank (n - 1) * q / 100, interpolated between its neighbours.
    double rank = static_cast<double>(n - 1) * (q / 100.0);
    // q must lie in 0..100, or the rank leaves the counted values. For 10, 20, 30, 40 and q = 25
    // the rank is 0.75, lo is 0 and hi is 1, giving 10 + 10 * 0.75 = 17.5. At the last rank hi
    // stays on lo.
    std::uint64_t lo = static_cast<std::uint64_t>(std::floor(rank));
    std::uint64_t hi = lo + 1 < n ? lo + 1 : lo;
    double frac = rank - static_cast<double>(lo);
    auto value_at = [&](std::uint64_t k) {
        std::uint64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += hist[v];
            if (k < seen) return static_cast<double>(v);
        }
        return 255.0;
    };
    double a = value_at(lo);
    double b = value_at(hi);
    return a + (b - a) * frac;
}

std::string format_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a precision argument to_chars emits the fewest digits that still round-trip.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci is "[-]d[.ddd]e[+-]XX": split into sign, digits and exponent.
    std::string sign;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        sign = "-";
        pos = 1;
    }
    std::size_t e = sci.find('e');
    std::string mant = sci.substr(pos, e - pos);
    int exp = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char ch : mant) {
        if (ch != '.') digits += ch;
    }
    if (exp < -4 || exp >= 16) {
        // Exponent form: d[.ddd]e[+-]XX with at least two exponent digits.
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        return out + eb;
    }
    // Places the point by the exponent: 275 arrives as digits "275" with exponent 2 and gets ".0",
    // while 0.0012 has "12" with exponent -3 and gets two zeros after "0.".
    std::string out;
    if (exp < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        std::size_t int_len = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return sign + out;
}

std::string format_fixed(double v, int decimals) {
    // The largest double has 309 digits before the point, so with sign and point the buffer leaves
    // room for 201 decimals.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

}  // namespace tessavo::pipeline
