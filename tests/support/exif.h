#pragma once

// Photos carrying an EXIF orientation tag, as phones write them.

#include <cstdint>

#include "pipeline/image_processor.h"

namespace tessavo::testing {

// TIFF field types an orientation tag may be stored with.
constexpr std::uint16_t kExifShort = 3;
constexpr std::uint16_t kExifLong = 4;

// `jpeg` with an EXIF block holding only the orientation tag (1..8) inserted after its start
// marker. Phones store it as one SHORT; `type` and `count` give the rarer forms.
pipeline::Bytes with_orientation(const pipeline::Bytes& jpeg, int orientation,
                                 std::uint16_t type = kExifShort, std::uint32_t count = 1);

// `png` with an eXIf chunk holding only the orientation tag (1..8), placed before its pixel data.
pipeline::Bytes png_with_orientation(const pipeline::Bytes& png, int orientation);

}  // namespace tessavo::testing
