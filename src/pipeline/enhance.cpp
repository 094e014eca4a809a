#include "pipeline/enhance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/distinct_colours.h"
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

constexpr int kBandRows = 16;

using LightnessTable = std::array<std::uint8_t, 256>;

// Every lightness value is one of 256, so a per-pixel float formula followed by clipping and
// truncation is exactly a table lookup.
template <typename F>
LightnessTable lightness_table(F formula) {
    LightnessTable table {};
    for (int i = 0; i < 256; ++i) {
        float v = formula(static_cast<float>(i));
        v = std::min(std::max(v, 0.0f), 255.0f);
        table[i] = static_cast<std::uint8_t>(v);
    }
    return table;
}

// `band(rows)` over bands of a few rows of an image `rows` high, in parallel.
template <typename Band>
void for_each_band(int rows, Band band) {
    cv::parallel_for_(cv::Range(0, rows), band, std::max(1, rows / kBandRows));
}

// Sums histograms counted band by band.
class SharedHistogram {
public:
    void add(const Histogram256& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int v = 0; v < 256; ++v) total_[v] += part[v];
    }
    const Histogram256& total() const { return total_; }

private:
    std::mutex mutex_;
    Histogram256 total_ {};
};

// An image as the index of each pixel's colour among its distinct colours, beside those colours
// converted to Lab. Each Lab step works on the list of colours; a conversion in OpenCV depends on
// nothing but the pixel, so every pixel gets the bytes a whole-image conversion would give it.
class LabColours {
public:
    explicit LabColours(const cv::Mat& bgr) {
        const DistinctColours distinct(bgr);
        indices_ = distinct.indices(bgr);
        if (!distinct.colours().empty()) cv::cvtColor(distinct.colours(), lab_, cv::COLOR_BGR2Lab);
    }

    // How often each lightness value occurs over the image's pixels.
    Histogram256 lightness() const {
        SharedHistogram hist;
        const std::uint8_t* lab = lab_.ptr<std::uint8_t>();
        for_each_band(indices_.rows, [&, lab](const cv::Range& rows) {
            Histogram256 part {};
            for (int y = rows.start; y < rows.end; ++y) {
                const int* index = indices_.ptr<int>(y);
                for (int x = 0, cols = indices_.cols; x < cols; ++x) ++part[lab[3 * index[x]]];
            }
            hist.add(part);
        });
        return hist.total();
    }

    // The lightness of every colour mapped through `table` (when there is one).
    void map_lightness(const LightnessTable* table) {
        if (!table) return;
        std::uint8_t* p = lab_.ptr<std::uint8_t>();
        for (std::size_t i = 0; i < lab_.total(); ++i) p[3 * i] = (*table)[p[3 * i]];
    }

    // Converted to BGR and back, as storing the image and loading it again does.
    void round_trip() {
        if (lab_.empty()) return;
        cv::Mat bgr;
        cv::cvtColor(lab_, bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(bgr, lab_, cv::COLOR_BGR2Lab);
    }

    // The whole image in BGR.
    cv::Mat store() const {
        cv::Mat bgr;
        if (!lab_.empty()) cv::cvtColor(lab_, bgr, cv::COLOR_Lab2BGR);
        cv::Mat out(indices_.size(), CV_8UC3);
        const std::uint8_t* values = bgr.ptr<std::uint8_t>();
        for_each_row([&, values](int y, const int* index, int cols) {
            std::uint8_t* dst = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < cols; ++x) std::memcpy(dst + 3 * x, values + 3 * index[x], 3);
        });
        return out;
    }

    // The lightness plane of the whole image.
    cv::Mat lightness_plane() const {
        cv::Mat l(indices_.size(), CV_8UC1);
        const std::uint8_t* lab = lab_.ptr<std::uint8_t>();
        for_each_row([&, lab](int y, const int* index, int cols) {
            std::uint8_t* dst = l.ptr<std::uint8_t>(y);
            for (int x = 0; x < cols; ++x) dst[x] = lab[3 * index[x]];
        });
        return l;
    }

    // The whole image in Lab with the lightness plane `l` in place of its own.
    cv::Mat with_lightness(const cv::Mat& l) const {
        cv::Mat out(indices_.size(), CV_8UC3);
        const std::uint8_t* lab = lab_.ptr<std::uint8_t>();
        for_each_row([&, lab](int y, const int* index, int cols) {
            std::uint8_t* dst = out.ptr<std::uint8_t>(y);
            const std::uint8_t* lightness = l.ptr<std::uint8_t>(y);
            for (int x = 0; x < cols; ++x) {
                dst[3 * x] = lightness[x];
                dst[3 * x + 1] = lab[3 * index[x] + 1];
                dst[3 * x + 2] = lab[3 * index[x] + 2];
            }
        });
        return out;
    }

private:
    // `visit(y, colour indices of row y, columns)` for every row, bands in parallel.
    template <typename Visit>
    void for_each_row(Visit visit) const {
        for_each_band(indices_.rows, [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) visit(y, indices_.ptr<int>(y), indices_.cols);
        });
    }

    cv::Mat indices_;
    cv::Mat lab_;
};

