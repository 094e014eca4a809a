/*
 * Tests the geometry around the detector network without running one. fit_letterbox picks the
 * scale and padding, letterbox_blob fills the input tensor, mirrored_blob flips it,
 * merge_mirrored_output joins the outputs of the plain and the mirrored run, and best_box_corners
 * picks a box and maps it back to photo pixels. Outputs are built by hand with output_of in the
 * layout [1, rows, boxes], where the rows are cx, cy, w, h, the class scores and the angle.
 * Malformed shapes must throw, while an output without boxes is an ordinary empty answer.
 */
#include "detector/yolo_obb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessavo::detector {
namespace {

TEST(Letterbox, FitsCentredWithTheOddPixelRightOrBelow) {
    struct Case {
        cv::Size image;
        int size;
        double gain;
        int pad_x, pad_y;
    };
    // The longer side sets the gain: 640 / 1000 = 0.64 turns 600 rows into 384, and half of the
    // remaining 256 is the padding of 128.
    const Case cases[] = {
        {{1000, 600}, 640, 0.64, 0, 128},   {{600, 1000}, 640, 0.64, 128, 0},
        {{640, 640}, 640, 1.0, 0, 0},       {{1600, 1600}, 640, 0.4, 0, 0},
        {{101, 50}, 64, 64.0 / 101, 0, 16},  // 50 * 0.6337 = 31.7 -> 32 rows, 32 to pad: 16 + 16
        {{100, 61}, 64, 0.64, 0, 12},        // 61 * 0.64 = 39.04 -> 39 rows, 25 to pad: 12 + 13
        {{320, 200}, 640, 2.0, 0, 120},      // small images are scaled up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image << " into " << c.size);
        Letterbox box = fit_letterbox(c.image, c.size);
        EXPECT_EQ(box.size, c.size);
        EXPECT_DOUBLE_EQ(box.gain, c.gain);
        EXPECT_EQ(box.pad_x, c.pad_x);
        EXPECT_EQ(box.pad_y, c.pad_y);
    }
    // A side of zero has no gain, so it is refused instead of divided by.
    EXPECT_THROW(fit_letterbox({0, 10}, 640), std::invalid_argument);
}

TEST(Letterbox, BlobIsRgbInUnitRangeOnGreyPadding) {
    // Blue, green, red thirds side by side.
    cv::Mat image(61, 100, CV_8UC3, cv::Scalar(255, 0, 0));
    // The scalars are in OpenCV's blue, green, red order.
    image.colRange(33, 66).setTo(cv::Scalar(0, 255, 0));
    image.colRange(66, 100).setTo(cv::Scalar(0, 0, 255));
    // Gain 0.64 gives 39 image rows and 25 of padding, an odd number, so an error in splitting it
    // would shift the rows checked below.
    Letterbox box = fit_letterbox(image.size(), 64);
    cv::Mat blob = letterbox_blob(image, box);
    ASSERT_EQ(blob.dims, 4);
    EXPECT_EQ((std::vector<int>{blob.size[0], blob.size[1], blob.size[2], blob.size[3]}),
              (std::vector<int>{1, 3, 64, 64}));
    // Each channel is a plane of its own, 64 floats to a row.
    auto at = [&](int ch, int y, int x) { return blob.ptr<float>(0, ch)[y * 64 + x]; };
    const float grey = 114.0f / 255;
    // Padding above (rows 0..11) and below (rows 51..63), image in rows 12..50.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_FLOAT_EQ(at(ch, 0, 30), grey);
        EXPECT_FLOAT_EQ(at(ch, 11, 30), grey);
        EXPECT_FLOAT_EQ(at(ch, 51, 30), grey);
        EXPECT_FLOAT_EQ(at(ch, 63, 30), grey);
    }
    // Channel 0 is red: the right third; channel 2 is blue: the left third.
    EXPECT_FLOAT_EQ(at(0, 30, 60), 1.0f);
    // The seams of the photo land near columns 21 and 42, so columns 3, 32 and 60 lie well inside
    // one colour and scaling cannot blend them.
    EXPECT_FLOAT_EQ(at(2, 30, 60), 0.0f);
    EXPECT_FLOAT_EQ(at(2, 30, 3), 1.0f);
    EXPECT_FLOAT_EQ(at(0, 30, 3), 0.0f);
    // Rows 12 and 50 are the first and last of the image; together with rows 11 and 51 above they
    // pin both borders of the padding.
    EXPECT_FLOAT_EQ(at(1, 12, 32), 1.0f);
    EXPECT_FLOAT_EQ(at(1, 50, 32), 1.0f);

