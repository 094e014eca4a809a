// The shipped models, judged through the detection roads that use them: rendered photos with
// known corners (seeds the training never saw) go through detect_id_card_contour and
// detect_household_page, and the found quadrilateral is compared with the true one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/edge_network.h"
#include "pipeline/image_processor.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// What the models must reach: a mean IoU of 0.95, and no photo below 0.8 among those where the
// document covers at least kLargeDocumentShare of the frame. Every run prints its figures.
constexpr double kAimMeanIou = 0.95;
constexpr double kAimWorstIou = 0.8;
constexpr double kLargeDocumentShare = 0.15;

enum class Kind { Card, Page };

struct PhotoCase {
    Kind kind;
    int width, height;
    double fraction;  // document width over photo width
    double angle_deg;
    double perspective;
    tt::Background background;
    std::uint32_t seed;
};

struct Outcome {
    double iou = 0;  // 0 when nothing was found
    double share = 0;
};

Outcome run(const PhotoCase& c) {
    const cv::Size size(c.width, c.height);
    const bool card = c.kind == Kind::Card;
    tt::Document doc = card ? tt::render_card(1011, 638, c.seed)
                            : tt::render_household_page(1689, 1240, 60, c.seed);
    const double aspect = card ? tp::CARD_RATIO : tp::HUKOU_RATIO;
    tp::Corners truth = tt::centred_quad(size, aspect, c.fraction, c.angle_deg, c.perspective);
    tt::Photo photo = tt::place_document(doc, size, truth, c.background, c.seed + 17);
    Outcome out;
    out.share = cv::contourArea(std::vector<cv::Point2f>(truth.begin(), truth.end())) /
                (double(c.width) * c.height);
    std::optional<tp::Corners> found =
        card ? tp::detect_id_card_contour(photo.image) : tp::detect_household_page(photo.image);
    if (found) out.iou = tt::quad_iou(*found, photo.corners);
    return out;
}

using B = tt::Background;

// Cards and pages at 10-55 % of the frame, upright and turned, with mild perspective, on the three
// backgrounds the renderer offers.
const PhotoCase kCases[] = {
    {Kind::Card, 1280, 960, 0.55, 0, 0, B::Plain, 9101},
    {Kind::Card, 1280, 960, 0.60, 12, 0.04, B::Textured, 9102},
    {Kind::Card, 1280, 960, 0.45, -25, 0.03, B::Cluttered, 9103},
    {Kind::Card, 1280, 960, 0.70, 4, 0.06, B::Plain, 9104},
    {Kind::Card, 960, 1280, 0.75, -8, 0.02, B::Textured, 9105},
    {Kind::Card, 1280, 960, 0.35, 38, 0, B::Plain, 9106},
    {Kind::Card, 1600, 1200, 0.50, 90, 0.03, B::Cluttered, 9107},
    {Kind::Card, 1280, 720, 0.40, -60, 0.05, B::Textured, 9108},
    {Kind::Card, 1280, 960, 0.80, 1, 0.08, B::Plain, 9109},
    {Kind::Card, 1200, 1200, 0.55, 150, 0.02, B::Cluttered, 9110},
    {Kind::Page, 1280, 960, 0.60, 0, 0, B::Plain, 9201},
    {Kind::Page, 1280, 960, 0.70, 6, 0.03, B::Textured, 9202},
    {Kind::Page, 1280, 960, 0.50, -15, 0.04, B::Cluttered, 9203},
    {Kind::Page, 1600, 1200, 0.75, 2, 0.06, B::Plain, 9204},
    {Kind::Page, 960, 1280, 0.80, -4, 0.02, B::Textured, 9205},
    {Kind::Page, 1280, 960, 0.40, 30, 0, B::Plain, 9206},
    {Kind::Page, 1280, 960, 0.55, -90, 0.03, B::Cluttered, 9207},
    {Kind::Page, 1280, 720, 0.45, 45, 0.05, B::Textured, 9208},
};

class ShippedModels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The roads fall back to classic searches without the network; these tests are about
        // the models, so a missing edge network is a failure, not a skip.
        ASSERT_TRUE(tp::_ensure_pidinet()) << "the edge network in models/ did not load";
    }
    // The roads write the detection debug log into the working directory.
    tt::ScopedWorkingDir dir_;
};

void judge(Kind kind, const char* name) {
    std::vector<double> ious;
    double worst_large = 1.0;
    for (const PhotoCase& c : kCases) {
        if (c.kind != kind) continue;
        Outcome o = run(c);
        ious.push_back(o.iou);
        std::printf("%s seed %u: share %.2f IoU %.4f\n", name, c.seed, o.share, o.iou);
        if (o.share >= kLargeDocumentShare) {
            worst_large = std::min(worst_large, o.iou);
            EXPECT_GE(o.iou, kAimWorstIou) << name << " seed " << c.seed << " covering " << o.share;
        }
    }
    double mean = std::accumulate(ious.begin(), ious.end(), 0.0) / ious.size();
    std::printf("%s: mean IoU %.4f (aim %.2f), worst where >= %.0f %% of the frame %.4f (aim %.2f)\n", name, mean,
                kAimMeanIou, kLargeDocumentShare * 100, worst_large, kAimWorstIou);
    EXPECT_GE(mean, kAimMeanIou) << name;
}

TEST_F(ShippedModels, CardChainFindsRenderedCards) { judge(Kind::Card, "card"); }

TEST_F(ShippedModels, HouseholdChainFindsRenderedPages) { judge(Kind::Page, "page"); }

}  // namespace
