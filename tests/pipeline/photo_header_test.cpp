/*
 * Tests that a photo's size is read from its header bytes and that oversized photos are refused
 * before decoding. Samples come from encoding a small random image with OpenCV, or are built by
 * hand, and their size fields are then overwritten in place or as text. Valid samples must give
 * the same size as OpenCV's decoder, while unsupported or incomplete headers must give none.
 * Oversized ones then go through `decode_photo`, which returns an empty image, and through the
 * callers that turn the refusal into an error message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/image_processor.h"
#include "pipeline/photo_header.h"
#include "support/render.h"

namespace tp = tessavo::pipeline;

namespace {

// Large enough for JPEG 2000's default of six resolutions.
const cv::Size kSmall(70, 45);

// Width and height differ, so a reader that swapped them would fail the size checks.
cv::Mat small_photo() {
    cv::Mat image(kSmall, CV_8UC3);
    cv::randu(image, 0, 255);
    return image;
}

tp::Bytes encode(const cv::Mat& image, const std::string& ext, const std::vector<int>& params = {}) {
    tp::Bytes out;
    if (!cv::imencode(ext, image, out, params)) throw std::runtime_error("cannot encode " + ext);
    return out;
}

// Writes the low `n` bytes of `v`, most significant first: 30000 is 0x7530 and is stored as 75 30.
// `at` throws when a patch would run past the end of the header.
void put_be(tp::Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}
// Least significant byte first: 16000 is 0x3E80 and fills four bytes as 80 3E 00 00.
void put_le(tp::Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Returns the first match. A missing pattern throws, so a patch cannot land at a meaningless
// offset if the encoder's output changes.
std::size_t find(const tp::Bytes& b, const std::string& text) {
    const tp::Bytes pattern(text.begin(), text.end());
    const auto it = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
    if (it == b.end()) throw std::runtime_error("pattern not found");
    return static_cast<std::size_t>(it - b.begin());
}

// The bytes with the header text `from` replaced by `to`.
tp::Bytes replace_text(tp::Bytes b, const std::string& from, const std::string& to) {
    const std::size_t at = find(b, from);
    // Erasing and inserting lets the two texts differ in length, as when "70 45" becomes "20000
    // 20000". Only the first match is replaced.
    b.erase(b.begin() + at, b.begin() + at + from.size());
    b.insert(b.begin() + at, to.begin(), to.end());
    return b;
}

// A TIFF header whose first directory holds the width and length tags (type LONG), or the
// width tag twice.
tp::Bytes tiff_header(std::uint32_t w, std::uint32_t h, bool big_endian, bool width_twice = false) {
    // Room for the 8-byte header, a 2-byte entry count, up to three 12-byte entries and the 4-byte
    // offset of the next directory, which stays zero to end the chain.
    tp::Bytes b(8 + 2 + 3 * 12 + 4, 0);
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
        big_endian ? put_be(b, at, v, n) : put_le(b, at, v, n);
    };
    b[0] = b[1] = big_endian ? 'M' : 'I';
    put(2, 42, 2);
    put(4, 8, 4);
    const int entries = width_twice ? 3 : 2;
    put(8, entries, 2);
    // With `width_twice` the entries are width `w`, width 1 and the length, so the two widths
    // contradict each other. Otherwise the loop stops after two entries and the third column is
    // not used.
    const std::uint32_t tags[] = {256, width_twice ? 256u : 257u, 257};
    const std::uint32_t values[] = {w, width_twice ? 1u : h, h};
    for (int i = 0; i < entries; ++i) {
        const std::size_t e = 10 + 12 * i;
        put(e, tags[i], 2);
        put(e + 2, 4, 2);
        put(e + 4, 1, 4);
        put(e + 8, values[i], 4);
    }
    return b;
}

// Every format OpenCV writes, and variants of their headers: the size read from the header is
// the size the decoder produces.
TEST(DeclaredPhotoSize, IsTheSizeOpenCVDecodes) {
    const cv::Mat photo = small_photo();
    cv::Mat with_alpha;
    cv::cvtColor(photo, with_alpha, cv::COLOR_BGR2BGRA);
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::Mat real;
    photo.convertTo(real, CV_32FC3, 1.0 / 255);
    tp::Bytes top_down_bmp = encode(photo, ".bmp");
    // A negative height marks a BMP whose rows run from the top. 2^32 - 45 is -45 as a 32-bit
    // two's complement number, and the size read must still be 45.
    put_le(top_down_bmp, 22, 0x100000000ull - kSmall.height, 4);

    const struct {
        const char* what;
        tp::Bytes bytes;
    } cases[] = {
        {"JPEG", encode(photo, ".jpg")},
        {"progressive JPEG", encode(photo, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"PNG", encode(photo, ".png")},
        {"PNG with alpha", encode(with_alpha, ".png")},
        {"BMP", encode(photo, ".bmp")},
        {"BMP stored top-down", top_down_bmp},
        {"TIFF", encode(photo, ".tiff")},
        {"lossy WebP", encode(photo, ".webp", {cv::IMWRITE_WEBP_QUALITY, 80})},
        {"lossless WebP", encode(photo, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101})},
        {"lossy WebP with alpha", encode(with_alpha, ".webp", {cv::IMWRITE_WEBP_QUALITY, 80})},
        {"JPEG 2000", encode(photo, ".jp2")},
        {"PPM", encode(photo, ".ppm")},
        {"PGM", encode(grey, ".pgm")},
        {"PBM", encode(grey, ".pbm")},
        {"PPM as text", encode(photo, ".ppm", {cv::IMWRITE_PXM_BINARY, 0})},
        {"PPM with a comment", replace_text(encode(photo, ".ppm"), "P6\n", "P6\n# phone\n")},
        {"PFM", encode(real, ".pfm")},
        {"Sun raster", encode(photo, ".ras")},
        {"Radiance HDR", encode(real, ".hdr")},
    };
    for (const auto& c : cases) {
        // Decoding first proves that the sample is a valid photo, so a mismatch afterwards points
        // to the header reader.
        const cv::Mat decoded = cv::imdecode(c.bytes, cv::IMREAD_COLOR);
        ASSERT_EQ(decoded.size(), kSmall) << c.what;
        const auto size = tp::declared_photo_size(c.bytes);
        ASSERT_TRUE(size) << c.what;
        EXPECT_EQ(size->width, 70u) << c.what;
        EXPECT_EQ(size->height, 45u) << c.what;
    }

    for (bool big_endian : {false, true}) {
        // 70000 does not fit in 16 bits, so this also shows that LONG values are read in full in
        // both byte orders.
        const auto size = tp::declared_photo_size(tiff_header(70000, 5, big_endian));
        ASSERT_TRUE(size) << big_endian;
        EXPECT_EQ(size->width, 70000u);
        EXPECT_EQ(size->height, 5u);
    }
}

// Without a header we read, nothing reaches a decoder.
TEST(DeclaredPhotoSize, NoneWithoutAHeaderWeRead) {
    const tp::Bytes jpeg = encode(small_photo(), ".jpg");
    const std::string gif = "GIF89a\x25\x00\x17\x00\x80\x00\x00";
    const std::string text = "just some text";
    const std::string pam = "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 3\nMAXVAL 255\nENDHDR\n";
    // In the JPEG with an early scan, a frame marker follows the scan marker, so a reader that
    // merely looked for FF C0 would be misled. The cut JPEG ends after 20 bytes, before any frame
    // header, and the last PNG is nothing but its signature.
    const struct {
        const char* what;
        tp::Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", tp::Bytes(text.begin(), text.end())},
        {"GIF", tp::Bytes(gif.begin(), gif.end())},
        {"PAM", tp::Bytes(pam.begin(), pam.end())},
        {"OpenEXR", tp::Bytes{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}},
        {"JPEG cut before its frame", tp::Bytes(jpeg.begin(), jpeg.begin() + 20)},
        {"JPEG whose scan comes before any frame", tp::Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xC0}},
        {"TIFF with two widths", tiff_header(100, 100, false, true)},
        {"PNG without its header chunk", tp::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
    };
    for (const auto& c : cases) EXPECT_FALSE(tp::declared_photo_size(c.bytes)) << c.what;
}

// Headers declaring far more pixels than a phone takes are refused before decoding, with the
// user's message, on every road; a 629-byte JPEG declaring 30000 x 30000 pixels used to take
// minutes and gigabytes.
TEST(ReadPhoto, HugeDeclaredSizesAreRefusedBeforeDecoding) {
    const cv::Mat photo = small_photo();
    cv::Mat real;
    photo.convertTo(real, CV_32FC3, 1.0 / 255);
    auto patched = [](tp::Bytes b, const std::function<void(tp::Bytes&)>& patch) {
        patch(b);
        return b;
    };
    // The smallest case is 16000 x 16000, or 256 megapixels. Lossless WebP stores each side minus
    // one in 14 bits, so 0x3FFF in both fields means 16384 x 16384, the most that format can
    // declare.
    const struct {
        const char* what;
        tp::Bytes bytes;
    } cases[] = {
        {"JPEG 30000 x 30000", patched(encode(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)), ".jpg"),
                                       [](tp::Bytes& b) {
                                           // After the two marker bytes come a 2-byte length and a
                                           // 1-byte precision, so the height sits at +5 and the
                                           // width at +7.
                                           const std::size_t sof = find(b, "\xFF\xC0");
                                           put_be(b, sof + 5, 30000, 2);
                                           put_be(b, sof + 7, 30000, 2);
                                       })},
        {"PNG 20000 x 20000", patched(encode(photo, ".png"),
                                      [](tp::Bytes& b) {
                                          // The 8-byte signature and the chunk's length and type
                                          // come first, which puts the width at 16 and the height
                                          // at 20. The chunk's checksum is not updated, yet the
                                          // size message is still expected.
                                          put_be(b, 16, 20000, 4);
                                          put_be(b, 20, 20000, 4);
                                      })},
        {"BMP 16000 x 16000", patched(encode(photo, ".bmp"),
                                      [](tp::Bytes& b) {
                                          put_le(b, 18, 16000, 4);
                                          put_le(b, 22, 16000, 4);
                                      })},
        {"TIFF 100000 x 3000", tiff_header(100000, 3000, false)},
        {"lossless WebP 16384 x 16384",
         patched(encode(photo, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}),
                 [](tp::Bytes& b) { put_le(b, 21, 0x3FFF | (0x3FFFull << 14), 4); })},
        {"JPEG 2000 40000 x 40000", patched(encode(photo, ".jp2"),
                                            [](tp::Bytes& b) {
                                                // Matches the start of the codestream together with
                                                // its size marker, because the JP2 boxes before it
                                                // have no fixed length here. Width and height follow
                                                // at +8 and +12.
                                                const std::size_t siz = find(b, "\xFF\x4F\xFF\x51");
                                                put_be(b, siz + 8, 40000, 4);
                                                put_be(b, siz + 12, 40000, 4);
                                            })},
        {"PPM 20000 x 20000", replace_text(encode(photo, ".ppm"), "70 45", "20000 20000")},
        {"Radiance HDR 20000 x 20000",
         replace_text(encode(real, ".hdr"), "-Y 45 +X 70", "-Y 20000 +X 20000")},
        {"Sun raster 20000 x 20000", patched(encode(photo, ".ras"),
                                             [](tp::Bytes& b) {
                                                 put_be(b, 4, 20000, 4);
                                                 put_be(b, 8, 20000, 4);
                                             })},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(tp::decode_photo(c.bytes).empty()) << c.what;
        // The corners are all zero: the refusal has to come before they matter.
        const std::function<void()> roads[] = {
            [&] { tp::read_photo(c.bytes); },
            [&] { tp::process_card_image(c.bytes, tp::Corners{}); },
            [&] { tp::process_household_page(c.bytes, tp::Corners{}); },
        };
        for (const auto& road : roads) {
            try {
                road();
                ADD_FAILURE() << c.what << ": no error";
            } catch (const std::runtime_error& e) {
                // The text is compared because an unreadable photo also raises a `runtime_error`;
                // the type alone would not tell the two apart.
                EXPECT_STREQ(e.what(), tp::PHOTO_TOO_LARGE_MESSAGE) << c.what;
            }
        }
    }

    // A 108-megapixel phone photo is within the limit: a header without pixel data is only
    // unreadable.
    const tp::Bytes large_phone = patched(encode(photo, ".png"), [](tp::Bytes& b) {
        put_be(b, 16, 12000, 4);
        put_be(b, 20, 9000, 4);
    });
    try {
        // 33 bytes are the 8-byte signature plus the complete 25-byte header chunk. The declared
        // 12000 x 9000 can therefore be read and passes the limit, and decoding then fails for
        // lack of pixels.
        tp::read_photo(tp::Bytes(large_phone.begin(), large_phone.begin() + 33));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), tp::PHOTO_UNREADABLE_MESSAGE);
    }
}

}  // namespace
