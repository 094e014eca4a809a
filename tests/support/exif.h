#pragma once

// JPEG photos carrying an EXIF orientation tag, as phones write them.

#include "pipeline/image_processor.h"

namespace tessavo::testing {

// `jpeg` with an EXIF block holding only the orientation tag (1..8) inserted after its start
// marker.
pipeline::Bytes with_orientation(const pipeline::Bytes& jpeg, int orientation);

}  // namespace tessavo::testing
