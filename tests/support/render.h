#pragma once

// Photos rendered for tests: a card or a register page with known corners, warped onto a
// background. Deterministic for a given seed.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::testing {

using pipeline::Corners;

enum class Background { Plain, Textured, Cluttered };

// An upright ID-card side: pale patterned face, rounded corners (outside them: transparent in
// `mask`), a portrait block and text lines.
struct Document {
    cv::Mat image;  // CV_8UC3
    cv::Mat mask;   // CV_8UC1, 255 inside the document's outline
};
Document render_card(int width = 1011, int height = 638, std::uint32_t seed = 1);

// An upright register page: off-white paper with a printed ruled table whose frame stands
// `table_inset_px` in from the paper's edges.
Document render_household_page(int width = 1689, int height = 1240, int table_inset_px = 60,
                               std::uint32_t seed = 1);

struct Photo {
    cv::Mat image;    // CV_8UC3 BGR
    Corners corners;  // the document's corners in the photo: TL, TR, BR, BL
};

// Warps `doc` so that its corners land on `where` (TL, TR, BR, BL) in a photo of `size`.
Photo place_document(const Document& doc, cv::Size size, const Corners& where,
                     Background background = Background::Plain, std::uint32_t seed = 1);

// Corners of a document of aspect `aspect` covering about `fraction` of the photo's width,
// centred, turned by `angle_deg` and with mild perspective.
Corners centred_quad(cv::Size size, double aspect, double fraction, double angle_deg = 0,
                     double perspective = 0);

// Encodes an image (".jpg" / ".png").
pipeline::Bytes encode(const cv::Mat& image, const std::string& ext = ".jpg", int quality = 95);

// Largest distance between corresponding corners after ordering both sets.
double worst_corner_error(const Corners& found, const Corners& truth);

}  // namespace tessavo::testing
