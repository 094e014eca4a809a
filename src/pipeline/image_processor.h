#pragma once

// The document image pipeline: from photo bytes and four corners (or its own detection) to the
// corrected card or register page at 300 dpi, the A4 page holding two of them, and image files
// with their resolution recorded. Images are CV_8UC3 BGR; no Qt here.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/types.h"

namespace tessavo::pipeline {

using core::Bytes;
using core::Corners;
using core::CornersD;

int mm2px(double mm, std::optional<double> dpi = std::nullopt);

constexpr int OUTPUT_DPI = 300;
constexpr double CARD_W_MM = 85.6;
constexpr double CARD_H_MM = 54.0;
constexpr int CARD_STANDARD_W = 1011;  // mm2px(CARD_W_MM)
constexpr int CARD_STANDARD_H = 638;   // mm2px(CARD_H_MM)
constexpr double A4_W_MM = 210.0;
constexpr double A4_H_MM = 297.0;
constexpr double CARD_GAP_MM = 50.0;
constexpr double HUKOU_PAGE_W_MM = 143.0;
constexpr double HUKOU_PAGE_H_MM = 105.0;
constexpr int HUKOU_STANDARD_W = 1689;  // mm2px(HUKOU_PAGE_W_MM)
constexpr int HUKOU_STANDARD_H = 1240;  // mm2px(HUKOU_PAGE_H_MM)
constexpr double HUKOU_PAGE_GAP_MM = 10.0;
constexpr double HUKOU_RATIO = HUKOU_PAGE_W_MM / HUKOU_PAGE_H_MM;
constexpr double CARD_RATIO = 1.585185185185185;

// Millimetres at `dpi` (default OUTPUT_DPI), without rounding.
double px2mm(double px, std::optional<double> dpi = std::nullopt);

// The four points as top-left, top-right, bottom-right, bottom-left (smallest and largest x + y,
// smallest and largest y - x; ties go to the earlier point). Should that give a point two roles,
// the points are taken clockwise round their centre, from the one with the smallest x + y.
Corners order_points(const Corners& pts);
Corners order_points(const CornersD& pts);

// The four points in the same roles, each chosen on its own with no fallback, so one point may
// fill two roles. The judges of a quadrilateral (validation, quality) see a degenerate shape as
// the collapsed figure it is rather than as a repaired one.
Corners order_points_by_role(const Corners& pts);

// Warps the quadrilateral `pts` (any order) of `image` to an upright target_w x target_h image
// (default 1011 x 638), its corners mapped one pixel inside the output's border.
cv::Mat four_point_transform(const cv::Mat& image, const Corners& pts,
                             std::optional<int> target_w = std::nullopt,
                             std::optional<int> target_h = std::nullopt, double shrink_px = 0,
                             double edge_crop = 0);

// The pixels of an image of `image_size` that four_point_transform(image, pts, target_w,
// target_h) reads, with a margin; none when the corners are not finite or the warp has no
// bounded source.
std::optional<cv::Rect> four_point_source_region(const Corners& pts, cv::Size image_size,
                                                 int target_w, int target_h);

// The enhanced image, same size: white point, lightness stretch, local contrast, tone, sharpening.
cv::Mat enhance_image(const cv::Mat& image_bgr);

// Sets up once per process what enhance_image's colour conversions need (about half a second), so
// that a later first run does not wait for it. Never throws.
void prepare_enhancement() noexcept;

// A new white A4 page with the two images centred, the first above the second.
// Throws std::invalid_argument when the images differ in size or do not fit on the page.
cv::Mat create_a4_output(const cv::Mat& front_img, const cv::Mat& back_img,
                         double card_gap_mm = CARD_GAP_MM, double dpi = OUTPUT_DPI);
cv::Mat create_a4_household(const cv::Mat& head_img, const cv::Mat& self_img,
                            double page_gap_mm = HUKOU_PAGE_GAP_MM, double dpi = OUTPUT_DPI);

// Who may read a saved image: the user's own files get the mode every program gives (0666 less
// the umask); the program's private copies stay 0600.
enum class SavedFileAccess { kUsersOwn, kPrivate };

// Writes the image as PNG (when the text after the path's last "." reads png in any case) or
// JPEG, with `dpi` recorded. Throws std::invalid_argument for an image that is not 8-bit BGR or a
// dpi that rounds outside 1..65535, std::runtime_error with a readable message when encoding or
// writing fails; an existing file is replaced only by a complete new one.
void save_image_with_dpi(const cv::Mat& image_bgr, const std::string& path, int quality = 95,
                         double dpi = OUTPUT_DPI,
                         SavedFileAccess access = SavedFileAccess::kUsersOwn);

// The corrected image as JPEG bytes (quality 95) and as an image.
struct ProcessedImage {
    Bytes jpeg;
    cv::Mat image;
};

// The corrected ID-card side, 1011 x 638. Without corners the card is detected; when nothing is
// found the whole photo is resized. Throws read_photo's errors for bytes it refuses, and a
// readable std::runtime_error for corners that are not finite or enclose no part of the photo.
ProcessedImage process_card_image(const Bytes& file_bytes,
                                  const std::optional<Corners>& user_corners = std::nullopt);

// The corrected household-register page, 1689 x 1240; corners are clipped into the photo.
// Throws as process_card_image does; corners that clipping flattens count as enclosing nothing.
ProcessedImage process_household_page(const Bytes& file_bytes,
                                      const std::optional<Corners>& user_corners = std::nullopt);

// The ID card's four corners in the photo, or none. Never throws for ordinary errors.
std::optional<Corners> detect_id_card_contour(const cv::Mat& image_bgr);

// The register page's four corners in the photo, or none.
std::optional<Corners> detect_household_page(const cv::Mat& image_bgr);

// Most pixels a photo may declare: more than any phone camera takes.
constexpr std::uint64_t MAX_PHOTO_PIXELS = 250'000'000;
// The user's messages for photo bytes that give no image.
constexpr const char* PHOTO_UNREADABLE_MESSAGE = "无法读取图片，请确认是有效图片文件";
constexpr const char* PHOTO_TOO_LARGE_MESSAGE = "图片尺寸过大（超过 2.5 亿像素），无法处理";

// The error of photo bytes that give no image; its text is the user's message.
struct PhotoRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes photo bytes to BGR honouring the orientation tag. A photo whose header declares more
// than MAX_PHOTO_PIXELS pixels is refused before decoding (PhotoRefused with
// PHOTO_TOO_LARGE_MESSAGE); bytes that do not decode give PhotoRefused with
// PHOTO_UNREADABLE_MESSAGE.
cv::Mat read_photo(const Bytes& file_bytes);

// The part of a photo of the given size (as read_photo would turn it) that a step reads.
using NeededRegion = std::function<cv::Rect(cv::Size photo)>;

// read_photo's image, refused and failing alike, whose pixels are only meant to be read inside
// the region that `needed` names: where a JPEG allows it, only that part is decoded (exactly as
// read_photo decodes it) and the rest of the image stays black, taking no memory.
cv::Mat read_photo_region(const Bytes& file_bytes, const NeededRegion& needed);

// read_photo's image, or an empty Mat where it would throw (empty bytes included).
cv::Mat decode_photo(const Bytes& file_bytes);

// Puts the copies of photo bytes that OpenCV writes to a file before decoding some formats (it
// reads OPENCV_TEMP_PATH on each decode, "/tmp" without it) into `folder`. Call at start-up,
// before any other thread runs.
void set_decoder_temp_folder(const std::string& folder);

}  // namespace tessavo::pipeline
