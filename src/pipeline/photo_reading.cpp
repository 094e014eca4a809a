#include "pipeline/image_processor.h"

#include <cstdlib>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "pipeline/jpeg_region.h"
#include "pipeline/photo_header.h"

namespace tessavo::pipeline {

namespace {

// Only a format whose size we can read reaches a decoder, so no header escapes the limit.
void refuse_undeclared_or_too_large(const Bytes& file_bytes) {
    const std::optional<DeclaredSize> size = declared_photo_size(file_bytes);
    if (!size) throw PhotoRefused(PHOTO_UNREADABLE_MESSAGE);
    // A side beyond the limit is refused first, so the product cannot overflow.
    if (size->width > MAX_PHOTO_PIXELS || size->height > MAX_PHOTO_PIXELS ||
        size->width * size->height > MAX_PHOTO_PIXELS) {
        throw PhotoRefused(PHOTO_TOO_LARGE_MESSAGE);
    }
}

cv::Mat decode_whole(const Bytes& file_bytes) {
    cv::Mat photo;
    try {
        // IMREAD_COLOR applies the orientation tag of JPEG and PNG (eXIf) photos.
        photo = cv::imdecode(file_bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        // Reported below like any photo that gives no image.
    } catch (const std::bad_alloc&) {
        // A photo too large to hold in memory cannot be read either.
    }
    if (photo.empty()) throw PhotoRefused(PHOTO_UNREADABLE_MESSAGE);
    return photo;
}

}  // namespace

cv::Mat read_photo(const Bytes& file_bytes) {
    refuse_undeclared_or_too_large(file_bytes);
    return decode_whole(file_bytes);
}

cv::Mat read_photo_region(const Bytes& file_bytes, const NeededRegion& needed) {
    refuse_undeclared_or_too_large(file_bytes);
    try {
        if (std::optional<cv::Mat> part = decode_jpeg_region(file_bytes, needed)) return *part;
    } catch (const std::bad_alloc&) {
        // The whole decode then meets the same shortage and reports it.
    }
    return decode_whole(file_bytes);
}

cv::Mat decode_photo(const Bytes& file_bytes) {
    try {
        return read_photo(file_bytes);
    } catch (const PhotoRefused&) {
        return {};
    }
}

void set_decoder_temp_folder(const std::string& folder) {
    ::setenv("OPENCV_TEMP_PATH", folder.c_str(), 1);
}

}  // namespace tessavo::pipeline