    EXPECT_THROW(letterbox_blob(cv::Mat(10, 10, CV_8UC1), box), std::invalid_argument);
    EXPECT_THROW(letterbox_blob(cv::Mat(), box), std::invalid_argument);
}

// A [1, rows, N] output from columns of (cx, cy, w, h, scores..., angle).
cv::Mat output_of(const std::vector<std::vector<float>>& boxes) {
    // The first box sets the row count, so the list must not be empty and the boxes must be
    // equally long.
    const int rows = static_cast<int>(boxes.front().size());
    const int n = static_cast<int>(boxes.size());
    int sizes[] = {1, rows, n};
    cv::Mat out(3, sizes, CV_32F);
    // Values of one kind lie next to each other: with 4 boxes, the angle (row 6) of box 1 is
    // element 6 * 4 + 1 = 25.
    for (int b = 0; b < n; ++b)
        for (int r = 0; r < rows; ++r) out.ptr<float>(0)[r * n + b] = boxes[b][r];
    return out;
}

// Gain 1 and no padding, so corners come back in the coordinates of the output itself.
const Letterbox kIdentity{640, 1.0, 0, 0};

void expect_corners(const std::optional<Corners>& got, const std::vector<cv::Point2f>& want) {
    // A failure leaves this helper before the optional is read; the calling test still goes on.
    ASSERT_TRUE(got.has_value());
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR((*got)[k].x, want[k].x, 1e-3) << "corner " << k;
        EXPECT_NEAR((*got)[k].y, want[k].y, 1e-3) << "corner " << k;
    }
}

// v1 is half the width along the box's angle and v2 half the height at a right angle to it. Turned
// by 90 degrees they are (0, 100) and (-50, 0), so the first corner is (300 - 50, 200 + 100) =
// (250, 300).
TEST(BestBoxCorners, CornersFollowTheBoxOrderAndItsAngle) {
    // Upright 200 x 100 box at (300, 200): c+v1+v2, c+v1-v2, c-v1-v2, c-v1+v2.
    expect_corners(
        best_box_corners(output_of({{300, 200, 200, 100, 0.9f, 0.1f, 0}}), 0.3, kIdentity),
        {{400, 250}, {400, 150}, {200, 150}, {200, 250}});
    // Turned by 90 degrees: the width runs down the image.
    expect_corners(best_box_corners(output_of({{300, 200, 200, 100, 0.9f, 0.1f, float(M_PI / 2)}}),
                                    0.3, kIdentity),
                   {{250, 300}, {350, 300}, {350, 100}, {250, 100}});
    // 30 degrees, checked against the rotation written out.
    const float a = float(M_PI / 6);
    // As y grows downwards, a positive angle turns clockwise on screen. The offset (100, 50) goes
    // to (300 + 86.6 - 25, 200 + 50 + 43.3), about (361.6, 293.3).
    auto rot = [&](float dx, float dy) {
        return cv::Point2f(300 + dx * std::cos(a) - dy * std::sin(a),
                           200 + dx * std::sin(a) + dy * std::cos(a));
    };
    expect_corners(
        best_box_corners(output_of({{300, 200, 200, 100, 0.9f, 0.1f, a}}), 0.3, kIdentity),
        {rot(100, 50), rot(100, -50), rot(-100, -50), rot(-100, 50)});
}

