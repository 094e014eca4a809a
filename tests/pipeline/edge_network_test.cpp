/*
 * Checks how the edge network is found, opened and run. The program tries its carried copy through
 * a cache folder, then the models folder, then a download of graph and weights. The fixture
 * replaces each of these sources, so a test decides which step succeeds and reads the printed
 * lines and recorded downloads to see the path taken. Small models with known parameters make the
 * expected edge map computable, which shows which weights were really loaded. The sources and
 * carried copies are global state: they are set before a call and reset after each test.
 */
#include "pipeline/edge_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <opencv2/imgproc.hpp>

#include "inference/model_store.h"
#include "support/fakes.h"
#include "support/http_server.h"
#include "support/onnx_models.h"
#include "support/render.h"
#include "support/scratch.h"
#include "support/working_dir.h"

namespace tessavo::pipeline {
namespace {

namespace fs = std::filesystem;
using detector::ModelEntry;
using testing::EdgeModelParams;
using testing::file_contents;

// The weights live in a second file beside the graph, so both have to be present under these names
// before a session can open.
const std::string kGraph = "table5_pidinet_tiny.onnx";
const std::string kData = "table5_pidinet_tiny.onnx.data";
const std::string kGraphUrl = "https://models.example/table5_pidinet_tiny.onnx";
const std::string kDataUrl = "https://models.example/table5_pidinet_tiny.onnx.data";

cv::Mat colour_noise(int w, int h, int seed = 7) {
    cv::Mat img(h, w, CV_8UC3);
    // Setting the generator's state on each call makes the image depend on size and seed alone,
    // not on what was drawn before.
    cv::theRNG().state = static_cast<std::uint64_t>(seed);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(256));
    return img;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// One recorded call of the fake download, kept so that tests can check order, target path and
// options.
struct Download {
    std::string url, path;
    platform::HttpOptions options;
};

// Each test: its own temporary folder, a "models" folder beside a pretend program, no carried
// copy of either network unless the test carries one, and a fake download serving `served`.
class EdgeNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before install_sources, which copies the path into the sources. The
        // folder itself is not created here, so tests start without it.
        model_dir = app / "models";
        carry(std::nullopt);
        carry_refinement(std::nullopt);
        install_sources(kGraphUrl, kDataUrl);
    }
    void TearDown() override {
        // Sources and carried copies belong to the process, not to the fixture. Left in place,
        // they would reach later tests, and the download lambda would hold a pointer to a
        // destroyed fixture.
        set_pidinet_sources_for_testing(std::nullopt);
        for (ModelEntry entry : testing::kEdgeEntries) detector::set_model_bytes_for_testing(entry, std::nullopt);
    }

    void install_sources(const std::string& graph_url, const std::string& data_url) {
        PidinetSources sources;
        // The path is copied, so a test that changes model_dir afterwards has to call restart()
        // for it to take effect.
        sources.model_dir = model_dir;
        sources.onnx_url = graph_url;
        sources.data_url = data_url;
        sources.download = [this](const std::string& url, const std::string& path,
                                  const platform::HttpOptions& options) {
            // The download may run on any thread that asks for the network first, so the record
            // and the table of replies are used under a lock.
            std::lock_guard<std::mutex> lock(mutex);
            // The call is recorded before the lookup, so a refused download counts too.
            downloads.push_back({url, path, options});
            auto it = served.find(url);
            if (it == served.end()) throw platform::HttpError("HTTP 404 for " + url);
            write_file(path, it->second);
        };
        set_pidinet_sources_for_testing(sources);
    }
    // Carried copy: none = empty store entries.
    void carry(const std::optional<testing::OnnxModelFiles>& files) {
        detector::set_model_bytes_for_testing(ModelEntry::PidinetOnnx, files ? files->graph : "");
        detector::set_model_bytes_for_testing(ModelEntry::PidinetData, files ? files->data : "");
    }
    // The refinement's carried copy: none = empty store entries.
    void carry_refinement(const std::optional<testing::OnnxModelFiles>& files) {
        detector::set_model_bytes_for_testing(ModelEntry::RefineEdgesOnnx, files ? files->graph : "");
        detector::set_model_bytes_for_testing(ModelEntry::RefineEdgesData, files ? files->data : "");
    }
    // A later process: the session is gone, files on disk stay.
    void restart() { install_sources(kGraphUrl, kDataUrl); }

