/*
 * Holds tp::morph_rect to OpenCV's morphologyEx with a square structuring element, where one
 * differing pixel fails a test. Seeded noise and a thresholded copy of it cover many image and
 * square sizes, and variance masks of rendered photos cover the shapes the texture search works
 * on. Both go through morph_rect and through opencv_way, and the results are compared by their
 * largest absolute difference. The last test gives arguments that must be refused with an
 * exception.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pipeline/rect_morphology.h"
#include "pipeline/texture_variance.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// The reference result. Anchor (-1, -1) is the centre of the square, and OpenCV repeats each half
// of the operation: a closing with 2 iterations dilates twice and then erodes twice, not close
// after close.
cv::Mat opencv_way(const cv::Mat& src, int op, int ksize, int iterations) {
    cv::Mat dst;
    cv::morphologyEx(src, dst, op, cv::getStructuringElement(cv::MORPH_RECT, {ksize, ksize}), cv::Point(-1, -1),
                     iterations);
    return dst;
}

// The texture search's own mask: smooth pixels of a rendered photo at or below Otsu's level.
cv::Mat smooth_mask(cv::Size size, tt::Background background, std::uint32_t seed) {
    const tt::Photo photo = tt::place_document(tt::render_card(), size,
                                               tt::centred_quad(size, tp::CARD_RATIO, 0.5, 9, 0.04), background, seed);
    cv::Mat mask;
    // THRESH_OTSU picks the level itself and ignores the 0 given here.
    cv::threshold(tp::local_variance_u8(photo.image), mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return mask;
}

cv::Mat noise(cv::Size size, std::uint64_t seed) {
    cv::Mat img(size, CV_8UC1);
    // Setting the state of OpenCV's global generator makes the image repeatable. The seed must not
    // be 0, a state the generator never leaves.
    cv::theRNG().state = seed;
    // The upper bound is exclusive, so values run from 0 to 255.
    cv::randu(img, 0, 256);
    return img;
}

// ksize is the side of the square in pixels and is odd in every case below.
struct MorphCase {
    cv::Size size;
    int ksize;
    int iterations;
};

// Squares smaller and larger than the image, single and repeated, on narrow and odd sizes.
const MorphCase kCases[] = {
    {{1, 1}, 3, 1},     {{7, 1}, 5, 2},       {{1, 9}, 3, 1},      {{33, 17}, 1, 1},  {{33, 17}, 7, 2},
    {{64, 48}, 15, 1},  {{97, 61}, 101, 1},   {{200, 150}, 9, 2},  {{319, 241}, 5, 1}, {{640, 480}, 61, 2},
    {{1283, 917}, 31, 2}, {{1283, 917}, 201, 1},
};

TEST(RectMorphology, ClosingAndOpeningAreOpenCVsPixelForPixel) {
    for (const MorphCase& c : kCases) {
        for (int op : {cv::MORPH_CLOSE, cv::MORPH_OPEN}) {
            SCOPED_TRACE(::testing::Message() << c.size << " k=" << c.ksize << " x" << c.iterations << " op=" << op);
            // Grey noise, and a sparse binary mask whose holes and specks the passes fill or clear.
            const cv::Mat grey = noise(c.size, c.size.area() + c.ksize);
            cv::Mat binary;
            // Only values from 231 to 255 turn white, about a tenth of the pixels.
            cv::threshold(grey, binary, 230, 255, cv::THRESH_BINARY);
            for (const cv::Mat& src : {grey, binary}) {
                const cv::Mat ours = tp::morph_rect(src, op, c.ksize, c.iterations);
                ASSERT_EQ(cv::norm(ours, opencv_way(src, op, c.ksize, c.iterations), cv::NORM_INF), 0.0);
            }
        }
    }
}

struct MaskCase {
    cv::Size size;
    tt::Background background;
};

// The texture search's own masks and squares (a sixtieth of the shorter side, twice; a hundredth).
TEST(RectMorphology, TheTextureSearchsMasksComeOutAsBefore) {
    const MaskCase cases[] = {{{800, 600}, tt::Background::Plain},
                              {{1500, 1001}, tt::Background::Textured},
                              {{2400, 1800}, tt::Background::Cluttered},
                              {{1200, 1700}, tt::Background::Rough}};
    std::uint32_t seed = 1;
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size);
        const cv::Mat mask = smooth_mask(c.size, c.background, seed++);
        const int short_side = std::min(c.size.width, c.size.height);
        // Setting the lowest bit makes the side odd, as a centred square needs: for 800 x 600, 600
        // / 60 = 10 becomes 11 and 600 / 100 = 6 becomes 7.
        const int close_k = (short_side / 60) | 1, open_k = (short_side / 100) | 1;
        const cv::Mat closed = tp::morph_rect(mask, cv::MORPH_CLOSE, close_k, 2);
        // A mismatch stops here because the opening below takes the closed mask as its input.
        ASSERT_EQ(cv::norm(closed, opencv_way(mask, cv::MORPH_CLOSE, close_k, 2), cv::NORM_INF), 0.0);
        // morph_rect gets no iteration count here, so its default must match a single OpenCV
        // iteration.
        EXPECT_EQ(cv::norm(tp::morph_rect(closed, cv::MORPH_OPEN, open_k), opencv_way(closed, cv::MORPH_OPEN, open_k, 1),
                           cv::NORM_INF),
                  0.0);
    }
}

// Each call breaks one rule and keeps the rest valid: an even side, an operation other than
// opening or closing, a float image, zero iterations.
TEST(RectMorphology, RefusesWhatItCannotMatch) {
    const cv::Mat grey = noise({8, 8}, 1);
    EXPECT_ANY_THROW(tp::morph_rect(grey, cv::MORPH_CLOSE, 4));
    EXPECT_ANY_THROW(tp::morph_rect(grey, cv::MORPH_DILATE, 3));
    EXPECT_ANY_THROW(tp::morph_rect(cv::Mat(8, 8, CV_32F), cv::MORPH_OPEN, 3));
    EXPECT_ANY_THROW(tp::morph_rect(grey, cv::MORPH_OPEN, 3, 0));
}

}  // namespace
