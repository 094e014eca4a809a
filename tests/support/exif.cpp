/*
 * Builds image bytes with an orientation tag by splicing a small TIFF block into an existing JPEG
 * or PNG. Both public functions get the block from orientation_tiff, wrap it in their format's
 * container and copy the rest of the image unchanged. Nothing is decoded, and an image lacking the
 * expected marker is refused with std::invalid_argument.
 */
#include "support/exif.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace tessavo::testing {

namespace {

// A little-endian TIFF header and IFD0 with one entry: tag 0x0112 (orientation) of `type` and
// `count`, the value (each value, for a count of 2) in the entry's first bytes, and no next IFD.
pipeline::Bytes orientation_tiff(int orientation, std::uint16_t type, std::uint32_t count) {
    // The 8 leads to the IFD right after the header. The block has 26 bytes in all: 8 of header, 2
    // of entry count, 12 of entry, 4 of next offset.
    pipeline::Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01};
    for (int i = 0; i < 2; ++i) tiff.push_back(static_cast<std::uint8_t>(type >> (8 * i)));
    for (int i = 0; i < 4; ++i) tiff.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    const auto o = static_cast<std::uint8_t>(orientation);
    // Orientation 6 gives 6,0,0,0, which reads as 6 both as a SHORT and as a LONG; with a count of
    // 2 it gives 6,0,6,0.
    const pipeline::Bytes value = {o, 0, static_cast<std::uint8_t>(count == 2 ? o : 0), 0};
    tiff.insert(tiff.end(), value.begin(), value.end());
    tiff.insert(tiff.end(), 4, 0);
    return tiff;
}

void append_be32(pipeline::Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

pipeline::Bytes with_orientation(const pipeline::Bytes& jpeg, int orientation, std::uint16_t type,
                                 std::uint32_t count) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        throw std::invalid_argument("not a JPEG");
    }
    const pipeline::Bytes tiff = orientation_tiff(orientation, type, count);
    // The length counts its own 2 bytes and the 6 of "Exif\0\0" but not the marker: 2 + 6 + 26 =
    // 34, stored high byte first as 0x00 0x22.
    const std::size_t length = 2 + 6 + tiff.size();
    pipeline::Bytes app1 = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());

    pipeline::Bytes out = {0xFF, 0xD8};
    out.reserve(jpeg.size() + app1.size());
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

pipeline::Bytes png_with_orientation(const pipeline::Bytes& png, int orientation) {
    const std::string idat = "IDAT";
    const auto at = std::search(png.begin(), png.end(), idat.begin(), idat.end());
    if (png.size() < 8 || at == png.end()) throw std::invalid_argument("not a PNG");
    const pipeline::Bytes tiff = orientation_tiff(orientation, kExifShort, 1);
    pipeline::Bytes chunk;
    append_be32(chunk, static_cast<std::uint32_t>(tiff.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // A PNG checksum covers the chunk's type and data but not its length, so it skips 4 bytes and
    // runs over 4 + 26 = 30.
    append_be32(chunk, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + tiff.size()))));

    pipeline::Bytes out(png.begin(), at - 4);  // up to the IDAT chunk's length field
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), at - 4, png.end());
    return out;
}

}  // namespace tessavo::testing
