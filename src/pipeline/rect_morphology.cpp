#include "pipeline/rect_morphology.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tessavo::pipeline {

namespace {

constexpr int kStripCols = 256;

// The value that leaves a running maximum or minimum unchanged, and the running step itself.
template <bool kMax>
struct Extreme {
    static constexpr std::uint8_t kNeutral = kMax ? 0 : 255;
    static std::uint8_t pick(std::uint8_t a, std::uint8_t b) { return kMax ? std::max(a, b) : std::min(a, b); }
};

// Each row of `src` replaced by its running extreme over [x - r, x + r] within the row: the row
// is padded with the neutral value, cut into blocks of 2r + 1, and every window is the union of a
// block's suffix and the next block's prefix.
template <bool kMax>
cv::Mat run_rows(const cv::Mat& src, int r) {
    const int w = src.cols, k = 2 * r + 1, len = w + 2 * r;
    cv::Mat dst(src.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        std::vector<std::uint8_t> padded(static_cast<std::size_t>(len)), prefix(padded.size()), suffix(padded.size());
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* in = src.ptr<std::uint8_t>(y);
            std::fill(padded.begin(), padded.end(), Extreme<kMax>::kNeutral);
            std::copy(in, in + w, padded.begin() + r);
            for (int start = 0; start < len; start += k) {
                const int end = std::min(start + k, len);
                prefix[start] = padded[start];
                for (int i = start + 1; i < end; ++i) prefix[i] = Extreme<kMax>::pick(prefix[i - 1], padded[i]);
                suffix[end - 1] = padded[end - 1];
                for (int i = end - 2; i >= start; --i) suffix[i] = Extreme<kMax>::pick(suffix[i + 1], padded[i]);
            }
            std::uint8_t* out = dst.ptr<std::uint8_t>(y);
            for (int x = 0; x < w; ++x) out[x] = Extreme<kMax>::pick(suffix[x], prefix[x + k - 1]);
        }
    });
    return dst;
}

// Each column of `src` replaced by its running extreme over [y - r, y + r] within the column, the
// same way as the rows, done on strips of whole rows at a time so the inner loops run along rows.
template <bool kMax>
cv::Mat run_columns(const cv::Mat& src, int r) {
    const int h = src.rows, k = 2 * r + 1, len = h + 2 * r;
    cv::Mat dst(src.size(), CV_8UC1);
    const int strips = (src.cols + kStripCols - 1) / kStripCols;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) {
        std::vector<std::uint8_t> prefix(static_cast<std::size_t>(len) * kStripCols);
        std::vector<std::uint8_t> suffix(prefix.size());
        const std::vector<std::uint8_t> blank(kStripCols, Extreme<kMax>::kNeutral);
        for (int strip = range.start; strip < range.end; ++strip) {
            const int x0 = strip * kStripCols, n = std::min(kStripCols, src.cols - x0);
            const auto row = [&](int i) {
                return i >= r && i < r + h ? src.ptr<std::uint8_t>(i - r) + x0 : blank.data();
            };
            const auto pre = [&](int i) { return prefix.data() + static_cast<std::size_t>(i) * kStripCols; };
            const auto suf = [&](int i) { return suffix.data() + static_cast<std::size_t>(i) * kStripCols; };
            for (int start = 0; start < len; start += k) {
                const int end = std::min(start + k, len);
                std::copy(row(start), row(start) + n, pre(start));
                for (int i = start + 1; i < end; ++i) {
                    const std::uint8_t *a = pre(i - 1), *b = row(i);
                    std::uint8_t* o = pre(i);
                    for (int x = 0; x < n; ++x) o[x] = Extreme<kMax>::pick(a[x], b[x]);
                }
                std::copy(row(end - 1), row(end - 1) + n, suf(end - 1));
                for (int i = end - 2; i >= start; --i) {
                    const std::uint8_t *a = suf(i + 1), *b = row(i);
                    std::uint8_t* o = suf(i);
                    for (int x = 0; x < n; ++x) o[x] = Extreme<kMax>::pick(a[x], b[x]);
                }
            }
            for (int y = 0; y < h; ++y) {
                const std::uint8_t *a = suf(y), *b = pre(y + k - 1);
                std::uint8_t* o = dst.ptr<std::uint8_t>(y) + x0;
                for (int x = 0; x < n; ++x) o[x] = Extreme<kMax>::pick(a[x], b[x]);
            }
        }
    });
    return dst;
}

// The running extreme over the (2r + 1) square around each pixel, rows then columns.
template <bool kMax>
cv::Mat run_square(const cv::Mat& src, int r) {
    if (r == 0) return src.clone();
    return run_columns<kMax>(run_rows<kMax>(src, r), r);
}

}  // namespace

cv::Mat morph_rect(const cv::Mat& src, int op, int ksize, int iterations) {
    if (src.type() != CV_8UC1 || ksize < 1 || ksize % 2 == 0 || iterations < 1 ||
        (op != cv::MORPH_CLOSE && op != cv::MORPH_OPEN)) {
        throw std::invalid_argument("morph_rect: CV_8UC1, an odd side, closing or opening");
    }
    // Repeating a square's pass equals one pass of the square whose half-side is the sum.
    const int r = iterations * (ksize / 2);
    if (op == cv::MORPH_CLOSE) return run_square<false>(run_square<true>(src, r), r);
    return run_square<true>(run_square<false>(src, r), r);
}

}  // namespace tessavo::pipeline