LightnessTable white_point_table(const Histogram256& lightness, double target, double perc) {
    const float w = static_cast<float>(percentile_of_histogram(lightness, perc));
    const float factor = static_cast<float>(_white_point_factor(w, target));
    return lightness_table([factor](float v) { return v * factor; });
}

// None when the percentiles lie too close to stretch between them.
std::optional<LightnessTable> stretch_table(const Histogram256& lightness, double p_low, double p_high) {
    const float low = static_cast<float>(percentile_of_histogram(lightness, p_low));
    const float high = static_cast<float>(percentile_of_histogram(lightness, p_high));
    const float range = high - low;
    if (!(range > 1)) return std::nullopt;
    return lightness_table([low, range](float v) { return (v - low) * 255.0f / range; });
}

const LightnessTable* table_or_none(const std::optional<LightnessTable>& table) {
    return table ? &*table : nullptr;
}

// The 3x3 sharpening of a value `v` beside the sum `cross` of its four neighbours, blended with
// `v`: the float filter computes (8v - cross) / 4 exactly (at most 13 significant bits) and rounds
// it half to even before saturating; 0.4 s + 0.6 v = (2s + 3v) / 5 lies at least 0.1 from a half,
// so float rounding cannot move it across one.
inline int sharpened_blend(int v, int cross, int brighten) {
    const int q = 8 * v - cross;
    const int s = std::min(std::max((q + 1 + ((q >> 2) & 1)) >> 2, 0), 255);
    return std::min((4 * s + 6 * v + 5) / 10 + brighten, 255);
}

// Where the first pixel's left and right neighbours and the last pixel's right neighbour start.
struct RowNeighbours {
    int first_left, first_right, last_right;
};

// One row of BGR pixels sharpened, blended and brightened by `brighten` (saturating), between
// the rows `up` and `down` around it.
void sharpen_row(const std::uint8_t* __restrict up, const std::uint8_t* __restrict row,
                 const std::uint8_t* __restrict down, std::uint8_t* __restrict dst, int cols,
                 const RowNeighbours& edges, int brighten) {
    const int width = 3 * cols;
    const auto at_edge = [&](int c, int left, int right) {
        dst[c] = static_cast<std::uint8_t>(sharpened_blend(row[c], up[c] + down[c] + row[left] + row[right], brighten));
    };
    for (int c = 0; c < 3; ++c) at_edge(c, edges.first_left + c, edges.first_right + c);
    const cv::v_uint8x16 lift = cv::v_setall_u8(static_cast<std::uint8_t>(brighten));
    int c = 3;
    // Sixteen values at a time, the same arithmetic in 16-bit lanes.
    for (; c + 16 <= width - 3; c += 16) {
        cv::v_uint16x8 v[2], cross[2], side[2];
        cv::v_expand(cv::v_load(row + c), v[0], v[1]);
        cv::v_expand(cv::v_load(up + c), cross[0], cross[1]);
        cv::v_expand(cv::v_load(down + c), side[0], side[1]);
        for (int k = 0; k < 2; ++k) cross[k] += side[k];
        cv::v_expand(cv::v_load(row + c - 3), side[0], side[1]);
        for (int k = 0; k < 2; ++k) cross[k] += side[k];
        cv::v_expand(cv::v_load(row + c + 3), side[0], side[1]);
        cv::v_int16x8 blended[2];
        for (int k = 0; k < 2; ++k) {
            cross[k] += side[k];
            const cv::v_int16x8 q = cv::v_reinterpret_as_s16(v[k] << 3) - cv::v_reinterpret_as_s16(cross[k]);
            const cv::v_int16x8 rounded = (q + cv::v_setall_s16(1) + ((q >> 2) & cv::v_setall_s16(1))) >> 2;
            const cv::v_int16x8 sharp = cv::v_max(cv::v_min(rounded, cv::v_setall_s16(255)), cv::v_setzero_s16());
            const cv::v_uint16x8 sum =
                cv::v_reinterpret_as_u16(sharp << 2) + v[k] * cv::v_setall_u16(6) + cv::v_setall_u16(5);
            // sum / 10 for sums up to 2555.
            blended[k] = cv::v_reinterpret_as_s16(cv::v_mul_hi(sum, cv::v_setall_u16(52429)) >> 3);
        }
        cv::v_store(dst + c, cv::v_pack_u(blended[0], blended[1]) + lift);  // saturating
    }
    for (; c < width - 3; ++c) {
        dst[c] = static_cast<std::uint8_t>(sharpened_blend(row[c], up[c] + down[c] + row[c - 3] + row[c + 3], brighten));
    }
    if (cols > 1) {
        for (int c = 0; c < 3; ++c) at_edge(width - 3 + c, width - 6 + c, edges.last_right + c);
    }
}

// A view is filtered as an image of its own, its border mirrored inside it.
int mirrored(int i, int n) { return cv::borderInterpolate(i, n, cv::BORDER_REFLECT_101); }

RowNeighbours row_neighbours(int cols) {
    return {3 * mirrored(-1, cols), 3 * mirrored(1, cols), 3 * mirrored(cols, cols)};
}

