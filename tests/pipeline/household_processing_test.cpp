#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <array>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/image_processor.h"
#include "pipeline/table_frame.h"
#include "support/fakes.h"
#include "support/onnx_models.h"
#include "support/render.h"
#include "support/working_dir.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

const cv::Size kPhoto(1200, 900);
// A slightly turned page in perspective, well inside the photo.
const tp::Corners kTilted = {{{190, 160}, {1010, 190}, {990, 790}, {170, 760}}};
// An upright page, for the table-frame road (which finds upright rectangles only).
const tp::Corners kUpright = {{{170, 150}, {1030, 150}, {1030, 782}, {170, 782}}};

tt::Photo page_photo(const tp::Corners& where) {
    return tt::place_document(tt::render_household_page(845, 620, 40), kPhoto, where);
}

tp::Corners rect(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The table frame that the table-frame search widens into `page` (upright): 0.18 of the
// frame's width inside each side, 0.2 of its height inside the top and bottom.
tp::Corners frame_inside(const tp::Corners& page) {
    const float w = page[1].x - page[0].x, h = page[3].y - page[0].y;
    const float tw = w / 1.36f, th = h / 1.4f;
    return rect(page[0].x + 0.18f * tw, page[0].y + 0.2f * th, page[1].x - 0.18f * tw, page[3].y - 0.2f * th);
}

// A detector that answers with `corners` as its box's cyclic order starting at `start`.
tt::ScopedDetector detector_giving(std::optional<tp::Corners> corners, int start = 2) {
    return tt::ScopedDetector([corners, start](const cv::Mat&, double, const std::string& kind)
                                  -> std::optional<tp::Corners> {
        EXPECT_EQ(kind, "hukou");
        if (!corners) return std::nullopt;
        tp::Corners cyclic;
        for (int i = 0; i < 4; ++i) cyclic[i] = (*corners)[(start + i) % 4];
        return cyclic;
    });
}

// Corners TL, TR, BR, BL moved `by` pixels out in x and in y: every side then lies beyond the
// refinement's Canny reach (15 px) and within its edge-map reach (35 px).
tp::Corners grown(const tp::Corners& c, float by) {
    return {{{c[0].x - by, c[0].y - by}, {c[1].x + by, c[1].y - by}, {c[2].x + by, c[2].y + by},
             {c[3].x - by, c[3].y + by}}};
}

bool contains(const std::vector<std::string>& log, const std::string& prefix) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The result the processing must give for a warp of `img` by `pts` (or the whole photo).
cv::Mat expected_page(const cv::Mat& img, const std::optional<tp::Corners>& pts) {
    cv::Mat page;
    if (pts) {
        page = tp::four_point_transform(img, *pts, tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H, 0, 0);
    } else {
        cv::resize(img, page, cv::Size(tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H), 0, 0, cv::INTER_LANCZOS4);
    }
    page = tp::enhance_image(page);
    cv::convertScaleAbs(page, page, 1.0, 10);
    return page;
}

bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// Each test runs in its own working directory, with no detector and no edge network unless it
// sets them.
class HouseholdDetection : public ::testing::Test {
protected:
    tt::ScopedWorkingDir cwd_;
};

TEST_F(HouseholdDetection, DetectorCornersRefinedOntoThePage) {
    const tt::Photo photo = page_photo(kTilted);
    auto det = detector_giving(grown(kTilted, 22));
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(kPhoto, kTilted));
    const std::optional<tp::Corners> found = tp::detect_household_page(photo.image);
    ASSERT_TRUE(found.has_value());
    const auto log = tt::debug_log_messages();
    EXPECT_LT(tt::worst_corner_error(*found, kTilted), 3.0);
    EXPECT_EQ(*found, tp::order_points(*found));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[融合] 户口本 YOLO+PiDiNet 自适应精修成功");
    EXPECT_FALSE(contains(log, "PiDiNet"));  // the table-frame road did not run
}

