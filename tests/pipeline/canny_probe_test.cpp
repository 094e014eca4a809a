/*
 * Checks that CannyProbe, asked about a few pixels, answers as cv::Canny over the whole photo
 * would. The whole-photo edge map is the reference; stretch() builds the requests and
 * expect_whole_photos_edges() compares both answers pixel by pixel. Rendered photos cover sides,
 * borders and random places, and a drawn step covers an edge decided far from the pixels asked
 * about. Reference and probe must get the same photo and thresholds, or a difference says nothing
 * about the probe.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/canny_probe.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

constexpr double kLow = 50, kHigh = 150;

cv::Mat whole_canny(const cv::Mat& image_bgr) {
    cv::Mat gray, edges;
    cv::cvtColor(image_bgr, gray, cv::COLOR_BGR2GRAY);
    cv::Canny(gray, edges, kLow, kHigh, 3);
    return edges;
}

void expect_whole_photos_edges(const tp::CannyProbe& probe, const cv::Mat& whole,
                               const std::vector<cv::Point>& pixels) {
    // The pixels must lie inside the photo, because `whole.at` reads them directly; stretch()
    // ensures that by dropping the others.
    const std::vector<bool> edges = probe.edges_at(pixels);
    ASSERT_EQ(edges.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(edges[i], whole.at<std::uint8_t>(pixels[i]) > 0) << pixels[i];
    }
}

// The pixels of a 31-pixel stretch from `centre` along `dir`, inside a photo of `size`.
std::vector<cv::Point> stretch(cv::Point2f centre, cv::Point2f dir, cv::Size size) {
    std::vector<cv::Point> out;
    // Near a border fewer than 31 points survive: from (0, 0) along (1, 0) only x = 0 to 15. On a
    // diagonal, rounding can repeat a pixel, and the probe still owes one answer per entry.
    for (int o = -15; o <= 15; ++o) {
        const cv::Point2f p = centre + static_cast<float>(o) * dir;
        const cv::Point q(cvRound(p.x), cvRound(p.y));
        if (cv::Rect(cv::Point(), size).contains(q)) out.push_back(q);
    }
    return out;
}

struct PhotoCase {
    cv::Size size;
    tt::Background background;
    double angle_deg;
};

std::ostream& operator<<(std::ostream& os, const PhotoCase& c) {
    return os << c.size << " " << static_cast<int>(c.background);
}

class CannyProbeOnPhotos : public ::testing::TestWithParam<PhotoCase> {};

// Stretches across the card's sides, anywhere in the photo, and at its borders and corners, where
// a crop shares the photo's own edge.
TEST_P(CannyProbeOnPhotos, EveryPixelIsTheWholePhotosEdge) {
    const PhotoCase& c = GetParam();
    const tt::Photo photo = tt::place_document(
        tt::render_card(), c.size, tt::centred_quad(c.size, tp::CARD_RATIO, 0.6, c.angle_deg),
        c.background, 3);
    const cv::Mat whole = whole_canny(photo.image);
    const tp::CannyProbe probe(photo.image, kLow, kHigh);

    const cv::Point2f far(c.size.width - 1.0f, c.size.height - 1.0f);
    // The request from the top right corner along (0.6, 0.8) holds a single pixel, because one
    // step either way already leaves the photo.
    std::vector<std::vector<cv::Point>> requests = {
        stretch({0, 0}, {1, 0}, c.size), stretch({0, far.y / 2}, {1, 0}, c.size),
        stretch(far, {0, 1}, c.size), stretch({far.x, 0}, {0.6f, 0.8f}, c.size),
        stretch({far.x / 2, far.y}, {0, 1}, c.size)};
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f a = photo.corners[k], b = photo.corners[(k + 1) % 4];
        // `d` is the side's unit direction, so (-d.y, d.x) is its normal and the stretch crosses
        // the side.
        const cv::Point2f d = (b - a) / static_cast<float>(cv::norm(b - a));
        for (float frac : {0.2f, 0.5f, 0.8f})
            requests.push_back(stretch(a + frac * (b - a), {-d.y, d.x}, c.size));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        const cv::Point2f centre(std::uniform_real_distribution<float>(0, far.x)(rng),
                                 std::uniform_real_distribution<float>(0, far.y)(rng));
        const float angle = std::uniform_real_distribution<float>(0, 6.2832f)(rng);
        requests.push_back(stretch(centre, {std::cos(angle), std::sin(angle)}, c.size));
    }
    for (const std::vector<cv::Point>& pixels : requests)
        expect_whole_photos_edges(probe, whole, pixels);
}

INSTANTIATE_TEST_SUITE_P(Photos, CannyProbeOnPhotos,
                         ::testing::Values(PhotoCase{{640, 480}, tt::Background::Plain, 0},
                                           PhotoCase{{1283, 917}, tt::Background::Textured, 7},
                                           PhotoCase{{1600, 1200}, tt::Background::Cluttered, -4},
                                           PhotoCase{{1200, 1600}, tt::Background::Rough, 12},
                                           PhotoCase{{97, 61}, tt::Background::Cluttered, 3}));

// A faint edge (between Canny's thresholds) is an edge only where it runs, however far, into a
// strong one; the crops around its pixels cannot tell, so the answer must come from further out.
TEST(CannyProbe, FollowsAFaintEdgeBeyondEveryCrop) {
    struct Case {
        int strong_from_x;  // where the faint step turns strong; beyond the photo: never
        bool edge;
    };
    for (const Case& c : {Case{1400, true}, Case{2000, false}}) {
        SCOPED_TRACE(c.strong_from_x);
        // With a 3x3 Sobel the step of 25 grey levels has gradient 4 * 25 = 100, between 50 and
        // 150, so it is faint; the step from 100 to 170 gives 280 and is strong. From x = 100 the
        // faint edge runs 1300 columns to the strong part at x = 1400.
        cv::Mat photo(600, 1500, CV_8UC3, cv::Scalar::all(100));
        photo(cv::Rect(0, 300, 1500, 300)).setTo(cv::Scalar::all(125));
        if (c.strong_from_x < photo.cols) {
            photo(cv::Rect(c.strong_from_x, 300, photo.cols - c.strong_from_x, 300))
                .setTo(cv::Scalar::all(170));
        }
        const cv::Mat whole = whole_canny(photo);
        const tp::CannyProbe probe(photo, kLow, kHigh);
        const std::vector<cv::Point> pixels = stretch({100, 300}, {0, 1}, photo.size());
        expect_whole_photos_edges(probe, whole, pixels);
        // Pins the reference itself over the stretch's 31 rows; without it, two answers without
        // edges would also agree in the first case.
        const bool any = cv::countNonZero(whole(cv::Rect(100, 285, 1, 31))) > 0;
        EXPECT_EQ(any, c.edge);
    }
}

}  // namespace
