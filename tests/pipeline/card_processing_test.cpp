/*
 * Checks the road from a photo's bytes to the finished card: decode_photo turns the bytes into an
 * upright three-channel image, and process_card_image cuts the card out at the given corners, or
 * takes the whole photo when none are given and none are found, then enhances and brightens it.
 * Results are compared with the rendered card, with each other or with known grey levels, through
 * mean differences that leave room for resampling and JPEG loss. The fixture renders one card and
 * one photo for its whole suite, and the tests only read them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <zlib.h>

#include "pipeline/image_processor.h"
#include "support/exif.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

const char* const kUnreadable = "无法读取图片，请确认是有效图片文件";

// Averages the first three channels, so both images must be three-channel and of equal size.
double mean_abs_diff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3;
}

// A PNG signature and header claiming `w` x `h` pixels, with no pixel data.
tp::Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
    tp::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h}) {
        // PNG stores numbers with the high byte first: a width of 64 becomes 0, 0, 0, 64.
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    for (std::uint8_t v : {8, 2, 0, 0, 0}) b.push_back(v);
    // The checksum covers the chunk's type and data but not its length: it starts after 8
    // signature and 4 length bytes, at 12, and spans 4 + 13 = 17 bytes. It has to be right, or the
    // header itself would be refused and the missing pixel data never reached.
    const uLong crc = crc32(0, b.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(crc >> shift));
    return b;
}

void expect_card_result(const tp::ProcessedImage& r) {
    ASSERT_EQ(r.image.size(), cv::Size(tp::CARD_STANDARD_W, tp::CARD_STANDARD_H));
    ASSERT_EQ(r.image.type(), CV_8UC3);
    double lo = 0;
    // minMaxLoc takes a single channel, so the three are laid out as one; the minimum then covers
    // every channel of every pixel.
    cv::minMaxLoc(r.image.reshape(1), &lo);
    EXPECT_GE(lo, 10.0) << "every channel gains 10";
    cv::Mat decoded = cv::imdecode(r.jpeg, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.size(), r.image.size());
    ASSERT_EQ(decoded.type(), CV_8UC3);
    // The JPEG must show the same picture as the image returned beside it, apart from compression
    // loss.
    EXPECT_LT(mean_abs_diff(decoded, r.image), 3.0);
}

class CardProcessing : public ::testing::Test {
protected:
    // The order is fixed: the photo is made from the card and the JPEG from the photo, which is
    // why photo_->corners also fit jpeg_.
    static void SetUpTestSuite() {
        card_ = new tt::Document(tt::render_card());
        const cv::Size size(900, 700);
        photo_ = new tt::Photo(tt::place_document(
            *card_, size, tt::centred_quad(size, tp::CARD_RATIO, 0.75, 8, 0.05)));
        jpeg_ = new tp::Bytes(tt::encode(photo_->image, ".jpg", 95));
    }
    static void TearDownTestSuite() {
        delete card_;
        delete photo_;
        delete jpeg_;
    }
    static tt::Document* card_;
    static tt::Photo* photo_;
    static tp::Bytes* jpeg_;
};
tt::Document* CardProcessing::card_ = nullptr;
tt::Photo* CardProcessing::photo_ = nullptr;
tp::Bytes* CardProcessing::jpeg_ = nullptr;

TEST_F(CardProcessing, TrueCornersGiveTheCardUprightAndEnhanced) {
    tp::ProcessedImage r = tp::process_card_image(*jpeg_, photo_->corners);
    expect_card_result(r);
    // The card itself, enhanced and brightened the same way, away from its rounded corners.
    cv::Mat expected = tp::enhance_image(card_->image);
    cv::convertScaleAbs(expected, expected, 1.0, 10);
    // Leaves out 40 px on each side. What remains may differ by up to 8 levels on average, since
    // the card was resampled into the photo, compressed and resampled back.
    cv::Rect inner(40, 40, expected.cols - 80, expected.rows - 80);
    EXPECT_LT(mean_abs_diff(r.image(inner), expected(inner)), 8.0);
}

// Python's argmin/argmax put ties on the first point; without ties every order is the same card.
TEST_F(CardProcessing, AnyCornerOrderGivesTheSameImage) {
    const tp::Corners& c = photo_->corners;
    const cv::Mat first = tp::process_card_image(*jpeg_, c).image;
    // next_permutation stops after the last order, so starting from the sorted one visits the
    // other 23; the sorted order itself is `first`.
    std::array<int, 4> idx = {0, 1, 2, 3};
    while (std::next_permutation(idx.begin(), idx.end())) {
        tp::Corners shuffled = {c[idx[0]], c[idx[1]], c[idx[2]], c[idx[3]]};
        cv::Mat again = tp::process_card_image(*jpeg_, shuffled).image;
        EXPECT_EQ(cv::norm(again, first, cv::NORM_INF), 0.0)
            << idx[0] << idx[1] << idx[2] << idx[3];
    }
}

TEST_F(CardProcessing, CornersOutsideThePhotoAreUsedAsGiven) {
    // The left third of the quadrilateral lies beyond the photo's left edge.
    const tp::Corners outside = {{{-300, 100}, {600, 100}, {600, 668}, {-300, 668}}};
    tp::ProcessedImage r = tp::process_card_image(*jpeg_, outside);
    expect_card_result(r);
    cv::Mat gray;
    cv::cvtColor(r.image, gray, cv::COLOR_BGR2GRAY);
    // The quadrilateral is 900 px wide with 300 px beyond the edge, so in a 1011 px wide result
    // the photo begins near column 337. Columns 20 to 269 are well outside it, columns 600 to 989
    // well inside.
    const double beyond = cv::mean(gray(cv::Rect(20, 20, 250, 598)))[0];
    const double inside = cv::mean(gray(cv::Rect(600, 20, 390, 598)))[0];
    EXPECT_LT(beyond, 60.0) << "black outside the photo, only enhanced and brightened";
    EXPECT_GT(inside, beyond + 40);
}

// A smooth gradient holds nothing card-like: the whole photo is squeezed to the card's size.
TEST(CardProcessingWithoutCorners, WholePhotoIsResizedWhenNoCardIsFound) {
    cv::Mat photo(300, 1200, CV_8UC3);
    // Grey runs from 40 to 219 and rises one level about every 7 columns, too gently to form an
    // edge.
    for (int x = 0; x < photo.cols; ++x) photo.col(x).setTo(cv::Scalar::all(40 + x * 180 / 1200));
    tp::ProcessedImage r = tp::process_card_image(tt::encode(photo, ".png"));
    expect_card_result(r);
    cv::Mat gray;
    cv::cvtColor(r.image, gray, cv::COLOR_BGR2GRAY);
    auto column = [&](int x) { return cv::mean(gray.col(x))[0]; };
    // The gradient spans the full width: the 4:1 photo's aspect is not kept.
    EXPECT_LT(column(20) + 60, column(505));
    // Before enhancement, column 20 shows photo column 24 (grey 43) and column 505 about 599 (grey
    // 129), some 86 levels apart. A crop to the card's aspect would keep only about 475 photo
    // columns and spread about 35 levels between them, failing the first check.
    EXPECT_LT(column(505) + 30, column(990));
    EXPECT_NEAR(cv::mean(gray.row(10))[0], cv::mean(gray.row(627))[0], 3.0);
}

TEST(DecodePhoto, ColourLayoutOfEveryInput) {
    // A grey JPEG becomes three equal channels.
    cv::Mat grey(60, 80, CV_8UC1);
    cv::randu(grey, 0, 255);
    cv::Mat from_grey = tp::decode_photo(tt::encode(grey, ".jpg"));
    ASSERT_EQ(from_grey.type(), CV_8UC3);
    std::vector<cv::Mat> ch;
    cv::split(from_grey, ch);
    EXPECT_EQ(cv::norm(ch[0], ch[1], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ch[1], ch[2], cv::NORM_INF), 0.0);

    // A PNG with transparency keeps its colour channels, whatever the alpha says.
    cv::Mat rgba(60, 80, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    rgba(cv::Rect(0, 0, 40, 60)).setTo(cv::Scalar(200, 100, 50, 255));
    cv::Mat from_rgba = tp::decode_photo(tt::encode(rgba, ".png"));
    ASSERT_EQ(from_rgba.type(), CV_8UC3);
    // Row 30, column 70 lies in the fully transparent half; blending or multiplying by alpha would
    // have changed its colour.
    EXPECT_EQ(from_rgba.at<cv::Vec3b>(30, 70), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(from_rgba.at<cv::Vec3b>(30, 10), cv::Vec3b(200, 100, 50));

    const tp::Corners whole = {{{0, 0}, {79, 0}, {79, 59}, {0, 59}}};
    expect_card_result(tp::process_card_image(tt::encode(grey, ".jpg"), whole));
    expect_card_result(tp::process_card_image(tt::encode(rgba, ".png"), whole));
}

TEST(DecodePhoto, UnreadableBytesFailWithTheUsersMessage) {
    const tp::Bytes jpeg = tt::encode(cv::Mat(40, 40, CV_8UC3, cv::Scalar::all(128)), ".jpg");
    const tp::Bytes png = tt::encode(cv::Mat(40, 40, CV_8UC3, cv::Scalar::all(128)), ".png");
    const std::string text = "这不是图片, just some text\n";
    const struct {
        const char* what;
        tp::Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text file", tp::Bytes(text.begin(), text.end())},
        {"truncated JPEG header", tp::Bytes(jpeg.begin(), jpeg.begin() + 12)},
        {"PNG signature only", tp::Bytes(png.begin(), png.begin() + 8)},
        {"one zero byte", tp::Bytes(1, 0)},
        {"PNG header without pixel data", png_header_only(64, 48)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(tp::decode_photo(c.bytes).empty()) << c.what;
        try {
            // The all-zero corners span no area, so getting the expected message also shows that
            // the bytes are judged before the corners are used. An exception of another type
            // escapes the handler and fails the test.
            tp::process_card_image(c.bytes, tp::Corners{});
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kUnreadable) << c.what;
        }
    }
}

// Phones store the sensor's rows and an orientation tag; the decoded photo must be the upright
// one that the photo slot shows, so that corners picked there land on the same pixels here.
TEST_F(CardProcessing, OrientationTagIsHonoured) {
    // For tag 6 the 900 x 700 photo is stored turned counterclockwise as 700 x 900, and the
    // decoder must turn it clockwise to get 900 x 700 again. Ignoring the tag fails on the size
    // for 6 and 8, and on the pixels for 3, where the size is unchanged.
    const cv::Mat& upright = photo_->image;
    const struct {
        int orientation;
        int stored_rotation;  // how the stored rows are turned relative to the upright photo
    } cases[] = {
        {3, cv::ROTATE_180},
        {6, cv::ROTATE_90_COUNTERCLOCKWISE},
        {8, cv::ROTATE_90_CLOCKWISE},
    };
    const tp::ProcessedImage plain = tp::process_card_image(*jpeg_, photo_->corners);
    for (const auto& c : cases) {
        cv::Mat stored;
        cv::rotate(upright, stored, c.stored_rotation);
        const tp::Bytes tagged = tt::with_orientation(tt::encode(stored, ".jpg", 95), c.orientation);
        cv::Mat decoded = tp::decode_photo(tagged);
        ASSERT_EQ(decoded.size(), upright.size()) << c.orientation;
        EXPECT_LT(mean_abs_diff(decoded, upright), 2.0) << c.orientation;
        // The corners are those of the upright photo, passed unchanged; they fit only if
        // processing also applies the tag first.
        tp::ProcessedImage r = tp::process_card_image(tagged, photo_->corners);
        expect_card_result(r);
        EXPECT_LT(mean_abs_diff(r.image, plain.image), 3.0) << c.orientation;
    }
}

}  // namespace
