#pragma once

// The steps that the card side and the register page share around their own detection.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

// The detector's corners for the document `kind` ("idcard" or "hukou"), validated, then moved
// onto the learned edge map's borders when that helps (logging `refined_message` then); none when
// the detector finds nothing or validation rejects its corners. Errors reach the caller.
std::optional<Corners> detector_corners(const cv::Mat& image_bgr, const char* kind,
                                        const std::string& refined_message);

// How a document road treats corners that reach beyond the photo.
enum class OffPhotoCorners { kUseAsGiven, kClipIntoPhoto };

// The photo of `file_bytes` as read_photo gives it, refused and failing alike; with corners, only
// the part that finish_document(photo, corners, standard, off_photo) reads is meant to be read.
cv::Mat read_document_photo(const Bytes& file_bytes, const std::optional<Corners>& corners,
                            cv::Size standard, OffPhotoCorners off_photo);

// The document at `standard` size: the quadrilateral `corners` of `photo` warped upright, or the
// whole photo resized when there are none; then enhanced, brightened by 10 and encoded as JPEG
// (quality 95). Throws std::runtime_error with a readable text for corners that are not finite
// or enclose no area of the photo (after clipping, where the road clips).
ProcessedImage finish_document(const cv::Mat& photo, std::optional<Corners> corners,
                               cv::Size standard, OffPhotoCorners off_photo);

}  // namespace tessavo::pipeline
