#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "pipeline/image_processor.h"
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
    const struct {
        const char* name;
        tp::Corners corners;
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
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }
}
