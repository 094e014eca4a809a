#pragma once

// The size a photo file declares in its header, read without decoding, so that a photo too large
// to process is refused before any pixel is allocated.

#include <cstdint>
#include <optional>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

struct DeclaredSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Width and height as the header of `file_bytes` declares them, for each format OpenCV's decoder
// reads here (JPEG, PNG, BMP, TIFF, WebP, JPEG 2000, PBM/PGM/PPM, PFM, Sun raster, Radiance
// HDR); none for any other format (PAM, OpenEXR and DICOM among them, which no phone writes), a
// header cut short or a header that declares no pixels.
std::optional<DeclaredSize> declared_photo_size(const Bytes& file_bytes);

}  // namespace tessavo::pipeline