TEST_F(HouseholdDetection, DetectorCornersKeptWhenRefinementHasNothingToDo) {
    const tt::Photo photo = page_photo(kTilted);
    auto det = detector_giving(kTilted, 3);
    int edge_calls = 0;
    tt::ScopedEdgeNetwork net(tt::fake_edge_network(kPhoto, kTilted, {}, &edge_calls));
    const std::optional<tp::Corners> found = tp::detect_household_page(photo.image);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, kTilted);  // ordered, already inside the photo
    EXPECT_EQ(edge_calls, 0);
    const auto log = tt::debug_log_messages();
    EXPECT_FALSE(contains(log, "[融合]"));
    EXPECT_FALSE(contains(log, "PiDiNet"));
}

TEST_F(HouseholdDetection, RejectedDetectorCornersSendTheSearchToTheTableFrame) {
    const tt::Photo photo = page_photo(kUpright);
    struct Case {
        const char* what;
        std::optional<tp::Corners> detector;
    };
    const Case cases[] = {
        {"nothing", std::nullopt},
        {"too small", rect(500, 400, 515, 412)},
        {"square", rect(300, 200, 800, 700)},
    };
    for (const Case& c : cases) {
        tt::clear_debug_log();
        auto det = detector_giving(c.detector);
        tt::ScopedEdgeNetwork net(tt::fake_edge_network(kPhoto, frame_inside(kUpright)));
        const std::optional<tp::Corners> found = tp::detect_household_page(photo.image);
        ASSERT_TRUE(found.has_value()) << c.what;
        EXPECT_LT(tt::worst_corner_error(*found, kUpright), 8.0) << c.what;
        const auto log = tt::debug_log_messages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "PiDiNet扩展后角点: " + tp::format_corner_list(*found)) << c.what;
        EXPECT_FALSE(contains(log, "[融合]"));
    }
}

TEST_F(HouseholdDetection, TableFrameNotFound) {
    // A 16 : 9 photo without any edge: the whole image is the wrong shape in both passes.
    const cv::Mat photo(540, 960, CV_8UC3, cv::Scalar(128, 128, 128));
    auto det = detector_giving(std::nullopt);
    tt::ScopedEdgeNetwork net([](const cv::Mat& img) { return std::optional<cv::Mat>(cv::Mat::zeros(img.size(), CV_32FC1)); });
    EXPECT_FALSE(tp::detect_household_page(photo).has_value());
    EXPECT_EQ(tt::debug_log_messages().back(), "PiDiNet未找到表格边框");
}

TEST_F(HouseholdDetection, TableFrameSearchRaising) {
    const tt::Photo photo = page_photo(kUpright);
    auto det = detector_giving(std::nullopt);
    tt::ScopedEdgeNetwork net([](const cv::Mat&) -> std::optional<cv::Mat> { throw std::runtime_error("edge boom"); });
    EXPECT_FALSE(tp::detect_household_page(photo.image).has_value());
    EXPECT_EQ(tt::debug_log_messages(), std::vector<std::string> {"PiDiNet异常: edge boom"});
}

TEST_F(HouseholdDetection, UnwritableDebugLogChangesNoResult) {
    const tt::Photo photo = page_photo(kUpright);
    tt::block_debug_log();
    {
        auto det = detector_giving(grown(kTilted, 22));
        tt::ScopedEdgeNetwork net(tt::fake_edge_network(kPhoto, kTilted));
        const std::optional<tp::Corners> found = tp::detect_household_page(page_photo(kTilted).image);
        ASSERT_TRUE(found.has_value());
        EXPECT_LT(tt::worst_corner_error(*found, kTilted), 3.0);
    }
    {
        auto det = detector_giving(std::nullopt);
        tt::ScopedEdgeNetwork net(tt::fake_edge_network(kPhoto, frame_inside(kUpright)));
        const std::optional<tp::Corners> found = tp::detect_household_page(photo.image);
        ASSERT_TRUE(found.has_value());
        EXPECT_LT(tt::worst_corner_error(*found, kUpright), 8.0);
    }
}

