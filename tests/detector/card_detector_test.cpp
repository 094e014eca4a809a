/*
 * Drives detect_card end to end on small generated ONNX models and plain synthetic photos. A test
 * hands model bytes to the store through carry(), calls detect_card, then checks the corners, the
 * diagnostic log and the copies in the cache folder. The loaded model and the store entry outlive
 * a single test, so the fixture resets both, and TMPDIR points each test at its own folder. The
 * detector also runs on the mirrored image and averages the two boxes, so a lone fake box at x =
 * 100 in a 640 input comes out centred at (100 + 540) / 2 = 320.
 */
#include "detector/card_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "inference/model_store.h"
#include "inference/onnx_engine.h"
#include "inference/temp_model_files.h"
#include "support/onnx_models.h"
#include "support/scratch.h"
#include "support/working_dir.h"

namespace tessavo::detector {
namespace {

namespace fs = std::filesystem;
using testing::DetectorBox;
using testing::DetectorModelParams;

// Counts occurrences by resuming the search one character after each hit, so overlapping matches
// count as well.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test starts with no model loaded, a temporary folder of its own and `model` as the
// carried detector.
class CardDetector : public ::testing::Test {
protected:
    void SetUp() override { reset_card_detector_for_testing(); }
    // The loaded model and the substituted bytes live outside the fixture; left in place, they
    // would reach into the next test.
    void TearDown() override {
        reset_card_detector_for_testing();
        set_model_bytes_for_testing(ModelEntry::YoloModel, std::nullopt);
    }