TEST(BestBoxCorners, LetterboxIsUndone) {
    // A 1000 x 600 photo in 640: gain 0.64, 128 rows of padding above.
    Letterbox box = fit_letterbox({1000, 600}, 640);
    // The padding comes off before the division by the gain: the top edge is (320 - 50 - 128) /
    // 0.64 = 221.875.
    expect_corners(
        best_box_corners(output_of({{320, 320, 200, 100, 0.9f, 0.1f, 0}}), 0.3, box),
        {{656.25f, 378.125f}, {656.25f, 221.875f}, {343.75f, 221.875f}, {343.75f, 378.125f}});
}

TEST(BestBoxCorners, PicksTheBestClassScoreAndTheFirstOnTies) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> boxes;
        double threshold;
        int expect;  // index of the box whose centre x is returned, -1 for none
    };
    // Each box: centre x = 100 * (index + 1), so the winner can be read off the corners.
    auto b = [](int i, float s0, float s1) {
        return std::vector<float>{100.0f * (i + 1), 50, 20, 10, s0, s1, 0};
    };
    // In the tie, box 1 reaches 0.7 through its first class and box 2 through its second, so the
    // order of boxes decides and not the class. Comparisons with NaN are false, so a NaN score
    // must neither win nor hide the 0.4 beside it.
    const Case cases[] = {
        {"highest score wins", {b(0, 0.4f, 0.1f), b(1, 0.8f, 0.2f), b(2, 0.5f, 0.6f)}, 0.3, 1},
        {"any class counts", {b(0, 0.4f, 0.1f), b(1, 0.2f, 0.9f), b(2, 0.5f, 0.6f)}, 0.3, 1},
        {"tie goes to the first", {b(0, 0.2f, 0.1f), b(1, 0.7f, 0.1f), b(2, 0.1f, 0.7f)}, 0.3, 1},
        {"equal to the threshold passes", {b(0, 0.5f, 0.1f)}, 0.5, 0},
        {"just below the threshold fails", {b(0, 0.5f, 0.1f)}, 0.5000001, -1},
        {"nothing above zero", {b(0, 0.0f, 0.0f)}, 0.3, -1},
        {"not-a-number scores never win", {b(0, NAN, NAN), b(1, 0.4f, NAN)}, 0.3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = best_box_corners(output_of(c.boxes), c.threshold, kIdentity);
        if (c.expect < 0) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        // Corners 0 and 2 are opposite, so their mean is the centre whatever the size of the box.
        float cx = ((*got)[0].x + (*got)[2].x) / 2;
        EXPECT_FLOAT_EQ(cx, 100.0f * (c.expect + 1));
    }
}

TEST(BestBoxCorners, NoBoxesAndForeignLayouts) {
    // Seven rows are a proper layout; zero boxes just means that nothing was found.
    int none[] = {1, 7, 0};
    EXPECT_FALSE(best_box_corners(cv::Mat(3, none, CV_32F), 0.3, kIdentity).has_value());
    // Five rows hold the four box values and the angle but leave no room for a class score.
    int too_few_rows[] = {1, 5, 10};
    EXPECT_THROW(best_box_corners(cv::Mat(3, too_few_rows, CV_32F, cv::Scalar(0)), 0.3, kIdentity),
                 std::runtime_error);
    int batch_of_two[] = {2, 7, 10};
    EXPECT_THROW(best_box_corners(cv::Mat(3, batch_of_two, CV_32F, cv::Scalar(0)), 0.3, kIdentity),
                 std::runtime_error);
    EXPECT_THROW(best_box_corners(cv::Mat(7, 10, CV_32F, cv::Scalar(0)), 0.3, kIdentity),
                 std::runtime_error);
}

TEST(MirroredBlob, FlipsEveryPlaneLeftToRight) {
    int sizes[] = {1, 2, 2, 3};
    cv::Mat blob(4, sizes, CV_32F);
    // Numbers the floats in memory order. Each row of three is reversed in place, so 0 1 2 becomes
    // 2 1 0, while rows and channels keep their order.
    for (int k = 0; k < 12; ++k) blob.ptr<float>()[k] = float(k);
    cv::Mat m = mirrored_blob(blob);
    ASSERT_EQ(m.size, blob.size);
    const float want[] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(m.ptr<float>()[k], want[k]) << k;
}

