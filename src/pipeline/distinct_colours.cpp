/*
 * Marks the colours of an image in a bitmap of all 2^24 packed values, then numbers the marked
 * ones in ascending order, so that a bit count leads from a pixel to its colour's number without a
 * search. The constructor fills the bitmap from parallel bands of rows, then builds the running
 * counts and the colour list on one thread. The lookups read these tables without changing them
 * and rely on getting pixels of the same image: an unmarked colour would take another colour's
 * number without an error.
 */
#include "pipeline/distinct_colours.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core/utility.hpp>

namespace tessavo::pipeline {

namespace {

// One bit for each packed 24-bit value: 262,144 words of 64 bits, 2 MiB.
constexpr int kWords = (1 << 24) / 64;
constexpr int kBandRows = 32;
constexpr int kListRowColours = 1024;

// The first channel is the lowest byte, so (1, 2, 0) packs to 1 + 2 x 256 = 513; the constructor
// unpacks in the same order.
std::uint32_t key_of(const std::uint8_t* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
}

// The set bits of `x`, without relying on a popcount instruction the build may not target.
std::uint32_t bit_count(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::uint32_t>((x * 0x0101010101010101ULL) >> 56);
}

// The stripe count handed to parallel_for_: 100 rows give 3, and fewer than 32 rows still give 1.
int band_count(int rows) { return std::max(1, rows / kBandRows); }

// Where the colour at `p` stands among the marked colours: those marked before its word, and
// before it in its word.
std::uint32_t colour_index(const std::uint64_t* words, const std::uint32_t* rank, const std::uint8_t* p) {
    const std::uint32_t key = key_of(p);
    // Key 70 lies in word 1 at bit 6: the mask is 63, so bits 0 to 5 are counted and the colour's
    // own bit is not.
    const std::uint64_t below = (std::uint64_t {1} << (key & 63)) - 1;
    return rank[key >> 6] + bit_count(words[key >> 6] & below);
}

}  // namespace

DistinctColours::DistinctColours(const cv::Mat& image) : words_(kWords, 0), rank_(kWords) {
    CV_Assert(image.type() == CV_8UC3);
    std::uint64_t* words = words_.data();
    cv::parallel_for_(cv::Range(0, image.rows), [&, words](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* p = image.ptr<std::uint8_t>(y);
            // No 24-bit key has this value, so a row's first pixel is never skipped as a repeat.
            std::uint32_t previous = ~0U;
            for (int x = 0; x < image.cols; ++x, p += 3) {
                const std::uint32_t key = key_of(p);
                if (key == previous) continue;
                previous = key;
                std::uint64_t* word = words + (key >> 6);
                const std::uint64_t bit = std::uint64_t {1} << (key & 63);
                // Read first: the paper's few colours are marked once, not written by every
                // thread over and over.
                if (!(__atomic_load_n(word, __ATOMIC_RELAXED) & bit)) __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
            }
        }
    }, band_count(image.rows));

    std::uint32_t count = 0;
    for (int w = 0; w < kWords; ++w) {
        rank_[w] = count;
        count += bit_count(words_[w]);
    }
    count_ = static_cast<int>(count);
    if (count == 0) return;
    // 1500 colours take 2 rows of 1024, the last 548 places staying black. The fresh matrix is
    // continuous, so one pointer can run across its rows.
    colours_.create((count_ + kListRowColours - 1) / kListRowColours, kListRowColours, CV_8UC3);
    colours_.setTo(cv::Scalar::all(0));
    std::uint8_t* out = colours_.ptr<std::uint8_t>();
    for (int w = 0; w < kWords; ++w) {
        // Clearing the lowest set bit on each turn visits the keys in ascending order, the order
        // that colour_index counts in.
        for (std::uint64_t bits = words_[w]; bits; bits &= bits - 1) {
            const std::uint32_t key = static_cast<std::uint32_t>(w) * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            *out++ = static_cast<std::uint8_t>(key);
            *out++ = static_cast<std::uint8_t>(key >> 8);
            *out++ = static_cast<std::uint8_t>(key >> 16);
        }
    }
}

template <typename Visit>
void DistinctColours::for_each_row(const cv::Mat& image, Visit visit) const {
    const std::uint64_t* words = words_.data();
    const std::uint32_t* rank = rank_.data();
    cv::parallel_for_(cv::Range(0, image.rows), [&, words, rank](const cv::Range& rows) {
        std::vector<int> indices(static_cast<std::size_t>(image.cols));
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* p = image.ptr<std::uint8_t>(y);
            for (int x = 0; x < image.cols; ++x) indices[x] = static_cast<int>(colour_index(words, rank, p + 3 * x));
            visit(y, indices.data());
        }
    }, band_count(image.rows));
}

cv::Mat DistinctColours::indices(const cv::Mat& image) const {
    cv::Mat out(image.size(), CV_32SC1);
    for_each_row(image, [&](int y, const int* indices) { std::memcpy(out.ptr<int>(y), indices, sizeof(int) * image.cols); });
    return out;
}

// Colour numbers run on across the rows of `converted`, so it must be continuous and keep the
// layout of colours().
void DistinctColours::spread_row(const cv::Mat& image, int y, const cv::Mat& converted, std::uint8_t* out) const {
    const std::uint64_t* words = words_.data();
    const std::uint32_t* rank = rank_.data();
    const std::uint8_t* values = converted.ptr<std::uint8_t>();
    const std::uint8_t* p = image.ptr<std::uint8_t>(y);
    for (int x = 0, cols = image.cols; x < cols; ++x) {
        std::memcpy(out + 3 * x, values + 3 * static_cast<std::size_t>(colour_index(words, rank, p + 3 * x)), 3);
    }
}

}  // namespace tessavo::pipeline
