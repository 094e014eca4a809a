/*
 * Checks the two roads that turn photo bytes and four given corners into a finished document, one
 * for cards and one for household pages. The first test feeds both roads corners that enclose
 * nothing usable and expects an exception with a fixed message. The second runs both roads on
 * rendered photos and compares image and JPEG bytes with a reference that decodes the whole photo
 * first. Both tests loop over a table of roads and a table of cases, so a new case is tried on
 * both roads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "pipeline/document_steps.h"
#include "pipeline/image_processor.h"
#include "support/exif.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

const cv::Size kPhoto(600, 400);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string kNotFinite = "角点坐标无效，请重新调整四个角点";
const std::string kOffPhoto = "四个角点没有围住图片上的区域，请重新调整四个角点";

using Road = std::function<tp::ProcessedImage(const tp::Bytes&, const tp::Corners&)>;

}  // namespace

// Corners that cannot give a page are refused with a readable reason on both roads, never warped
// into a flat grey page reported as a result.
TEST(UnusableCorners, AreRefusedOnBothRoads) {
    cv::Mat photo(kPhoto, CV_8UC3, cv::Scalar(30, 160, 90));
    const tp::Bytes bytes = tt::encode(photo, ".png");
    // The cases cover coordinates that are not finite, quadrilaterals off the photo and
    // quadrilaterals without area. "beyond the top-left corner" is the subtle one: its bounding
    // box reaches (5, 5) and so overlaps the photo, but the side from (-10, 5) to (5, -10) runs
    // along x + y = -5 and never touches it. A check of the bounding box alone would accept it.
    const struct {
        const char* name;
        tp::Corners corners;
        // This refers to one of the constants above, which outlive the table.
        const std::string& message;
    } cases[] = {
        {"one corner not a number", {{{10, 10}, {kNaN, 10}, {500, 300}, {10, 300}}}, kNotFinite},
        {"one corner infinitely far", {{{10, 10}, {kInf, 10}, {500, 300}, {10, 300}}}, kNotFinite},
        {"wholly left of the photo",
         {{{-900, 10}, {-100, 10}, {-100, 300}, {-900, 300}}},
         kOffPhoto},
        {"wholly below the photo", {{{10, 500}, {500, 500}, {500, 800}, {10, 800}}}, kOffPhoto},
        {"beyond the top-left corner", {{{-10, 5}, {5, -10}, {-60, -60}, {-80, -20}}}, kOffPhoto},
        {"all four on one point", {{{200, 200}, {200, 200}, {200, 200}, {200, 200}}}, kOffPhoto},
        {"all four on one line", {{{10, 100}, {200, 100}, {400, 100}, {590, 100}}}, kOffPhoto},
    };
    const struct {
        const char* name;
        Road process;
    } roads[] = {
        {"card",
         [](const tp::Bytes& b, const tp::Corners& c) { return tp::process_card_image(b, c); }},
        {"page",
         [](const tp::Bytes& b, const tp::Corners& c) { return tp::process_household_page(b, c); }},
    };
    for (const auto& road : roads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            try {
                road.process(bytes, c.corners);
                // Execution gets here only when nothing was thrown. An exception that is not a
                // runtime_error passes the handler and fails the test as well.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }
}

namespace {

tp::Bytes jpeg_of(const tt::Photo& photo, int quality) { return tt::encode(photo.image, ".jpg", quality); }

}  // namespace

// With corners given, both roads decode only what the warp reads; the result is the one of the
// whole photo decoded and finished, to the byte, for photos of several sizes and forms, corners
// inside, reaching beyond the photo (clipped on the page road) and on turned photos.
TEST(GivenCorners, SameResultAsTheWholePhotoDecoded) {
    const tt::Document card = tt::render_card(505, 319, 3);
    const tt::Document page = tt::render_household_page(844, 620, 30, 4);
    // The corners are fractions, so a case keeps its shape at any photo size. In "beyond the top
    // left" the first corner becomes (-80, -48) on the 800 x 600 photo.
    const struct {
        const char* name;
        cv::Size size;
        tp::Corners where;  // as fractions of the photo's width and height
        int quality;
        int orientation;  // 0: no tag
    } cases[] = {
        {"centred", {1203, 901}, {{{0.2f, 0.25f}, {0.8f, 0.22f}, {0.78f, 0.7f}, {0.23f, 0.75f}}}, 92, 0},
        {"odd size, small document", {641, 479}, {{{0.41f, 0.4f}, {0.6f, 0.43f}, {0.58f, 0.57f}, {0.4f, 0.55f}}}, 95, 0},
        {"at the bottom right edge", {1000, 750}, {{{0.5f, 0.5f}, {1.0f, 0.52f}, {0.999f, 1.0f}, {0.52f, 0.99f}}}, 85, 0},
        {"beyond the top left", {800, 600}, {{{-0.1f, -0.08f}, {0.5f, 0.02f}, {0.45f, 0.4f}, {0.02f, 0.45f}}}, 90, 0},
        {"plain orientation tag", {900, 700}, {{{0.1f, 0.1f}, {0.7f, 0.15f}, {0.72f, 0.6f}, {0.12f, 0.66f}}}, 90, 1},
        {"turned by its tag", {900, 700}, {{{0.1f, 0.1f}, {0.7f, 0.15f}, {0.72f, 0.6f}, {0.12f, 0.66f}}}, 90, 6},
    };
    const struct {
        const char* name;
        const tt::Document& doc;
        cv::Size standard;
        // The roads treat corners beyond the photo differently: the card road uses them as given,
        // the page road moves them into the photo. The reference needs the same choice to be
        // comparable.
        tp::OffPhotoCorners off_photo;
        std::function<tp::ProcessedImage(const tp::Bytes&, const tp::Corners&)> road;
    } roads[] = {
        {"card", card, {tp::CARD_STANDARD_W, tp::CARD_STANDARD_H}, tp::OffPhotoCorners::kUseAsGiven,
         [](const tp::Bytes& b, const tp::Corners& c) { return tp::process_card_image(b, c); }},
        {"page", page, {tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H}, tp::OffPhotoCorners::kClipIntoPhoto,
         [](const tp::Bytes& b, const tp::Corners& c) { return tp::process_household_page(b, c); }},
    };
    for (const auto& road : roads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            // The same points place the document in the photo and are later handed to the road, so
            // the corners match the document exactly.
            const tp::Corners where = tt::scaled_quad(c.where, c.size);
            const tt::Photo photo = tt::place_document(road.doc, c.size, where, tt::Background::Textured, 5);
            tp::Bytes bytes = jpeg_of(photo, c.quality);
            // Tag 6 asks for a quarter turn, which makes the 900 x 700 photo 700 x 900. The
            // corners reach at most x = 648 and y = 462, so they fit either frame.
            if (c.orientation) bytes = tt::with_orientation(bytes, c.orientation);
            // The reference gets the same bytes, corners, standard size and corner policy, which
            // leaves the way of decoding as the difference under test.
            const tp::ProcessedImage expected =
                tp::finish_document(tp::read_photo(bytes), where, road.standard, road.off_photo);
            const tp::ProcessedImage got = road.road(bytes, where);
            // A NORM_INF of 0 means that no channel of any pixel differs by even one step.
            EXPECT_EQ(cv::norm(got.image, expected.image, cv::NORM_INF), 0.0);
            EXPECT_TRUE(got.jpeg == expected.jpeg);
        }
    }
}