    // Has to run before the detect_card call that loads the model. A test that swaps models after
    // a successful load resets the detector first.
    void carry(const DetectorModelParams& params) {
        set_model_bytes_for_testing(ModelEntry::YoloModel, testing::build_detector_model(params));
    }
    // Returns the whole log since the test began, so counts taken from it are running totals over
    // all calls so far.
    std::string diag() const { return testing::file_contents(tmp / "qrn_diag.log"); }
    // With an error code, the iterator of a missing folder is simply at its end, so "no cache
    // folder" gives an empty list instead of an exception.
    std::vector<std::string> cached_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator((tmp / ".qrn_cache"), ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Declared before `env`, whose initialiser needs the path. Destruction runs in reverse, so the
    // guard goes before the folder does.
    testing::ScratchDir tmp;
    testing::EnvVarGuard env{"TMPDIR", tmp.path()};
};

TEST_F(CardDetector, FindsTheKnownBoxInPixelsOfANonSquarePhoto) {
    DetectorBox box;
    box.cx = 320, box.cy = 320, box.w = 200, box.h = 100, box.angle = 0;
    carry({640, {box}});
    // 1000 x 600 in 640: gain 0.64, 128 rows of padding above and below.
    auto corners = detect_card(cv::Mat(600, 1000, CV_8UC3, cv::Scalar::all(0)));
    ASSERT_TRUE(corners.has_value());
    // Right edge: (320 + 100) / 0.64 = 656.25. Bottom edge: (320 + 50 - 128) / 0.64 = 378.125. The
    // order is bottom right, top right, top left, bottom left.
    const cv::Point2f want[4] = {
        {656.25f, 378.125f}, {656.25f, 221.875f}, {343.75f, 221.875f}, {343.75f, 378.125f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR((*corners)[k].x, want[k].x, 1e-3) << k;
        EXPECT_NEAR((*corners)[k].y, want[k].y, 1e-3) << k;
    }
    const std::string log = diag();
    EXPECT_EQ(count(log, "[YOLO] 临时模型路径: " + (tmp / ".qrn_cache") + "/m"), 1u);
    EXPECT_EQ(count(log, "[YOLO] 临时模型大小: " +
                             std::to_string(testing::build_detector_model({640, {box}}).size()) +
                             " 字节"),
              1u);
    EXPECT_EQ(count(log, "[YOLO] 模型加载成功 (card_type=idcard)"), 1u);

    // The model stays loaded: a second call writes and logs nothing more.
    EXPECT_TRUE(detect_card(cv::Mat(600, 1000, CV_8UC3, cv::Scalar::all(0))).has_value());
    EXPECT_EQ(diag(), log);
    EXPECT_EQ(cached_files().size(), 1u);
}

TEST_F(CardDetector, ReadsTheInputSizeFromTheModelOr640WhenDynamic) {
    struct Case {
        // 0 builds a model whose input size is dynamic.
        int model_size;
        double input;        // the size the detector letterboxes to
        double expect_gain;  // for a 1280 x 1280 photo
    };
    for (const Case& c : {Case{320, 320, 0.25}, Case{0, 640, 0.5}}) {
        SCOPED_TRACE(c.model_size);
        // Without this the model of the previous case would stay loaded and answer for this one.
        reset_card_detector_for_testing();
        DetectorBox box;
        box.cx = 100, box.cy = 100, box.w = 40, box.h = 20;
        carry({c.model_size, {box}});
        auto corners = detect_card(cv::Mat(1280, 1280, CV_8UC3, cv::Scalar::all(0)));
        ASSERT_TRUE(corners.has_value());
        // The fake's box stays put in the mirrored run too, so the mean centre is the middle.
        EXPECT_NEAR((*corners)[0].x, (c.input / 2 + 20) / c.expect_gain, 1e-3);
        // Mirroring leaves y alone: the bottom edge is 100 + 20 / 2 = 110, which is 440 in the
        // photo at gain 0.25 and 220 at gain 0.5.
        EXPECT_NEAR((*corners)[0].y, 110 / c.expect_gain, 1e-3);
    }
}

TEST_F(CardDetector, ThresholdEdgeAndTiesAreDecidedWithoutLogging) {
    auto at_x = [](float cx, float score) {
        DetectorBox b;
        b.cx = cx, b.cy = 300, b.w = 100, b.h = 50, b.scores = {score, 0.0f};
        return b;
    };
    // Four boxes make a 2 x 2 grid. The scores are exact in binary, so 0.5 really equals the
    // threshold below and the two middle boxes really tie.
    carry({640, {at_x(100, 0.25f), at_x(200, 0.5f), at_x(300, 0.5f), at_x(400, 0.125f)}});
    const cv::Mat photo(640, 640, CV_8UC3, cv::Scalar::all(0));
    auto tie = detect_card(photo, 0.5, "hukou");
    ASSERT_TRUE(tie.has_value());
    // First of the two best: cell 1, whose mirror on the 2 x 2 grid is cell 0, so its centre is
    // the mean of 200 and 640 - 100 (cell 2 would give 270).
    EXPECT_FLOAT_EQ(((*tie)[0].x + (*tie)[2].x) / 2, 370.0f);
    EXPECT_FALSE(detect_card(photo, 0.5000001).has_value());
    // The load has already written its lines, so comparing with this snapshot shows just what the
    // next call adds.
    const std::string before = diag();
    EXPECT_FALSE(detect_card(photo, 0.75).has_value());
    EXPECT_EQ(diag(), before);  // "nothing found" is no failure
}

TEST_F(CardDetector, FeedsTheModelRgbInUnitRangeWithGreyPadding) {
    // The first class score is the mean of the input's red channel. A pure red 400 x 200 photo
    // fills half of the input; the grey padding (114) fills the rest.
    DetectorBox box;
    box.scores = {0.0f, 0.0f};
    // Makes the score depend on the red channel alone; the base scores above are zero.
    box.score_gain_rgb_mean = {1, 0, 0};
    carry({64, {box}});
    const cv::Mat red(200, 400, CV_8UC3, cv::Scalar(0, 0, 255));
    // At gain 0.16 the photo covers 64 x 32 of the 64 x 64 input, which gives 0.5 + 0.2235 =
    // 0.7235. With red and blue swapped the score would be 0.2235 and the first check would fail.
    const double mean_red = 0.5 * 1.0 + 0.5 * 114.0 / 255;
    // The score itself is not returned, so two thresholds just below and just above the expected
    // value bracket it.
    EXPECT_TRUE(detect_card(red, mean_red - 1e-4).has_value());
    EXPECT_FALSE(detect_card(red, mean_red + 1e-4).has_value());
}

TEST_F(CardDetector, EmptyStoreEntryFailsBeforeWritingAndIsRetried) {
    // An empty string is an entry without bytes, which differs from the std::nullopt that TearDown
    // passes.
    set_model_bytes_for_testing(ModelEntry::YoloModel, std::string());
    const std::size_t registered = registered_temp_files().size();
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(0));
    // The totals have to grow by one per attempt, which shows that a failed load is tried again
    // and logged again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_FALSE(detect_card(photo, 0.3, "hukou").has_value());
        const std::string log = diag();
        EXPECT_EQ(count(log, "[YOLO] 模型加载失败(hukou): tessavo::detector::ModelLoadError: "),
                  size_t(attempt));
        EXPECT_EQ(count(log, "[YOLO] 完整堆栈:\n  in _get_yolo_model: "), size_t(attempt));
        // The path line belongs to writing the copy, so its absence shows that the load failed
        // before that step.
        EXPECT_EQ(count(log, "临时模型路径"), 0u);
    }
    EXPECT_TRUE(cached_files().empty());
    EXPECT_EQ(registered_temp_files().size(), registered);

    // No reset here: the earlier failures must not keep a good model from loading.
    carry({640, {DetectorBox{}}});
    EXPECT_TRUE(detect_card(photo).has_value());
    EXPECT_EQ(count(diag(), "[YOLO] 模型加载成功 (card_type=idcard)"), 1u);
}

// Every attempt writes its copy and removes it again when the load fails: retries never pile
// up copies, not even for a run that later crashes.
TEST_F(CardDetector, UnloadableModelLeavesNoCopyBehind) {
    set_model_bytes_for_testing(ModelEntry::YoloModel, std::string("this is not an ONNX graph"));
    // The list can hold copies kept by earlier tests in the same process, so only the difference
    // from this baseline means anything.
    const std::size_t registered = registered_temp_files().size();
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(0));
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(detect_card(photo).has_value());
    EXPECT_TRUE(cached_files().empty());
    EXPECT_EQ(registered_temp_files().size(), registered);
    const std::string log = diag();
    EXPECT_EQ(count(log, "[YOLO] 临时模型路径: "), 3u);
    EXPECT_EQ(
        count(log,
              "[YOLO] 模型加载失败(idcard): tessavo::detector::ModelLoadError: not an ONNX model"),
        3u);
    EXPECT_EQ(count(log, "  in _get_yolo_model: loading the model (" + (tmp / ".qrn_cache/m")), 3u);

