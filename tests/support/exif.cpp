#include "support/exif.h"

#include <cstdint>
#include <stdexcept>

namespace tessavo::testing {

pipeline::Bytes with_orientation(const pipeline::Bytes& jpeg, int orientation) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        throw std::invalid_argument("not a JPEG");
    }
    const auto o = static_cast<std::uint8_t>(orientation);
    // Little-endian TIFF header, then IFD0 with one entry: tag 0x0112 (orientation), type SHORT,
    // count 1, the value, and no next IFD.
    const pipeline::Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,  1, 0,  0x12, 0x01, 3, 0,
                                  1,   0,   0,  0, o, 0, 0, 0,  0, 0,  0,    0};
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

}  // namespace tessavo::testing
