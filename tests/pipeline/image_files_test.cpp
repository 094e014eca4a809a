/*
 * Saves images through save_image_with_dpi and judges the result from the outside: raw bytes show
 * the format, density and compression, cv::imread gives the pixels back, and stat and a folder
 * listing show what is left on disk. gtest builds a new fixture for each test, so the tests share
 * no files and can name exactly what the folder must hold. The small parsers at the top read just
 * enough of PNG and JPEG for these checks. Tests that change the umask, the file-size limit or a
 * signal action change it for the whole process, and put it back before they check the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/image_processor.h"
#include "support/scratch.h"

namespace tp = tessavo::pipeline;

namespace {

using FileBytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error. is_png and is_jpeg are both
// false for it, so a save that wrote nothing still fails the format checks.
FileBytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, most significant first, as PNG stores its integers: 00 00 2E 23 gives 0x2E23 =
// 11811. The first byte is widened to unsigned before the shift, since a byte promotes to int and
// a value of 0x80 or more would reach the sign bit. The caller makes sure that four bytes exist at
// `at`.
std::uint32_t be32(const FileBytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

struct PngChunk {
    std::string type;
    FileBytes data;
};

// Walks the file from chunk to chunk, starting behind the 8-byte signature. A chunk is a 4-byte
// length, a 4-byte type, the data and a 4-byte CRC, hence the step of 12 + len: IHDR with its 13
// data bytes starts at 8, so the next chunk starts at 33. The CRC is skipped, not checked.
std::vector<PngChunk> png_chunks(const FileBytes& file) {
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        std::uint32_t len = be32(file, at);
        PngChunk c;
        c.type.assign(file.begin() + at + 4, file.begin() + at + 8);
        c.data.assign(file.begin() + at + 8, file.begin() + at + 8 + len);
        chunks.push_back(c);
        at += 12 + len;
    }
    return chunks;
}

// Gives the first chunk of that type, or null. The pointer leads into the caller's vector, so it
// holds only while that vector lives unchanged. For IDAT the first one matters, because the zlib
// stream may be split over several and its header is in the first.
const PngChunk* find_chunk(const std::vector<PngChunk>& chunks, const std::string& type) {
    for (const auto& c : chunks) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

// The size test comes first so that an empty or very short file is answered with false before any
// byte is indexed.
bool is_png(const FileBytes& f) { return f.size() > 8 && f[0] == 0x89 && f[1] == 'P' && f[2] == 'N'; }
bool is_jpeg(const FileBytes& f) { return f.size() > 4 && f[0] == 0xFF && f[1] == 0xD8; }

// Names in the folder, to see that no temporary file is left behind.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order, and the tests compare with lists written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
}

// An image whose channels differ, so a swapped channel order shows.
cv::Mat test_image(int w = 64, int h = 48) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        // At the default 64 x 48 the values stay in a byte: blue reaches 63 * 4 = 252 and green 47
        // * 5 = 235. Larger images wrap round, so column 64 is back at blue 0, which does no harm
        // as the tests only need a known pattern.
        for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 4, y * 5, 200);
    }
    return img;
}

class ImageFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch_ / name; }
    tessavo::testing::ScratchDir scratch_;
    // Bound to scratch_ during construction, so it must stay declared after it: members are
    // initialised in the order of their declaration.
    const std::string& dir_ = scratch_.path();
};

TEST_F(ImageFiles, PngIsRgbLosslessWithLevel3AndPhys) {
    const cv::Mat img = test_image();
    // pHYs counts pixels per metre, dpi / 0.0254, rounded to the nearest: 300 gives 11811.02 and
    // so 11811, while 72 gives 2834.6 and so 2835, which cutting off the fraction would miss.
    struct Case {
        double dpi;
        std::uint32_t ppm;
    } cases[] = {{300, 11811}, {72, 2835}, {600, 23622}};
    for (const auto& c : cases) {
        const std::string p = path("page.png");
        tp::save_image_with_dpi(img, p, 95, c.dpi);
        FileBytes file = read_file(p);
        ASSERT_TRUE(is_png(file));
        auto chunks = png_chunks(file);
        const PngChunk* ihdr = find_chunk(chunks, "IHDR");
        ASSERT_NE(ihdr, nullptr);
        EXPECT_EQ(be32(ihdr->data, 0), 64u);
        EXPECT_EQ(be32(ihdr->data, 4), 48u);
        EXPECT_EQ(ihdr->data[8], 8);  // bit depth
        EXPECT_EQ(ihdr->data[9], 2);  // colour type RGB
        const PngChunk* phys = find_chunk(chunks, "pHYs");
        ASSERT_NE(phys, nullptr);
        // Fatal on purpose: the lines below index up to byte 8.
        ASSERT_EQ(phys->data.size(), 9u);
        EXPECT_EQ(be32(phys->data, 0), c.ppm) << c.dpi;
        EXPECT_EQ(be32(phys->data, 4), c.ppm) << c.dpi;
        EXPECT_EQ(phys->data[8], 1);  // unit: metre
        // zlib header of the first IDAT: FLEVEL 1 is what levels 2 to 5 write.
        const PngChunk* idat = find_chunk(chunks, "IDAT");
        ASSERT_NE(idat, nullptr);
        // FLEVEL is the top two bits of the second byte: 0x5E >> 6 is 1, while the 0x9C of zlib's
        // default level would give 2.
        EXPECT_EQ(idat->data[1] >> 6, 1);
        // Read unchanged, as the default mode would turn a grey or four-channel file into three
        // channels and hide it from the type check.
        cv::Mat back = cv::imread(p, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(back, img, cv::NORM_INF), 0.0);
    }
}

TEST_F(ImageFiles, JpegCarriesQualityAndJfifDensity) {
    const cv::Mat img = test_image();
    // The two fractions pin the rounding: 299.6 must go up to 300, so the fraction is not cut off,
    // and 72.5 must go to the even 72, so halves are not always rounded up.
    struct Case {
        double dpi;
        int density;
    } cases[] = {{300, 300}, {72, 72}, {72.5, 72}, {299.6, 300}};
    for (const auto& c : cases) {
        const std::string p = path("side.jpg");
        tp::save_image_with_dpi(img, p, 95, c.dpi);
        FileBytes f = read_file(p);
        ASSERT_TRUE(is_jpeg(f));
        // SOI, then APP0 "JFIF\0", version (2), units, Xdensity, Ydensity.
        ASSERT_EQ(f[2], 0xFF);
        ASSERT_EQ(f[3], 0xE0);
        // The explicit length 5 keeps the closing zero byte, at which a plain literal would end.
        ASSERT_EQ(std::string(f.begin() + 6, f.begin() + 11), std::string("JFIF\0", 5));
        EXPECT_EQ(f[13], 1) << "density unit: dots per inch";
        EXPECT_EQ((f[14] << 8) | f[15], c.density) << c.dpi;
        EXPECT_EQ((f[16] << 8) | f[17], c.density) << c.dpi;
        cv::Mat back = cv::imread(p, cv::IMREAD_COLOR);
        ASSERT_EQ(back.size(), img.size());
        // The L1 norm sums over pixels and channels, so dividing by both gives the mean error of
        // one sample. JPEG is lossy, hence a limit instead of equality.
        EXPECT_LT(cv::norm(back, img, cv::NORM_L1) / img.total() / 3, 3.0);
    }
    // Quality reaches the encoder: a low quality makes a much smaller file of a busy image.
    cv::Mat noise(256, 256, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    tp::save_image_with_dpi(noise, path("q95.jpg"));
    tp::save_image_with_dpi(noise, path("q20.jpg"), 20);
    EXPECT_LT(read_file(path("q20.jpg")).size() * 2, read_file(path("q95.jpg")).size());
}

TEST_F(ImageFiles, FormatFollowsTheTextAfterTheLastDot) {
    // The dots in these folder names test that the last dot of the whole path decides: for
    // "scans.png/page" the text after it is "png/page", which is not png, so a JPEG is written.
    ASSERT_EQ(mkdir(path("scans.png").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("v1.2").c_str(), 0700), 0);
    struct Case {
        std::string name;
        bool png;
    } cases[] = {
        {"a.png", true},          {"a.PNG", true},         {"a.Png", true},
        {"a.jpeg", false},        {"a.jpg", false},        {"a.bmp", false},
        {"a.tif", false},         {"noextension", false},  {"png", false},  // no dot: the whole path is compared
        {"a.png.jpg", false},     {"a.jpg.png", true},     {"scans.png/page", false},
        {"v1.2/page.PNG", true},  {"a.pngx", false},      {"身份证_A4排版.png", true},
        {"身份证_正面.jpg", false},
    };
    for (const auto& c : cases) {
        const std::string p = path(c.name);
        tp::save_image_with_dpi(test_image(), p);
        FileBytes f = read_file(p);
        EXPECT_EQ(is_png(f), c.png) << c.name;
        // Checked besides is_png so that a name without png must give a real JPEG, not just
        // anything else.
        EXPECT_EQ(is_jpeg(f), !c.png) << c.name;
    }
}

TEST_F(ImageFiles, ReplacesAnExistingFileAndIsDeterministic) {
    const std::string p = path("page.png");
    {
        // The inner block closes the stream, so the old content is on disk before the image is
        // saved over it.
        std::ofstream old(p, std::ios::binary);
        old << std::string(100000, 'x');
    }
    cv::Mat big = test_image(300, 200);
    tp::save_image_with_dpi(big, p);
    FileBytes first = read_file(p);
    ASSERT_TRUE(is_png(first));
    tp::save_image_with_dpi(big, p);
    EXPECT_EQ(read_file(p), first);
    tp::save_image_with_dpi(big, path("page.jpg"));
    FileBytes jpg = read_file(path("page.jpg"));
    tp::save_image_with_dpi(big, path("page.jpg"));
    EXPECT_EQ(read_file(path("page.jpg")), jpg);
    EXPECT_EQ(folder_entries(dir_), (std::vector<std::string>{"page.jpg", "page.png"}));
}

TEST_F(ImageFiles, ImageViewsAreWrittenAsTheirOwnPixels) {
    cv::Mat whole = test_image(100, 80);
    cv::Mat view = whole(cv::Rect(10, 5, 50, 40));
    // Makes sure that the view has gaps between its rows: a row takes 50 * 3 = 150 bytes but the
    // next one starts 300 bytes on. A writer that took the pixels as one run would mix in the
    // neighbours.
    ASSERT_FALSE(view.isContinuous());
    tp::save_image_with_dpi(view, path("view.png"));
    EXPECT_EQ(cv::norm(cv::imread(path("view.png")), view, cv::NORM_INF), 0.0);
}

TEST_F(ImageFiles, FailedWritesExplainAndLeaveNothingBehind) {
    const cv::Mat img = test_image();
    // A folder that does not exist.
    try {
        tp::save_image_with_dpi(img, path("missing/page.png"));
        // FAIL leaves the test at once. It throws nothing by default, so the handler below sees
        // only errors of the save.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("文件夹不存在"), std::string::npos) << e.what();
    }
    // The path is a folder: it stays a folder, and no temporary file is left beside it.
    ASSERT_EQ(mkdir(path("taken.png").c_str(), 0700), 0);
    EXPECT_THROW(tp::save_image_with_dpi(img, path("taken.png")), std::runtime_error);
    struct stat st {};
    ASSERT_EQ(stat(path("taken.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(folder_entries(dir_), std::vector<std::string>{"taken.png"});
}

// The user's pages get the mode every program gives them; the program's private copies stay
// readable by the user alone, whatever the umask.
TEST_F(ImageFiles, ModeFollowsTheUmaskExceptForPrivateCopies) {
    // A user's file gets 0666 without the umask bits: 022 leaves 0644 and 002 leaves 0664. The
    // private case with umask 000 shows that 0600 is set by the save and does not come from the
    // umask.
    const struct {
        mode_t umask;
        tp::SavedFileAccess access;
        mode_t mode;
    } cases[] = {
        {022, tp::SavedFileAccess::kUsersOwn, 0644}, {002, tp::SavedFileAccess::kUsersOwn, 0664},
        {077, tp::SavedFileAccess::kUsersOwn, 0600}, {000, tp::SavedFileAccess::kPrivate, 0600},
        {022, tp::SavedFileAccess::kPrivate, 0600},
    };
    for (const auto& c : cases) {
        // The file is removed after each round, so every case creates a new one and cannot inherit
        // the mode of the file before.
        for (const char* name : {"page.png", "page.jpg"}) {
            SCOPED_TRACE(std::string(name) + " umask " + std::to_string(c.umask));
            const mode_t saved = ::umask(c.umask);
            tp::save_image_with_dpi(test_image(), path(name), 95, 300, c.access);
            ::umask(saved);
            struct stat st {};
            ASSERT_EQ(stat(path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.mode);
            ::unlink(path(name).c_str());
        }
    }
}

// A folder that exists but takes no new file is not reported as missing.
TEST_F(ImageFiles, FolderThatTakesNoFileIsNotCalledMissing) {
    // procfs takes no new files even from root, so the outcome does not depend on the user who
    // runs the tests.
    for (const std::string& p :
         {std::string("/proc/page.png"), std::string("/proc/self/page.jpg")}) {
        try {
            tp::save_image_with_dpi(test_image(), p);
            ADD_FAILURE() << "no error for " << p;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "无法保存图片到 " + p + "：没有写入权限");
        }
    }
}

// A write cut short (here by a file-size limit, as a full disk would) keeps the old file whole.
TEST_F(ImageFiles, ShortWriteKeepsTheOldFile) {
    const std::string p = path("page.jpg");
    tp::save_image_with_dpi(test_image(), p);
    const FileBytes old = read_file(p);

    cv::Mat noise(600, 600, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit fails with an error that the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down; with the hard limit untouched, an unprivileged process may
    // raise it again afterwards.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        tp::save_image_with_dpi(noise, p);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // This also proves that the save threw: without an exception the message is empty and the path
    // is not found in it.
    EXPECT_NE(message.find(p), std::string::npos) << message;
    EXPECT_EQ(read_file(p), old);
    EXPECT_EQ(folder_entries(dir_), std::vector<std::string>{"page.jpg"});
}

TEST_F(ImageFiles, RefusesWhatCannotBeWritten) {
    const std::string p = path("x.png");
    EXPECT_THROW(tp::save_image_with_dpi(cv::Mat(), p), std::invalid_argument);
    EXPECT_THROW(tp::save_image_with_dpi(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), p),
                 std::invalid_argument);
    EXPECT_THROW(tp::save_image_with_dpi(cv::Mat(10, 10, CV_8UC4, cv::Scalar(0)), p),
                 std::invalid_argument);
    // NaN compares false with everything, so a plain test for dpi <= 0 would let it pass. 1e6 is
    // beyond the 65535 that JFIF's 16-bit density can hold, and is refused for a .png name too.
    for (double dpi : {0.0, -300.0, std::nan(""), 1e6}) {
        EXPECT_THROW(tp::save_image_with_dpi(test_image(), p, 95, dpi), std::invalid_argument) << dpi;
    }
    EXPECT_TRUE(folder_entries(dir_).empty());
}

}  // namespace
