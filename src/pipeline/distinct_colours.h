#pragma once

// The distinct colours of an 8-bit, 3-channel image: a per-pixel conversion done once per colour
// and read back for every pixel gives the same bytes as converting every pixel, at a fraction of
// the work, since a document photo holds far fewer colours than pixels.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tessavo::pipeline {

class DistinctColours {
public:
    // The colours of `image` (CV_8UC3); throws cv::Exception for another type.
    explicit DistinctColours(const cv::Mat& image);

    // Each colour once, in the order of their packed value, row after row of a continuous CV_8UC3
    // image (empty for an empty image). Its rows let a conversion of it run in parallel; the
    // last row is filled up with black.
    const cv::Mat& colours() const { return colours_; }

    // How many colours there are.
    int count() const { return count_; }

    // The index among colours() of every pixel's colour, CV_32SC1; `image` is the image these
    // are the colours of, here and below.
    cv::Mat indices(const cv::Mat& image) const;

    // Row `y` of `image` with every pixel replaced by what its colour became in `converted`, a
    // conversion of colours() (CV_8UC3), written to `out` (3 x image.cols bytes).
    void spread_row(const cv::Mat& image, int y, const cv::Mat& converted, std::uint8_t* out) const;

private:
    // `visit(y, indices of row y)` for every row of `image`, rows in parallel.
    template <typename Visit>
    void for_each_row(const cv::Mat& image, Visit visit) const;

    std::vector<std::uint64_t> words_;  // one bit per possible colour
    std::vector<std::uint32_t> rank_;   // colours present before each word
    cv::Mat colours_;
    int count_ = 0;
};

}  // namespace tessavo::pipeline