TEST(MergeMirroredOutput, MapsTheMirroredCellsBackAndAveragesTheBoxesNotTheScores) {
    // A 2 x 2 grid on a 32-pixel input: cells 0 1 / 2 3, so column 0 mirrors onto column 1.
    constexpr int kInput = 32;
    struct Case {
        const char* name;
        std::vector<float> box, mirror_box;  // the mirrored run's box, in cell 1 of its output
        std::vector<float> want;             // the merged box of cell 0
    };
    // Second case: the mirrored x of 20 maps back to 32 - 20 = 12 and averages with 10 to 11; the
    // angle -0.4 becomes 0.4 and averages with 0.2 to 0.3. Third case: 1.5 and -1.5 have a plain
    // mean of 0, a flat line, but -1.5 is the same line as 1.64, and the mean of those is pi / 2.
    const Case cases[] = {
        {"the same box seen mirrored comes back unchanged",
         {10, 12, 20, 8, 0.8f, 0.1f, 0.3f}, {22, 12, 20, 8, 0.8f, 0.1f, -0.3f},
         {10, 12, 20, 8, 0.8f, 0.1f, 0.3f}},
        {"two boxes meet halfway, the scores stay the first run's",
         {10, 12, 20, 8, 0.8f, 0.1f, 0.2f}, {20, 14, 24, 6, 0.6f, 0.3f, -0.4f},
         {11, 13, 22, 7, 0.8f, 0.1f, 0.3f}},
        {"lines near upright average to upright, not to flat",
         {10, 12, 20, 8, 0.8f, 0.1f, 1.5f}, {22, 12, 20, 8, 0.8f, 0.1f, 1.5f},
         {10, 12, 20, 8, 0.8f, 0.1f, float(M_PI / 2)}},
    };
    // Fills the cells that are not under test, with values unlike those of the cases, so a box
    // taken from the wrong cell shows.
    const std::vector<float> other{5, 5, 4, 4, 0.1f, 0.1f, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat a = output_of({c.box, other, other, other});
        // The box sits in cell 1 because mirroring swaps the two columns; merging has to pair it
        // with cell 0 of the first run.
        cv::Mat b = output_of({other, c.mirror_box, other, other});
        cv::Mat m = merge_mirrored_output(a, b, kInput);
        ASSERT_EQ(m.size, a.size);
        for (int r = 0; r < 7; ++r) {
            // Four cells to a row, so r * 4 is the value of cell 0.
            float got = m.ptr<float>()[r * 4];
            if (r == 6) got = float(std::remainder(got, M_PI));  // a line's angle is one modulo pi
            float want = r == 6 ? float(std::remainder(c.want[r], M_PI)) : c.want[r];
            // pi / 2 and -pi / 2 are the same upright line and rounding may yield either sign, so
            // only here is the sign dropped.
            if (r == 6 && std::abs(std::abs(want) - M_PI / 2) < 1e-4) {
                EXPECT_NEAR(std::abs(got), M_PI / 2, 1e-4) << "row " << r;
            } else {
                EXPECT_NEAR(got, want, 1e-4) << "row " << r;
            }
        }
    }
}

TEST(MergeMirroredOutput, RefusesOutputsOfTwoLayoutsOrNoSquareGrid) {
    const std::vector<float> box{5, 5, 4, 4, 0.1f, 0.1f, 0};
    cv::Mat four = output_of({box, box, box, box});
    // Four and nine cells are both square grids, so it is the mismatch between them that has to be
    // refused.
    EXPECT_THROW(merge_mirrored_output(four, output_of({box, box, box, box, box, box, box, box, box}), 32),
                 std::runtime_error);
    cv::Mat three = output_of({box, box, box});
    // The two outputs agree here, but three cells form no square, so columns could not be
    // mirrored.
    EXPECT_THROW(merge_mirrored_output(three, three, 32), std::runtime_error);
    EXPECT_THROW(merge_mirrored_output(cv::Mat(7, 4, CV_32F, cv::Scalar(0)), cv::Mat(7, 4, CV_32F, cv::Scalar(0)), 32),
                 std::runtime_error);
}

}  // namespace
}  // namespace tessavo::detector
