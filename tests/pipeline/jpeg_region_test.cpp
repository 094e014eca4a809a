/*
 * Compares the decoding of one region of a JPEG with cv::imdecode's decoding of the whole photo,
 * and demands equal pixels, not similar ones. Photos are drawn by scene, stored by encode_as in
 * many JPEG forms, and then turned by an orientation tag, cut or damaged as a test needs.
 * decode_jpeg_region hands the photo's size to a callback, which answers with the region wanted;
 * the result has the size of the whole photo, and only the region is compared. Where it returns
 * nothing, read_photo_region must still agree with read_photo, in pixels as well as in refusals.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/jpeg_region.h"
#include "support/exif.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;
namespace tt = tessavo::testing;

namespace {

// How a test photo is stored: the forms cameras and editors write.
struct Form {
    // The defaults describe a 4:2:0 baseline colour photo, so a test sets only the fields in which
    // its form differs.
    std::string name;
    int quality = 90;
    int h_samp = 2, v_samp = 2;  // of the luma against the chroma
    bool grey = false;
    bool progressive = false;
    // Counted in rows of MCUs, the blocks of pixels that are coded together, not in pixel rows; 0
    // writes no restart markers.
    int restart_rows = 0;
    bool arithmetic = false;
};

// libjpeg requires that error_exit does not return, and its default ends the process. Throwing
// makes an encoding error fail one test and lets the others run.
[[noreturn]] void encode_failed(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    throw std::runtime_error(text);
}

// `image` (CV_8UC3 BGR, or CV_8UC1 for a grey form) written by libjpeg in `form`.
tp::Bytes encode_as(const cv::Mat& image, const Form& form) {
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr err {};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = encode_failed;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it while it grows. buffer and size hold the
    // finished file only after jpeg_finish_compress, and freeing the memory is left to the caller.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.cols);
    cinfo.image_height = static_cast<JDIMENSION>(image.rows);
    cinfo.input_components = image.channels();
    // JCS_EXT_BGR is a libjpeg-turbo extension that takes OpenCV's channel order as it is, without
    // a conversion first.
    cinfo.in_color_space = form.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Needs the colour space and channel count set above, and resets the other settings, so
    // quality, sampling, progression and restarts must all come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, form.quality, TRUE);
    if (!form.grey) {
        // Only the luma factors are set, as the chroma keeps its default of 1 x 1: 2 x 2 then
        // means 4:2:0, 2 x 1 is 4:2:2 and 4 x 1 is 4:1:1. A grey image has a single component and
        // nothing to subsample.
        cinfo.comp_info[0].h_samp_factor = form.h_samp;
        cinfo.comp_info[0].v_samp_factor = form.v_samp;
    }
    if (form.progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = form.restart_rows;
    cinfo.arith_code = form.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, although the encoder only reads the row.
        // jpeg_write_scanlines moves next_scanline on, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(image.ptr<std::uint8_t>(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    tp::Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A textured scene with sharp colour edges and fine noise, where upsampling and the block
// borders show every mistake.
cv::Mat scene(cv::Size size, bool grey) {
    cv::Mat image = tt::render_background(size, tt::Background::Cluttered, 7);
    cv::Mat noise(size, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(40));
    // OpenCV's addition saturates, so bright pixels stop at 255 instead of wrapping to dark ones.
    image += noise;
    // The remainders keep both ends of each line inside the image, whatever its size: with k = 11
    // at 16 x 16, a is (407 % 16, 583 % 16) = (7, 7).
    for (int k = 0; k < 12; ++k) {
        const cv::Point a((k * 37) % size.width, (k * 53) % size.height);
        const cv::Point b((k * 91 + 11) % size.width, (k * 29 + 5) % size.height);
        cv::line(image, a, b, cv::Scalar(40 * k % 256, 255 - 20 * k, 90 + 13 * k), 1 + k % 3);
    }
    if (grey) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    return image;
}

// Regions of a photo of `size`: at its corners and edges, inside at odd places, one pixel, thin
// strips, and all of it.
std::vector<cv::Rect> regions_of(cv::Size size) {
    const int w = size.width, h = size.height;
    std::vector<cv::Rect> regions = {
        {0, 0, w, h},
        {0, 0, 1, 1},
        {w - 1, h - 1, 1, 1},
        {13, 7, w / 3 + 1, h / 3 + 2},
        {w / 2 - 1, h / 2 + 3, w / 2 + 1, h / 2 - 3},
        {0, h / 2, w, 1},
        {w / 2, 0, 1, h},
        {w / 4 + 5, h / 5 + 9, w / 7 + 3, h / 9 + 1},
        {w - 17, 0, 17, h / 2 + 1},
    };
    // Small photos need the cut: at width 16 the last region starts at x = -1 and is 17 wide,
    // which leaves the full width from 0. None of the sizes used here leaves a region empty.
    for (cv::Rect& r : regions) r &= cv::Rect(0, 0, w, h);
    return regions;
}

// Built once and shared. The orientation test picks entries 0, 1 and 4 by index, so a new form
// belongs at the end, with the vector's size raised to match.
const std::vector<Form>& exact_forms() {
    static const std::vector<Form> forms = [] {
        std::vector<Form> f(8);
        f[0].name = "4:2:0";
        f[1].name = "4:2:2";
        f[1].v_samp = 1;
        f[2].name = "4:4:4";
        f[2].h_samp = f[2].v_samp = 1;
        f[3].name = "4:4:0";
        // v_samp keeps its default of 2, so the chroma is halved in height only.
        f[3].h_samp = 1;
        f[4].name = "grey";
        f[4].grey = true;
        f[5].name = "progressive";
        f[5].progressive = true;
        f[5].quality = 75;
        f[6].name = "restart markers";
        f[6].restart_rows = 1;
        f[6].quality = 98;
        f[7].name = "4:1:1, progressive, restarts";
        f[7].h_samp = 4;
        f[7].v_samp = 1;
        f[7].progressive = true;
        f[7].restart_rows = 2;
        return f;
    }();
    return forms;
}

// Most sizes end in a partly filled MCU, where the padding must not show: with the 16 x 16 MCUs of
// 4:2:0, 641 is 40 * 16 + 1, so the last one holds a single column of the photo. 16 x 16 is
// exactly one MCU, and the last two sizes are long strips.
const cv::Size kSizes[] = {{641, 479}, {1000, 750}, {37, 23}, {16, 16}, {1203, 97}, {95, 1201}};

// The region of every photo equals cv::imdecode's pixels there, for every form and size.
TEST(JpegRegion, MatchesTheWholeDecodeInsideTheRegion) {
    for (const Form& form : exact_forms()) {
        for (const cv::Size size : kSizes) {
            const tp::Bytes jpeg = encode_as(scene(size, form.grey), form);
            // The yardstick is the full decode and not the drawn scene, since JPEG changes the
            // pixels and only the two decoders can agree exactly.
            const cv::Mat whole = cv::imdecode(jpeg, cv::IMREAD_COLOR);
            ASSERT_EQ(whole.size(), size);
            for (const cv::Rect& region : regions_of(size)) {
                SCOPED_TRACE(form.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " region " + std::to_string(region.x) + "," + std::to_string(region.y) + " " +
                             std::to_string(region.width) + "x" + std::to_string(region.height));
                // Keeps the size that the callback was given, to check that the region is asked
                // for in terms of the right photo size.
                cv::Size asked;
                const std::optional<cv::Mat> part = tp::decode_jpeg_region(jpeg, [&](cv::Size s) {
                    asked = s;
                    return region;
                });
                ASSERT_TRUE(part.has_value());
                EXPECT_EQ(asked, size);
                ASSERT_EQ(part->size(), size);
                ASSERT_EQ(part->type(), CV_8UC3);
                // A largest difference of 0 means that every sample is equal. Pixels outside the
                // region are left unchecked, so callers must not rely on them.
                EXPECT_EQ(cv::norm((*part)(region), whole(region), cv::NORM_INF), 0);
            }
        }
    }
}

// Every orientation tag turns the region as cv::imdecode turns the whole photo; the region is
// asked for in the turned photo's size.
TEST(JpegRegion, TurnsAsTheOrientationTagAsks) {
    // Sides that differ show a missed swap of width and height. Neither is a multiple of 8 or 16,
    // so after a turn the partly filled blocks lie at other edges of the photo.
    const cv::Size stored(203, 131);
    for (const Form& form : {exact_forms()[0], exact_forms()[1], exact_forms()[4]}) {
        const tp::Bytes plain = encode_as(scene(stored, form.grey), form);
        for (int tag = 1; tag <= 8; ++tag) {
            const tp::Bytes jpeg = tt::with_orientation(plain, tag);
            const cv::Mat whole = cv::imdecode(jpeg, cv::IMREAD_COLOR);
            // Tags 5 to 8 swap the sides, so the 203 x 131 photo becomes 131 x 203; tags 2 to 4
            // only mirror or turn it by 180 degrees.
            ASSERT_EQ(whole.size(), tag >= 5 ? cv::Size(stored.height, stored.width) : stored);
            for (const cv::Rect& region : regions_of(whole.size())) {
                SCOPED_TRACE(form.name + " orientation " + std::to_string(tag) + " region " + std::to_string(region.x) +
                             "," + std::to_string(region.y) + " " + std::to_string(region.width) + "x" +
                             std::to_string(region.height));
                cv::Size asked;
                const std::optional<cv::Mat> part = tp::decode_jpeg_region(jpeg, [&](cv::Size s) {
                    asked = s;
                    return region;
                });
                ASSERT_TRUE(part.has_value());
                EXPECT_EQ(asked, whole.size());
                ASSERT_EQ(part->size(), whole.size());
                EXPECT_EQ(cv::norm((*part)(region), whole(region), cv::NORM_INF), 0);
            }
        }
    }
}

// A region reaching beyond the photo is cut to it.
TEST(JpegRegion, CutsARegionBeyondThePhoto) {
    const tp::Bytes jpeg = encode_as(scene({300, 200}, false), Form {});
    const cv::Mat whole = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    const std::optional<cv::Mat> part =
        tp::decode_jpeg_region(jpeg, [](cv::Size) { return cv::Rect(250, -40, 500, 100); });
    ASSERT_TRUE(part.has_value());
    // The request covers x from 250 to 750 and y from -40 to 60. In a 300 x 200 photo that leaves
    // x 250 to 300 and y 0 to 60, so 50 x 60 pixels.
    const cv::Rect inside(250, 0, 50, 60);
    EXPECT_EQ(cv::norm((*part)(inside), whole(inside), cv::NORM_INF), 0);
}

// Like the helpers below, it takes the photo by value, so the caller's copy stays whole for the
// next case.
tp::Bytes truncated(tp::Bytes jpeg, double keep) {
    jpeg.resize(static_cast<std::size_t>(jpeg.size() * keep));
    return jpeg;
}

// Entropy-coded bytes near the end overwritten, below any region the test asks for.
tp::Bytes damaged_late(tp::Bytes jpeg) {
    // 0xFF introduces a marker inside entropy-coded data, so this run breaks the stream off
    // instead of just changing some pixels. The photo must have at least some 400 bytes for the 40
    // to fit behind the 90 % mark.
    for (std::size_t i = jpeg.size() * 9 / 10; i < jpeg.size() * 9 / 10 + 40; ++i) jpeg[i] = 0xFF;
    return jpeg;
}

tp::Bytes header_only(tp::Bytes jpeg) {
    // For the colour photos used here the cut falls in the first Huffman table: start marker, JFIF
    // header, two quantisation tables and frame header take 2 + 18 + 138 + 19 = 177 bytes. The
    // size of the photo is thus stated, but no pixel data follows.
    jpeg.resize(200);
    return jpeg;
}

// Bytes the entropy decoder reads as padding of the last block.
tp::Bytes with_bytes_after_end(tp::Bytes jpeg) {
    // The last two bytes are the end marker, so the extra ones land between the coded data and
    // that marker.
    jpeg.insert(jpeg.end() - 2, {0x12, 0x34, 0x56});
    return jpeg;
}

// Photos whose region this decoder cannot show to be cv::imdecode's: those it leaves to the
// whole decode, which then decodes, turns or refuses them itself.
TEST(JpegRegion, LeavesWhatItCannotShowExactToTheWholeDecode) {
    const cv::Mat image = scene({320, 240}, false);
    const tp::Bytes plain = encode_as(image, Form {});
    Form arithmetic;
    arithmetic.arithmetic = true;
    // The first two cases carry orientation 1, which turns nothing, so it is the unusual form of
    // the tag that makes the decoder decline.
    const struct {
        std::string name;
        tp::Bytes bytes;
    } cases[] = {
        {"orientation as LONG", tt::with_orientation(plain, 1, tt::kExifLong)},
        {"two orientation values", tt::with_orientation(plain, 1, tt::kExifShort, 2)},
        {"orientation 0", tt::with_orientation(plain, 0)},
        {"arithmetic coding", encode_as(image, arithmetic)},
        {"png", tt::encode(image, ".png")},
        {"cut short", truncated(plain, 0.6)},
        {"damaged near the end", damaged_late(plain)},
        {"empty", {}},
        {"header only", header_only(plain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The region is the top left 8 x 8, far ahead of the cut at 60 % and the damage at 90 %.
        // The decoder must decline all the same, so it may not stop looking once the region is
        // done.
        EXPECT_FALSE(tp::decode_jpeg_region(c.bytes, [](cv::Size) { return cv::Rect(0, 0, 8, 8); }).has_value());
    }
}

// The plain orientation tag changes nothing, and read_photo_region gives read_photo's pixels in
// the region for every photo, the left-alone ones included, and its refusals.
TEST(JpegRegion, ReadPhotoRegionAgreesWithReadPhoto) {
    const cv::Mat image = scene({333, 251}, false);
    const tp::Bytes plain = encode_as(image, Form {});
    // Ends at x = 141 and y = 107, so it fits both the 333 x 251 photo and its turned form of 251
    // x 333.
    const cv::Rect region(40, 30, 101, 77);
    const struct {
        std::string name;
        tp::Bytes bytes;
    } cases[] = {
        {"no tag", plain},
        {"orientation 1", tt::with_orientation(plain, 1)},
        {"orientation 2", tt::with_orientation(plain, 2)},
        {"orientation 5", tt::with_orientation(plain, 5)},
        {"orientation 8", tt::with_orientation(plain, 8)},
        {"png", tt::encode(image, ".png")},
        {"cut short", truncated(plain, 0.7)},
        {"damaged near the end", damaged_late(plain)},
        {"bytes after the data", with_bytes_after_end(plain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must not throw here: a cut or damaged photo still counts as readable, and both readers
        // have to fill it in alike.
        const cv::Mat whole = tp::read_photo(c.bytes);
        const cv::Mat part = tp::read_photo_region(c.bytes, [&](cv::Size) { return region; });
        ASSERT_EQ(part.size(), whole.size());
        EXPECT_EQ(cv::norm(part(region), whole(region), cv::NORM_INF), 0);
    }
    // Nothing at all, a header without pixels, and 500 equal bytes that match no image format.
    for (const tp::Bytes& refused : {tp::Bytes {}, header_only(plain), tp::Bytes(500, 0x42)}) {
        std::string whole_error, part_error;
        try {
            tp::read_photo(refused);
        } catch (const tp::PhotoRefused& e) {
            whole_error = e.what();
        }
        try {
            tp::read_photo_region(refused, [&](cv::Size) { return region; });
        } catch (const tp::PhotoRefused& e) {
            part_error = e.what();
        }
        EXPECT_EQ(part_error, whole_error);
        // Needed besides the comparison above, which would also hold if neither call threw and
        // both texts stayed empty.
        EXPECT_EQ(part_error, tp::PHOTO_UNREADABLE_MESSAGE);
    }
}

}  // namespace