    // The model that loads keeps its one copy until exit.
    carry({640, {DetectorBox{}}});
    // The answer does not matter here; the call is made for the load it triggers.
    detect_card(photo);
    EXPECT_EQ(cached_files().size(), 1u);
    EXPECT_EQ(registered_temp_files().size(), registered + 1);
}

TEST_F(CardDetector, ImagesTheModelCannotTakeAreLoggedDetectionFailures) {
    carry({640, {DetectorBox{}}});
    struct Case {
        const char* name;
        cv::Mat image;
    };
    const Case cases[] = {
        {"grey image", cv::Mat(100, 100, CV_8UC1, cv::Scalar(0))},
        {"empty image", cv::Mat()},
        {"16-bit image", cv::Mat(100, 100, CV_16UC3, cv::Scalar::all(0))},
    };
    std::size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(detect_card(c.image, 0.3, "hukou").has_value());
        const std::string log = diag();
        // The increment happens here, once per image, and the stack check below relies on the new
        // value, so the two checks must stay in this order.
        EXPECT_EQ(count(log, "[YOLO] 检测失败(hukou): std::invalid_argument: "), ++failures);
        EXPECT_EQ(count(log, "[YOLO] 完整堆栈:\n  in detect_card: letterboxing the image (image "),
                  failures);
    }
}

TEST_F(CardDetector, ConcurrentFirstCallsLoadOnceAndAllAnswer) {
    carry({640, {DetectorBox{}}});
    const std::size_t registered = registered_temp_files().size();
    constexpr int kThreads = 8;
    std::atomic<int> answered{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Heights run from 480 to 550, so the threads letterbox photos of different shapes at
            // the same time.
            cv::Mat photo(480 + 10 * i, 640, CV_8UC3, cv::Scalar::all(i * 20));
            if (detect_card(photo, 0.3, i % 2 ? "hukou" : "idcard")) ++answered;
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered, kThreads);
    EXPECT_EQ(registered_temp_files().size(), registered + 1);
    // The card type is left out of the searched text because either kind of thread may be the one
    // that loads.
    EXPECT_EQ(count(diag(), "[YOLO] 模型加载成功"), 1u);
}

TEST_F(CardDetector, OverrideAnswersInsteadOfTheModel) {
    // With this entry the real path would fail and log, so a result together with an empty log
    // proves that the override stood in for all of it.
    set_model_bytes_for_testing(ModelEntry::YoloModel, std::string());
    Corners fixed{cv::Point2f(1, 2), cv::Point2f(3, 4), cv::Point2f(5, 6), cv::Point2f(7, 8)};
    set_detect_card_override([&](const cv::Mat&, double, const std::string&) { return fixed; });
    auto got = detect_card(cv::Mat(10, 10, CV_8UC3));
    // Cleared before the first assertion that can leave the test, because the lambda refers to the
    // local `fixed`.
    set_detect_card_override(nullptr);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)[3], fixed[3]);
    EXPECT_TRUE(diag().empty());
}

TEST_F(CardDetector, ModelFileAnswersInsteadOfTheCarriedOne) {
    // The carried model finds its box elsewhere; the file's graph finds its own.
    DetectorBox carried;
    carried.cx = 100, carried.cy = 100, carried.w = 40, carried.h = 20;
    carry({640, {carried}});
    // Here a bad file throws to the caller, whereas detect_card turns a failed load into a log
    // entry and an empty result.
    EXPECT_THROW(_use_card_detector_file(tmp.write_file("broken.onnx", "no model")), ModelLoadError);
    DetectorBox box;
    box.cx = 320, box.cy = 320, box.w = 200, box.h = 100;
    _use_card_detector_file(tmp.write_file("other.onnx", testing::build_detector_model({640, {box}})));
    auto corners = detect_card(cv::Mat(640, 640, CV_8UC3, cv::Scalar::all(0)));
    ASSERT_TRUE(corners.has_value());
    // Top left corner at gain 1: 320 - 100 = 220 and 320 - 50 = 270. The carried model would have
    // given 300 and 90.
    EXPECT_NEAR((*corners)[2].x, 220, 1e-3);
    EXPECT_NEAR((*corners)[2].y, 270, 1e-3);
    // The file is used without a copy in the cache, and the carried model was not written out
    // either.
    EXPECT_TRUE(cached_files().empty());
}

}  // namespace
}  // namespace tessavo::detector
