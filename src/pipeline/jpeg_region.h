#pragma once

// Decoding only the part of a JPEG photo that a step reads. Rows above and below the part and
// columns beside it skip the inverse transform, upsampling and colour conversion; the data is
// still read to its end, so a photo that cv::imdecode refuses is never accepted here.

#include <optional>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The photo as cv::imdecode(IMREAD_COLOR) gives it, turned as its orientation tag asks, exact to
// the byte inside the region that `needed` names. Other pixels are not meant to be read: they are
// black, or decoded beside the region; pages of the image that nothing wrote take no memory. None
// whenever that cannot be shown for these bytes: not a Huffman-coded JPEG, four channels, an
// orientation tag stored oddly, any decoder warning or error. The caller then decodes the whole
// photo, which also reports its errors as before.
std::optional<cv::Mat> decode_jpeg_region(const Bytes& jpeg, const NeededRegion& needed);

}  // namespace tessavo::pipeline
