#pragma once

// Photos rendered for tests: a card or a register page with known corners, warped onto a
// background. Deterministic for a given seed.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/edge_network.h"
#include "pipeline/image_processor.h"

namespace tessavo::testing {

using pipeline::Corners;

// Rough: a coarse high-contrast texture (gravel, fabric) whose local variance exceeds a card's.
enum class Background { Plain, Textured, Cluttered, Rough };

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

// The same page with the frame `table_inset_px.width` in from the left and right edges and
// `table_inset_px.height` in from the top and bottom.
Document render_household_page_inset(int width, int height, cv::Size table_inset_px, std::uint32_t seed = 1);

struct Photo {
    cv::Mat image;    // CV_8UC3 BGR
    Corners corners;  // the document's corners in the photo: TL, TR, BR, BL
};

// A photo background of `size` with nothing on it.
cv::Mat render_background(cv::Size size, Background background = Background::Plain, std::uint32_t seed = 1);

// Warps `doc` so that its corners land on `where` (TL, TR, BR, BL) in a photo of `size`.
Photo place_document(const Document& doc, cv::Size size, const Corners& where,
                     Background background = Background::Plain, std::uint32_t seed = 1);

// Corners of a document of aspect `aspect` covering about `fraction` of the photo's width,
// centred, turned by `angle_deg` and with mild perspective.
Corners centred_quad(cv::Size size, double aspect, double fraction, double angle_deg = 0,
                     double perspective = 0);

// Corners given as fractions of a photo's width and height, in pixels of a photo of `size`.
Corners scaled_quad(const Corners& fractions, cv::Size size);

// Encodes an image (".jpg" / ".png").
pipeline::Bytes encode(const cv::Mat& image, const std::string& ext = ".jpg", int quality = 95);

// Intersection over union of the areas of two quadrilaterals (their convex hulls); 0 when the
// union is empty.
double quad_iou(const Corners& a, const Corners& b);

// Largest distance between corresponding corners after ordering both sets.
double worst_corner_error(const Corners& found, const Corners& truth);

// How far a search's corners may lie from the truth in a photo of `size`: 1 % of its diagonal,
// at least 4 px.
double corner_tolerance(cv::Size size);

// The upright rectangle from (x0, y0) to (x1, y1) as TL, TR, BR, BL.
Corners upright_rect(float x0, float y0, float x1, float y1);

// Corners held in double precision, narrowed to 32-bit floats.
Corners narrow(const pipeline::CornersD& corners);

// True when both images have the same size and the same pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

// A piece of one side of the outline left out of a fake edge map: side 0 runs TL -> TR, 1 TR -> BR,
// 2 BR -> BL, 3 BL -> TL; `from` and `to` are fractions of that side.
struct EdgeGap {
    int side;
    double from;
    double to;
};

// How a fake edge network draws a document's outline: a ridge of height `strength` and Gaussian
// profile (`sigma_px`, in the map's pixels) along each side, minus the gaps, plus
// `clutter_lines` random segments of `clutter_strength` kept 8 % of the map's shorter side away
// from the document.
struct OutlineEdges {
    float strength = 0.9f;
    double sigma_px = 1.0;
    std::vector<EdgeGap> gaps;
    int clutter_lines = 0;
    float clutter_strength = 0.7f;
    std::uint32_t seed = 1;
};

// The fake edge map (CV_32FC1, 0..1) of an image of `map_size` that is the photo of `photo_size`
// resized, whose document outline in the photo is `corners` (TL, TR, BR, BL).
cv::Mat outline_edge_map(cv::Size map_size, cv::Size photo_size, const Corners& corners,
                         const OutlineEdges& opts = {});

// An edge network for set_edge_network_override that answers any image (the photo or a resized
// copy of it) with outline_edge_map. `calls`, when given, counts the calls.
pipeline::EdgeMapFn fake_edge_network(cv::Size photo_size, const Corners& corners,
                                      const OutlineEdges& opts = {}, int* calls = nullptr);

}  // namespace tessavo::testing