class HouseholdProcessing : public HouseholdDetection {};

TEST_F(HouseholdProcessing, UserCornersInEveryOrderGiveTheSamePage) {
    const tt::Photo photo = page_photo(kTilted);
    const tp::Bytes bytes = tt::encode(photo.image, ".png");
    const cv::Mat img = tp::decode_photo(bytes);
    const cv::Mat expected = expected_page(img, kTilted);
    std::array<int, 4> idx = {0, 1, 2, 3};
    do {
        const tp::Corners in = {kTilted[idx[0]], kTilted[idx[1]], kTilted[idx[2]], kTilted[idx[3]]};
        const tp::ProcessedImage out = tp::process_household_page(bytes, in);
        ASSERT_TRUE(same(out.image, expected)) << idx[0] << idx[1] << idx[2] << idx[3];
    } while (std::next_permutation(idx.begin(), idx.end()));
    EXPECT_TRUE(tt::debug_log_messages().empty());  // no detection, no log
}

TEST_F(HouseholdProcessing, ResultSizeBrighteningAndJpegBytes) {
    const tt::Photo photo = page_photo(kTilted);
    const tp::ProcessedImage out = tp::process_household_page(tt::encode(photo.image), kTilted);
    EXPECT_EQ(out.image.size(), cv::Size(tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H));
    EXPECT_EQ(out.image.type(), CV_8UC3);
    double lowest = 0;
    cv::minMaxLoc(out.image.reshape(1), &lowest);
    EXPECT_GE(lowest, 10.0);
    const cv::Mat decoded = cv::imdecode(out.jpeg, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.size(), cv::Size(tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H));
    EXPECT_EQ(decoded.channels(), 3);
    EXPECT_LT(cv::norm(decoded, out.image, cv::NORM_L1) / out.image.total() / 3, 3.0);
}

TEST_F(HouseholdProcessing, CornersAreClippedIntoThePhotoWhateverTheirSource) {
    const tt::Photo photo = page_photo(kTilted);
    const tp::Bytes bytes = tt::encode(photo.image, ".png");
    const cv::Mat img = tp::decode_photo(bytes);
    const float W = float(kPhoto.width), H = float(kPhoto.height);

    // User corners beyond the borders move onto them; one exactly on the last pixel stays.
    const tp::Corners outside = {{{-20, 5}, {W + 100, -7}, {W - 1, H - 1}, {3, H + 200}}};
    const tp::Corners clipped = {{{0, 5}, {W - 1, 0}, {W - 1, H - 1}, {3, H - 1}}};
    const cv::Mat out = tp::process_household_page(bytes, outside).image;
    EXPECT_TRUE(same(out, expected_page(img, clipped)));
    EXPECT_FALSE(same(out, expected_page(img, outside)));

    // Table-frame corners reaching the photo's width and height go to the last column and row:
    // a 4 : 3 photo with no edges at all is taken whole.
    auto det = detector_giving(std::nullopt);
    tt::ScopedEdgeNetwork net([](const cv::Mat& m) { return std::optional<cv::Mat>(cv::Mat::zeros(m.size(), CV_32FC1)); });
    ASSERT_EQ(tp::detect_household_page(img), std::optional<tp::Corners>(rect(0, 0, W, H)));
    EXPECT_TRUE(same(tp::process_household_page(bytes).image, expected_page(img, rect(0, 0, W - 1, H - 1))));
}

TEST_F(HouseholdProcessing, DetectedCornersAreUsedWhenNoneAreGiven) {
    const tt::Photo photo = page_photo(kTilted);
    const tp::Bytes bytes = tt::encode(photo.image, ".png");
    auto det = detector_giving(kTilted, 1);
    const cv::Mat out = tp::process_household_page(bytes).image;
    EXPECT_TRUE(same(out, expected_page(tp::decode_photo(bytes), kTilted)));
}