    void serve(const testing::OnnxModelFiles& files) {
        served[kGraphUrl] = files.graph;
        served[kDataUrl] = files.data;
    }
    std::string cache_dir() const { return tmp / ".qrn_cache/pidinet"; }

    // True when the open session computes the map of `params`.
    bool session_computes(const EdgeModelParams& params) {
        // The call opens a session if none is open yet. The result is compared with the map
        // calculated from params, so a session with other weights returns false.
        cv::Mat image = colour_noise(32, 24);
        auto edges = _pidinet_edge_detect(image);
        return edges &&
               cv::norm(*edges, testing::expected_edge_map(image, params), cv::NORM_INF) < 1e-5;
    }
    // Runs `fn` and returns what it printed.
    template <class Fn>
    std::string printed(Fn fn) {
        ::testing::internal::CaptureStdout();
        // A fatal assertion inside fn leaves only fn, so the capture is still ended on the next
        // line.
        fn();
        return ::testing::internal::GetCapturedStdout();
    }

    // The declaration order matters: env reads the path of tmp when it is built, and it is
    // destroyed first, so TMPDIR is restored before the folder goes away.
    testing::ScratchDir tmp, app;
    testing::EnvVarGuard env{"TMPDIR", tmp.path()};
    std::string model_dir;
    std::mutex mutex;
    std::map<std::string, std::string> served;
    std::vector<Download> downloads;
    // params must stay above model, whose initialiser reads it.
    const EdgeModelParams params;
    const testing::OnnxModelFiles model = testing::build_edge_model(params);
};