// The equalised image's toned colours spread back over its pixels and sharpened band by band:
// each band spreads the rows it sharpens and one on either side, so no whole toned image stands
// between the two steps.
cv::Mat spread_and_sharpen(const cv::Mat& lab, const DistinctColours& equalised, const cv::Mat& toned,
                           int brighten) {
    const int rows = lab.rows, cols = lab.cols;
    cv::Mat out(lab.size(), CV_8UC3);
    const RowNeighbours columns = row_neighbours(cols);
    for_each_band(rows, [&](const cv::Range& band) {
        const int first = band.start - 1;
        cv::Mat spread(band.size() + 2, cols, CV_8UC3);
        for (int k = 0; k < spread.rows; ++k) {
            equalised.spread_row(lab, mirrored(first + k, rows), toned, spread.ptr<std::uint8_t>(k));
        }
        for (int y = band.start; y < band.end; ++y) {
            const int k = y - first;
            sharpen_row(spread.ptr<std::uint8_t>(k - 1), spread.ptr<std::uint8_t>(k), spread.ptr<std::uint8_t>(k + 1),
                        out.ptr<std::uint8_t>(y), cols, columns, brighten);
        }
    });
    return out;
}

}  // namespace

ImageAnalysis _analyze_image(const cv::Mat& image_bgr) {
    CV_Assert(image_bgr.type() == CV_8UC3);
    SharedHistogram grey;
    for_each_band(image_bgr.rows, [&](const cv::Range& rows) {
        cv::Mat band;
        cv::cvtColor(image_bgr.rowRange(rows), band, cv::COLOR_BGR2GRAY);
        grey.add(histogram_u8(band));
    });
    const Histogram256& hist = grey.total();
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
    LabColours img(image_bgr);
    const LightnessTable table = white_point_table(img.lightness(), target, perc);
    img.map_lightness(&table);
    return img.store();
}

cv::Mat _stretch_lightness(const cv::Mat& image_bgr, double p_low, double p_high) {
    LabColours img(image_bgr);
    img.map_lightness(table_or_none(stretch_table(img.lightness(), p_low, p_high)));
    return img.store();
}

cv::Mat _tone_table(double gamma) {
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) {
        lut.at<std::uint8_t>(i) = static_cast<std::uint8_t>(255.0 * std::pow(i / 255.0, gamma));
    }
    return lut;
}

cv::Mat _subtle_sharpen(const cv::Mat& image_bgr, int brighten) {
    CV_Assert(brighten >= 0 && brighten <= 255);
    CV_Assert(image_bgr.type() == CV_8UC3);
    const int rows = image_bgr.rows, cols = image_bgr.cols;
    cv::Mat out(image_bgr.size(), CV_8UC3);
    const RowNeighbours columns = row_neighbours(cols);
    for_each_band(rows, [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            sharpen_row(image_bgr.ptr<std::uint8_t>(mirrored(y - 1, rows)), image_bgr.ptr<std::uint8_t>(y),
                        image_bgr.ptr<std::uint8_t>(mirrored(y + 1, rows)), out.ptr<std::uint8_t>(y), cols, columns, brighten);
        }
    });
    return out;
}

cv::Mat enhance_image(const cv::Mat& image_bgr) { return _enhance_brightened(image_bgr, 0); }

void prepare_enhancement() noexcept {
    try {
        // OpenCV fills its 8-bit Lab tables on the first conversion either way.
        const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(128, 128, 128));
        cv::Mat lab, bgr;
        cv::cvtColor(pixel, lab, cv::COLOR_BGR2Lab);
        cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    } catch (...) {
        // The first run then sets them up itself.
    }
}

cv::Mat _enhance_brightened(const cv::Mat& image_bgr, int brighten) {
    CV_Assert(brighten >= 0 && brighten <= 255);
    const ImageAnalysis analysis = _analyze_image(image_bgr);
    LabColours img(image_bgr);
    const LightnessTable white = white_point_table(img.lightness(), kWhiteTarget, kWhitePercentile);
    img.map_lightness(&white);
    img.round_trip();
    img.map_lightness(table_or_none(stretch_table(img.lightness(), analysis.p_low, analysis.p_high)));
    // Local contrast on the lightness of a fresh conversion: the round trip is part of the result.
    img.round_trip();

    cv::Ptr<cv::CLAHE> clahe =
        cv::createCLAHE(analysis.clip_limit * kClaheClipFactor, cv::Size(kClaheTiles, kClaheTiles));
    cv::Mat l_eq;
    clahe->apply(img.lightness_plane(), l_eq);
    const cv::Mat lab = img.with_lightness(l_eq);

    // The equalised image holds colours of its own, converted once each too.
    const DistinctColours equalised(lab);
    cv::Mat toned;
    cv::cvtColor(equalised.colours(), toned, cv::COLOR_Lab2BGR);
    cv::LUT(toned, _tone_table(analysis.gamma), toned);
    return spread_and_sharpen(lab, equalised, toned, brighten);
}

}  // namespace tessavo::pipeline