TEST_F(HouseholdProcessing, NothingFoundStretchesTheWholePhoto) {
    const tt::Photo photo = page_photo(kTilted);
    const tp::Bytes bytes = tt::encode(photo.image, ".png");
    auto det = detector_giving(std::nullopt);  // and no edge network
    const cv::Mat out = tp::process_household_page(bytes).image;
    EXPECT_TRUE(same(out, expected_page(tp::decode_photo(bytes), std::nullopt)));
}

TEST_F(HouseholdProcessing, BytesThatAreNoImageAreRefused) {
    const tp::Bytes jpeg = tt::encode(page_photo(kTilted).image);
    const tp::Bytes cases[] = {{}, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
                               tp::Bytes(jpeg.begin(), jpeg.begin() + 200)};
    for (const tp::Bytes& bytes : cases) {
        try {
            tp::process_household_page(bytes, kTilted);
            ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "无法读取图片，请确认是有效图片文件");
        }
    }
}

TEST_F(HouseholdProcessing, UnwritableWorkingDirectoryDoesNotFailARun) {
    const tp::Bytes bytes = tt::encode(page_photo(kTilted).image);
    tt::block_debug_log();
    // Without corners every road writes the debug log; it must not matter.
    auto det = detector_giving(std::nullopt);
    tt::ScopedEdgeNetwork net([](const cv::Mat& m) { return std::optional<cv::Mat>(cv::Mat::zeros(m.size(), CV_32FC1)); });
    EXPECT_EQ(tp::process_household_page(bytes).image.size(), cv::Size(tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H));
    EXPECT_EQ(tp::process_household_page(bytes, kTilted).image.size(),
              cv::Size(tp::HUKOU_STANDARD_W, tp::HUKOU_STANDARD_H));
}

TEST_F(HouseholdDetection, NoEdgeNetworkMeansNoTableFrame) {
    tt::ScopedEdgeModelDir nowhere(cwd_.path());  // no model pair there, no download
    auto det = detector_giving(std::nullopt);
    EXPECT_FALSE(tp::detect_household_page(page_photo(kUpright).image).has_value());
    EXPECT_EQ(tt::debug_log_messages(), std::vector<std::string> {"PiDiNet未找到表格边框"});
}

// The real edge network, no detector: the table-frame road on rendered pages whose table stands
// in from the paper by the shares the search widens by. The corner errors are printed for the
// record; the bound only catches a search gone astray.
TEST(HouseholdRealNetwork, TableFrameFindsRenderedPages) {
    const std::optional<std::string> model_dir = tt::shared_pidinet_dir();
    if (!model_dir) GTEST_SKIP() << "real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet";
    tt::ScopedWorkingDir cwd;
    tt::ScopedEdgeModelDir sources(*model_dir);
    tt::ScopedDetector det([](const cv::Mat&, double, const std::string&) { return std::optional<tp::Corners>(); });
    struct Case {
        cv::Size photo;
        tp::Corners page;
        tt::Background background;
    };
    const Case cases[] = {
        {kPhoto, kUpright, tt::Background::Plain},
        {kPhoto, kUpright, tt::Background::Textured},
        {{1600, 1200}, rect(260, 230, 1380, 1053), tt::Background::Plain},
    };
    for (const Case& c : cases) {
        const int w = int(c.page[1].x - c.page[0].x), h = int(c.page[3].y - c.page[0].y);
        // The frame stands 0.18 of the table's width in from the sides, 0.2 of its height in
        // from the top and bottom.
        const cv::Size inset(int(std::lround(0.18 * w / 1.36)), int(std::lround(0.2 * h / 1.4)));
        const tt::Photo photo =
            tt::place_document(tt::render_household_page_inset(w, h, inset), c.photo, c.page, c.background);
        const std::optional<tp::Corners> found = tp::detect_household_page(photo.image);
        ASSERT_TRUE(found.has_value()) << c.photo;
        const double error = tt::worst_corner_error(*found, c.page);
        std::cout << "[ record ] " << c.photo << " page " << w << "x" << h << ": worst corner error " << error
                  << " px\n";
        EXPECT_LT(error, 0.04 * w) << c.photo;
    }
}

}  // namespace