TEST_F(EdgeNetwork, CarriedCopyIsWrittenToTheCacheOnceAndReusedByLaterRuns) {
    carry(model);
    // A carried copy that opens is silent, so printed text would mean that a fallback was tried.
    std::string out = printed([&] { EXPECT_TRUE(_ensure_pidinet()); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(file_contents(cache_dir() + "/" + kGraph), model.graph);
    EXPECT_EQ(file_contents(cache_dir() + "/" + kData), model.data);
    struct stat dir_st {};
    ASSERT_EQ(::stat(cache_dir().c_str(), &dir_st), 0);
    // The cache sits in the shared temporary folder, so the owner alone gets access to it.
    EXPECT_EQ(dir_st.st_mode & 0777, 0700u);
    EXPECT_TRUE(session_computes(params));

    struct stat before {};
    ASSERT_EQ(::stat((cache_dir() + "/" + kGraph).c_str(), &before), 0);
    // Dropping the session forces the next call back to the files; otherwise it would return at
    // once and prove nothing about the cache.
    restart();
    EXPECT_TRUE(_ensure_pidinet());
    struct stat after {};
    ASSERT_EQ(::stat((cache_dir() + "/" + kGraph).c_str(), &after), 0);
    // Replacing the file would change its inode, and writing into it would change its modification
    // time, so the two checks cover both ways.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(downloads.empty());
    EXPECT_FALSE(fs::exists(model_dir + "/" + kGraph));
}

TEST_F(EdgeNetwork, CacheFileThatDiffersFromTheCarriedCopyIsRewritten) {
    carry(model);
    fs::create_directories(cache_dir());
    // A truncated graph, and weights of the same size from another model (an earlier version).
    EdgeModelParams other = params;
    // Changed parameters give weights of equal length but other values. Comparing sizes alone
    // would keep them, and the session would compute the wrong map.
    other.weight_b = -4, other.bias = 2;
    write_file(cache_dir() + "/" + kGraph, model.graph.substr(0, model.graph.size() / 2));
    write_file(cache_dir() + "/" + kData, testing::build_edge_model(other).data);
    // This guards the setup: with a different length the test would no longer cover the equal-size
    // case.
    ASSERT_EQ(testing::build_edge_model(other).data.size(), model.data.size());

    EXPECT_TRUE(_ensure_pidinet());
    EXPECT_EQ(file_contents(cache_dir() + "/" + kGraph), model.graph);
    EXPECT_EQ(file_contents(cache_dir() + "/" + kData), model.data);
    EXPECT_TRUE(session_computes(params));
}

TEST_F(EdgeNetwork, CacheFileWithTheCarriedBytesIsKept) {
    carry(model);
    fs::create_directories(cache_dir());
    // Here the test writes the cache files itself, so the program must recognise them by content
    // and not by having written them earlier.
    write_file(cache_dir() + "/" + kGraph, model.graph);
    write_file(cache_dir() + "/" + kData, model.data);
    struct stat before {};
    ASSERT_EQ(::stat((cache_dir() + "/" + kData).c_str(), &before), 0);

    EXPECT_TRUE(_ensure_pidinet());
    struct stat after {};
    ASSERT_EQ(::stat((cache_dir() + "/" + kData).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
}

TEST_F(EdgeNetwork, UnusableCarriedCopyFallsBackToModelsBesideTheProgram) {
    struct Case {
        const char* name;
        std::optional<testing::OnnxModelFiles> carried;
        std::function<void(const std::string& tmp)> damage;
        const char* reason;
    };
    testing::OnnxModelFiles broken = model;
    // The graph alone is broken, so the copy reaches the cache folder's step and fails when it is
    // opened as a model.
    broken.graph = "not a graph";
    // Each case gives the start of the one line printed before the fallback: no copy at all, a
    // copy that does not open, and a cache folder that is a symbolic link and therefore refused.
    const Case cases[] = {
        {"nothing carried", std::nullopt, [](const std::string&) {},
         "[PiDiNet] 嵌入模型加载失败: the program carries no copy of table5_pidinet_tiny.onnx"},
        {"carried graph broken", broken, [](const std::string&) {},
         "[PiDiNet] 嵌入模型加载失败: not an ONNX model: "},
        {"cache folder is a link", model,
         [](const std::string& tmp) {
             fs::create_directories(tmp + "/elsewhere");
             fs::create_symlink(tmp + "/elsewhere", tmp + "/.qrn_cache");
         },
         "[PiDiNet] 嵌入模型加载失败: 文件夹是符号链接，已拒绝使用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache name has to be free before damage() runs, because creating the link fails on
        // an existing path. remove_all deletes a link itself and not the folder it points to.
        fs::remove_all(tmp / ".qrn_cache");
        fs::remove_all(model_dir);
        c.damage(tmp.path());
        carry(c.carried);
        // The comma expression creates the folder first and then passes its path on, so it exists
        // before the files are written.
        testing::write_model_files((fs::create_directories(model_dir), model_dir), kGraph, model);
        // Without this the session opened by the previous case would answer, and the fallback
        // would not run.
        restart();
        downloads.clear();
        std::string out = printed([&] { EXPECT_TRUE(_ensure_pidinet()); });
        EXPECT_EQ(out.rfind(c.reason, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // Both files are in the models folder, so nothing needs to be fetched.
        EXPECT_TRUE(downloads.empty());
        EXPECT_TRUE(session_computes(params));
    }
}

TEST_F(EdgeNetwork, AMissingFileInModelsDownloadsBothGraphFirst) {
    // The rounds start with neither file, with the graph alone and with the weights alone. A
    // single file cannot be matched to a fresh partner, so both are fetched and the stale one is
    // overwritten.
    for (const std::string& present : {std::string(), kGraph, kData}) {
        SCOPED_TRACE("present: " + present);
        fs::remove_all(model_dir);
        fs::create_directories(model_dir);
        if (!present.empty()) write_file(model_dir + "/" + present, "stale");
        serve(model);
        restart();
        downloads.clear();
        std::string out = printed([&] { EXPECT_TRUE(_ensure_pidinet()); });
        EXPECT_EQ(out,
                  "[PiDiNet] 嵌入模型加载失败: the program carries no copy of "
                  "table5_pidinet_tiny.onnx (it was missing from models/ when it was built)\n");
        ASSERT_EQ(downloads.size(), 2u);
        EXPECT_EQ(downloads[0].url, kGraphUrl);
        // The files go straight to their final names in the models folder, graph before weights.
        EXPECT_EQ(downloads[0].path, model_dir + "/" + kGraph);
        EXPECT_EQ(downloads[1].url, kDataUrl);
        EXPECT_EQ(downloads[1].path, model_dir + "/" + kData);
        for (const Download& d : downloads) {
            EXPECT_EQ(d.options.connect_timeout_s, 15);
            EXPECT_EQ(d.options.low_speed_limit_bps, 1024);
            EXPECT_EQ(d.options.low_speed_time_s, 60);
            EXPECT_EQ(d.options.timeout_s, 0);
        }
        // This also shows that the "stale" content is gone, since the graph or weights would not
        // load with it.
        EXPECT_TRUE(session_computes(params));
    }
}

TEST_F(EdgeNetwork, ModelsFolderIsCreatedWhenMissing) {
    serve(model);
    // A download that works prints nothing about downloading; the line about the missing carried
    // copy may still appear.
    EXPECT_TRUE(printed([&] { EXPECT_TRUE(_ensure_pidinet()); }).find("下载") == std::string::npos);
    EXPECT_TRUE(fs::is_directory(model_dir));
    EXPECT_EQ(downloads.size(), 2u);
}

TEST_F(EdgeNetwork, FailedDownloadsAreReportedAndTriedAgainOnEveryCall) {
    struct Case {
        const char* name;
        std::string graph_url, data_url;
        bool serve_data;
        const char* line;
        // The count includes refused downloads. The first case asks for both files, the second
        // stops before asking, and the third fetches the graph and then finds no address for the
        // weights.
        std::size_t downloads_per_call;
    };
    const Case cases[] = {
        {"server refuses the weights", kGraphUrl, kDataUrl, false,
         "[PiDiNet] 模型下载失败: HTTP 404 for "
         "https://models.example/table5_pidinet_tiny.onnx.data\n",
         2},
        {"no address built in", "", "", true,
         "[PiDiNet] 模型下载失败: no download address for table5_pidinet_tiny.onnx (build setting "
         "TESSAVO_PIDINET_ONNX_URL is empty)\n",
         0},
        {"no address for the weights", kGraphUrl, "", true,
         "[PiDiNet] 模型下载失败: no download address for table5_pidinet_tiny.onnx.data (build "
         "setting "
         "TESSAVO_PIDINET_DATA_URL is empty)\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A graph fetched by the previous case would otherwise still be there.
        fs::remove_all(model_dir);
        served.clear();
        served[kGraphUrl] = model.graph;
        if (c.serve_data) served[kDataUrl] = model.data;
        install_sources(c.graph_url, c.data_url);
        downloads.clear();
        for (int call = 1; call <= 2; ++call) {
            std::string out = printed(
                [&] { EXPECT_FALSE(_pidinet_edge_detect(colour_noise(8, 8)).has_value()); });
            // The carried copy is tried again on each call too, so its message comes back together
            // with the download's.
            EXPECT_NE(out.find("[PiDiNet] 嵌入模型加载失败: "), std::string::npos);
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            // The total grows by the same amount per call, for example 2 and then 4, so a failure
            // is not remembered and a graph already on disk is fetched again.
            EXPECT_EQ(downloads.size(), c.downloads_per_call * call);
        }
    }
}

// The program's own download, against a server on 127.0.0.1: a whole pair opens; a reply cut
// short leaves no file under the target's name, so the next call fetches again.
TEST_F(EdgeNetwork, OwnDownloadFetchesThePairAndABrokenReplyLeavesNothing) {
    // The handler reads this through a reference, so changing it later repairs the server's
    // replies without a new server.
    bool cut_short = true;
    testing::TestHttpServer server([&](const testing::TestRequest& req) {
        testing::TestReply reply;
        if (req.target == "/" + kGraph) {
            reply.body = model.graph;
        } else if (req.target == "/" + kData) {
            reply.body = model.data;
            // Announcing 100 bytes more than are sent makes the reply end early from the client's
            // point of view.
            if (cut_short) reply.announced_length = model.data.size() + 100;
        } else {
            reply.status = 404;
        }
        return reply;
    });
    // Starting from the defaults keeps the program's own download function, which the fixture had
    // replaced by its fake; only the folder and the addresses change.
    PidinetSources sources = default_pidinet_sources();
    sources.model_dir = model_dir;
    sources.onnx_url = server.url("/" + kGraph);
    sources.data_url = server.url("/" + kData);
    set_pidinet_sources_for_testing(sources);

    std::string out = printed([&] { EXPECT_FALSE(_ensure_pidinet()); });
    EXPECT_NE(out.find("[PiDiNet] 模型下载失败: "), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(model_dir + "/" + kGraph));
    // The graph arrived whole and stays, but the incomplete weights must not appear under their
    // final name, or the next call would take the pair as present.
    EXPECT_FALSE(fs::exists(model_dir + "/" + kData));
    EXPECT_EQ(std::distance(fs::directory_iterator(model_dir), fs::directory_iterator()),
              1);  // no leftovers

    cut_short = false;
    // There is no restart() here: the same process recovers once the server answers fully.
    EXPECT_TRUE(_ensure_pidinet());
    EXPECT_EQ(file_contents(model_dir + "/" + kData), model.data);
    EXPECT_TRUE(session_computes(params));
    EXPECT_EQ(server.requests().size(), 4u);  // both files, twice
}

TEST_F(EdgeNetwork, PresentButUnusablePairIsTrustedAndFailsOnEveryCall) {
    fs::create_directories(model_dir);
    testing::OnnxModelFiles short_data = model;
    // Three missing bytes leave both files present but make the weights too short for the graph.
    short_data.data.resize(short_data.data.size() - 3);
    testing::write_model_files(model_dir, kGraph, short_data);
    // Good copies are on offer, so the empty download list at the end shows that the program did
    // not ask for them, not that asking would have failed.
    serve(model);
    for (int call = 0; call < 2; ++call) {
        std::string out = printed([&] { EXPECT_FALSE(_ensure_pidinet()); });
        EXPECT_NE(out.find("[PiDiNet] 模型加载失败: external data file "
                           "table5_pidinet_tiny.onnx.data is too short"),
                  std::string::npos)
            << out;
    }
    EXPECT_TRUE(downloads.empty());
}

TEST_F(EdgeNetwork, EdgeMapHasTheImageSizeAndTheNetworksValues) {
    carry(model);
    // The sizes include odd sides, a single pixel and both orientations, so a map that is padded,
    // rounded or transposed would show up in the checks below.
    for (cv::Size size :
         {cv::Size(100, 60), cv::Size(639, 479), cv::Size(1, 1), cv::Size(60, 100)}) {
        SCOPED_TRACE(::testing::Message() << size);
        cv::Mat image = colour_noise(size.width, size.height, size.area());
        std::optional<cv::Mat> edges = _pidinet_edge_detect(image);
        ASSERT_TRUE(edges.has_value());
        EXPECT_EQ(edges->type(), CV_32FC1);
        EXPECT_EQ(edges->rows, size.height);
        EXPECT_EQ(edges->cols, size.width);
        EXPECT_LT(cv::norm(*edges, testing::expected_edge_map(image, params), cv::NORM_INF), 1e-5);
    }
}

TEST_F(EdgeNetwork, InferenceErrorsReachTheCaller) {
    carry(model);
    // A bad image raises an exception. An empty optional is reserved for a network that could not
    // be opened, so callers can tell the two apart.
    EXPECT_ANY_THROW(_pidinet_edge_detect(cv::Mat(20, 20, CV_8UC1, cv::Scalar(0))));
    EXPECT_ANY_THROW(_pidinet_edge_detect(cv::Mat()));
    EXPECT_TRUE(_pidinet_edge_detect(colour_noise(20, 20)).has_value());  // still usable
}

TEST_F(EdgeNetwork, ConcurrentFirstCallsOpenOnceAndAllGetTheirMaps) {
    // Nothing is carried and the models folder is missing, so the first opening has to go through
    // the download, which keeps the other threads waiting for it.
    serve(model);
    constexpr int kThreads = 6;
    // maps gets its full size before the threads start, so each thread writes its own element and
    // no reallocation can happen under them.
    std::vector<cv::Mat> images, maps(kThreads);
    // Size and content differ per thread, from 30 x 20 up to 35 x 30, so a map handed to the wrong
    // caller would be noticed.
    for (int i = 0; i < kThreads; ++i) images.push_back(colour_noise(30 + i, 20 + 2 * i, i));
    std::vector<std::thread> threads;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            if (auto m = _pidinet_edge_detect(images[i])) maps[i] = *m;
        });
    for (auto& t : threads) t.join();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Six threads starting their own opening would have fetched up to twelve files; two means that
    // one opening served them all.
    EXPECT_EQ(downloads.size(), 2u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // the carried copy, once
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_FALSE(maps[i].empty()) << i;
        EXPECT_LT(cv::norm(maps[i], testing::expected_edge_map(images[i], params), cv::NORM_INF),
                  1e-5);
    }
}

TEST_F(EdgeNetwork, OverrideStandsInForTheNetwork) {
    set_edge_network_override(
        [](const cv::Mat& img) { return cv::Mat(img.size(), CV_32F, cv::Scalar(0.25)); });
    EXPECT_TRUE(_ensure_pidinet());
    auto edges = _pidinet_edge_detect(colour_noise(10, 5));
    // The override is global, so it is removed before the first fatal assertion, which would
    // otherwise leave it set for later tests.
    set_edge_network_override(nullptr);
    ASSERT_TRUE(edges.has_value());
    // Row 4, column 9 is the last pixel of the 10 x 5 image.
    EXPECT_FLOAT_EQ(edges->at<float>(4, 9), 0.25f);
    EXPECT_TRUE(downloads.empty());
}

// With the real network: the strongest responses on a rendered card lie on its border.
TEST_F(EdgeNetwork, RealNetworkFindsTheCardBorder) {
    std::optional<std::string> shared = testing::shared_pidinet_dir();
    if (!shared)
        GTEST_SKIP() << "real edge network not found under $TESSAVO_SHARED_DIR/models/pidinet";
    // restart() must follow, because the installed sources still hold the earlier path.
    model_dir = *shared;
    restart();

    const cv::Size size(640, 480);
    testing::Photo photo = testing::place_document(
        testing::render_card(), size, testing::centred_quad(size, 1.585, 0.6, 12, 0.05),
        testing::Background::Textured, 3);
    std::optional<cv::Mat> edges = _pidinet_edge_detect(photo.image);
    ASSERT_TRUE(edges.has_value());
    ASSERT_EQ(edges->size(), size);

    // Distance of every pixel to the card's outline, ignoring a frame along the image's border
    // (where the network also responds).
    cv::Mat outline(size, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Point> poly;
    for (const cv::Point2f& p : photo.corners) poly.emplace_back(cvRound(p.x), cvRound(p.y));
    // distanceTransform measures the distance to the nearest zero pixel, so the outline is drawn
    // as 0 on a canvas of 255.
    cv::polylines(outline, poly, true, cv::Scalar(0), 1);
    cv::Mat dist;
    cv::distanceTransform(outline, dist, cv::DIST_L2, 3);
    const int frame = 8;
    std::vector<std::pair<float, float>> strength_dist;
    for (int y = frame; y < size.height - frame; ++y)
        for (int x = frame; x < size.width - frame; ++x)
            strength_dist.emplace_back(edges->at<float>(y, x), dist.at<float>(y, x));
    // The strongest 1 % of pixels.
    const std::size_t top = strength_dist.size() / 100;
    // Sorting everything is not needed: nth_element moves the strongest pixels to the front in no
    // particular order, and the loop below only counts them.
    std::nth_element(strength_dist.begin(), strength_dist.begin() + top, strength_dist.end(),
                     [](auto& a, auto& b) { return a.first > b.first; });
    std::size_t near_border = 0;
    for (std::size_t i = 0; i < top; ++i) near_border += strength_dist[i].second <= 4.0f;
    const double share = double(near_border) / top;
    std::cout << "strongest 1 % of edge pixels within 4 px of the card border: " << share * 100
              << " %\n";
    EXPECT_GE(share, 0.8);
}

// The refinement's probe reads its own network when that is carried and opens, and the main one
// otherwise, saying why once; the whole-photo map stays the main network's either way.
TEST_F(EdgeNetwork, ProbeReadsTheRefinementsNetworkOrFallsBackToTheMainOne) {
    EdgeModelParams refine_params;
    // The weight and the bias differ from the main model's, so the values read by the probe reveal
    // which network produced them.
    refine_params.weight_b = -1.0f;
    refine_params.bias = 0.75f;
    // The graph refers to its weights by file name, so this has to match the name used for the
    // refinement's second file.
    refine_params.data_location = "refine_edges.onnx.data";
    const testing::OnnxModelFiles refine = testing::build_edge_model(refine_params);
    const struct {
        const char* name;
        std::optional<testing::OnnxModelFiles> carried;
        bool falls_back;
    } kCases[] = {
        {"carried", refine, false},
        {"not carried", std::nullopt, true},
        {"graph broken", testing::OnnxModelFiles {"not an ONNX graph", refine.data}, true},
        {"weights missing", testing::OnnxModelFiles {refine.graph, ""}, true},
        {"weights cut short", testing::OnnxModelFiles {refine.graph, refine.data.substr(0, 4)}, true},
    };
    const cv::Mat image = colour_noise(40, 30, 3);
    // These are the two opposite corners of the 40 x 30 image and one pixel inside.
    const std::vector<cv::Point> pixels = {{0, 0}, {39, 29}, {17, 11}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sessions of the previous case are dropped first, so the copies set next are the ones
        // that get opened.
        restart();
        carry(model);
        carry_refinement(c.carried);
        const cv::Mat expected = testing::expected_edge_map(image, c.falls_back ? params : refine_params);
        const std::string out = printed([&] {
            // The second round opens the probe again in the same process and must add no further
            // message, which the line count below checks.
            for (int round = 0; round < 2; ++round) {
                std::optional<EdgeMapProbe> probe = EdgeMapProbe::open(image, 8);
                ASSERT_TRUE(probe);
                const std::vector<float> values = probe->values_at(pixels);
                ASSERT_EQ(values.size(), pixels.size());
                for (std::size_t i = 0; i < pixels.size(); ++i) {
                    EXPECT_NEAR(values[i], expected.at<float>(pixels[i]), 1e-5) << pixels[i];
                }
            }
        });
        if (c.falls_back) {
            EXPECT_EQ(out.rfind("[PiDiNet] ", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        // Whichever network served the probe, the whole-photo map must still follow the main
        // model's parameters.
        EXPECT_TRUE(session_computes(params));
    }
}

}  // namespace
}  // namespace tessavo::pipeline
