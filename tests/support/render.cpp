/*
 * Draws flat documents with a mask of their outline, warps them onto generated backgrounds, and
 * makes the edge maps a network might give for such photos, so that corner finding can be checked
 * against known corners. place_document blends a rendered document into a background through its
 * warped mask and returns the target quad as the truth. The edge maps need no picture, only sizes
 * and corners, and are built from Gaussian ridges. Corners run TL, TR, BR, BL, an order the
 * transform and the side numbers rely on.
 */
#include "support/render.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tessavo::testing {

namespace {

// Two overlapping bars form a cross that leaves the four corner squares empty, and a disc in each
// rounds them off. The radius must stay below half the shorter side, or the bars lose their width.
cv::Mat rounded_mask(int w, int h, int radius) {
    cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
    cv::rectangle(mask, cv::Rect(radius, 0, w - 2 * radius, h), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(0, radius, w, h - 2 * radius), cv::Scalar(255), cv::FILLED);
    for (cv::Point c : {cv::Point(radius, radius), cv::Point(w - 1 - radius, radius),
                        cv::Point(w - 1 - radius, h - 1 - radius), cv::Point(radius, h - 1 - radius)}) {
        cv::circle(mask, c, radius, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    }
    return mask;
}

}  // namespace

Document render_card(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-8, 8);
    Document doc;
    doc.image = cv::Mat(height, width, CV_8UC3, cv::Scalar(232 + jitter(rng), 238, 242));
    // A faint guilloche-like pattern.
    for (int i = 0; i < 12; ++i) {
        int y = height * (i + 1) / 13;
        cv::line(doc.image, {0, y}, {width - 1, y + jitter(rng) * 4}, cv::Scalar(222, 228, 236), 2,
                 cv::LINE_AA);
    }
    // The layout below is in units of a card 1011 wide. Vertical positions scale by the width too,
    // so a card much flatter than the default loses its lower text lines.
    double s = width / 1011.0;
    cv::rectangle(doc.image, cv::Rect(int(680 * s), int(90 * s), int(260 * s), int(330 * s)),
                  cv::Scalar(160, 150, 140), cv::FILLED);
    for (int i = 0; i < 6; ++i) {
        int y = int((110 + i * 70) * s);
        // The jitter term runs from 0 to 192, so lines are 300 to 492 units long and end by 562,
        // clear of the portrait block at 680.
        int len = int((300 + (jitter(rng) + 8) * 12) * s);
        cv::rectangle(doc.image, cv::Rect(int(70 * s), y, len, std::max(2, int(22 * s))),
                      cv::Scalar(70, 60, 55), cv::FILLED);
    }
    doc.mask = rounded_mask(width, height, std::max(2, int(std::lround(32 * s))));
    return doc;
}

Document render_household_page(int width, int height, int table_inset_px, std::uint32_t seed) {
    return render_household_page_inset(width, height, {table_inset_px, table_inset_px}, seed);
}

Document render_household_page_inset(int width, int height, cv::Size table_inset_px, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-5, 5);
    Document doc;
    doc.image = cv::Mat(height, width, CV_8UC3, cv::Scalar(228 + jitter(rng), 238, 245));
    const cv::Scalar ink(120, 90, 160);
    cv::Rect frame(table_inset_px.width, table_inset_px.height, width - 2 * table_inset_px.width,
                   height - 2 * table_inset_px.height);
    cv::rectangle(doc.image, frame, ink, std::max(3, width / 400));
    int rows = 8;
    for (int r = 1; r < rows; ++r) {
        int y = frame.y + frame.height * r / rows;
        cv::line(doc.image, {frame.x, y}, {frame.br().x, y}, ink, 1, cv::LINE_AA);
    }
    for (int c : {frame.width / 6, frame.width / 2, frame.width * 2 / 3}) {
        cv::line(doc.image, {frame.x + c, frame.y}, {frame.x + c, frame.br().y}, ink, 1, cv::LINE_AA);
    }
    for (int r = 0; r < rows; ++r) {
        // The bar is a quarter of a row high and starts a third of the way down. At a frame height
        // of 1120 a row is 140 high and the bar covers 46 to 81, between the rules.
        int y = frame.y + frame.height * r / rows + frame.height / (rows * 3);
        cv::rectangle(doc.image, cv::Rect(frame.x + 20, y, frame.width / 8, frame.height / (rows * 4)),
                      cv::Scalar(60, 60, 60), cv::FILLED);
    }
    doc.mask = cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
    return doc;
}

cv::Mat render_background(cv::Size size, Background background, std::uint32_t seed) {
    std::mt19937 rng(seed);
    cv::Mat photo(size, CV_8UC3);
    switch (background) {
        case Background::Plain:
            photo.setTo(cv::Scalar(70, 80, 90));
            break;
        case Background::Textured: {
            cv::Mat noise(size, CV_8UC3);
            cv::randn(noise, cv::Scalar(90, 100, 110), cv::Scalar(25, 25, 25));
            cv::GaussianBlur(noise, photo, cv::Size(0, 0), 2.0);
            break;
        }
        case Background::Cluttered: {
            photo.setTo(cv::Scalar(95, 105, 115));
            std::uniform_int_distribution<int> px(0, size.width - 1), py(0, size.height - 1), col(40, 220);
            for (int i = 0; i < 40; ++i) {
                cv::Point a(px(rng), py(rng)), b(px(rng), py(rng));
                cv::line(photo, a, b, cv::Scalar(col(rng), col(rng), col(rng)), 1 + i % 4, cv::LINE_AA);
            }
            break;
        }
        case Background::Rough: {
            // Dark and light blotches a few pixels across, like gravel.
            cv::Mat blotches(std::max(1, size.height / 2), std::max(1, size.width / 2), CV_8UC1);
            // The upper bound is exclusive, so cells are 0 or 1 and become 40 or 200;
            // nearest-neighbour scaling then keeps them hard-edged, about 2 px wide.
            cv::RNG(seed).fill(blotches, cv::RNG::UNIFORM, 0, 2);
            blotches = blotches * 160 + 40;
            cv::Mat gray;
            cv::resize(blotches, gray, size, 0, 0, cv::INTER_NEAREST);
            cv::cvtColor(gray, photo, cv::COLOR_GRAY2BGR);
            break;
        }
    }
    return photo;
}

Photo place_document(const Document& doc, cv::Size size, const Corners& where, Background background,
                     std::uint32_t seed) {
    cv::Mat photo = render_background(size, background, seed);
    const float w = static_cast<float>(doc.image.cols), h = static_cast<float>(doc.image.rows);
    cv::Point2f src[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Mat m = cv::getPerspectiveTransform(src, where.data());
    cv::Mat warped, mask;
    cv::warpPerspective(doc.image, warped, m, size, cv::INTER_LINEAR);
    // Outside the document the warp fills with 0, so the background shows through there.
    cv::warpPerspective(doc.mask, mask, m, size, cv::INTER_LINEAR);
    // Blend by the warped mask so that the outline is anti-aliased.
    cv::Mat alpha;
    mask.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::Mat a3;
    cv::cvtColor(alpha, a3, cv::COLOR_GRAY2BGR);
    cv::Mat pf, wf;
    photo.convertTo(pf, CV_32FC3);
    warped.convertTo(wf, CV_32FC3);
    // A mask value of 128 gives a weight of 0.502: paper at 240 over background at 70 comes out as
    // 155. Working in floats keeps the products from being rounded to 8 bits before the sum.
    cv::Mat out = wf.mul(a3) + pf.mul(cv::Scalar::all(1.0) - a3);
    Photo result;
    out.convertTo(result.image, CV_8UC3);
    result.corners = where;
    return result;
}

// Builds the quad around the origin, then turns it and moves it to the photo's middle. In a
// 1000x800 photo, aspect 2 and fraction 0.5 give 500x250, from (250, 275) to (750, 525). Positive
// angles turn clockwise on screen, as y points down.
Corners centred_quad(cv::Size size, double aspect, double fraction, double angle_deg, double perspective) {
    double w = size.width * fraction;
    double h = w / aspect;
    double cx = size.width / 2.0, cy = size.height / 2.0;
    double a = angle_deg * CV_PI / 180.0;
    double ca = std::cos(a), sa = std::sin(a);
    double hw = w / 2, hh = h / 2;
    double k = perspective;  // narrows the top edge
    // At 0.1 the top edge is 90 % as long as the bottom one; the fraction measures the bottom.
    cv::Point2d local[4] = {{-hw * (1 - k), -hh}, {hw * (1 - k), -hh}, {hw, hh}, {-hw, hh}};
    Corners out;
    for (int i = 0; i < 4; ++i) {
        out[i] = cv::Point2f(static_cast<float>(cx + local[i].x * ca - local[i].y * sa),
                             static_cast<float>(cy + local[i].x * sa + local[i].y * ca));
    }
    return out;
}

Corners scaled_quad(const Corners& fractions, cv::Size size) {
    Corners out;
    for (int i = 0; i < 4; ++i) {
        out[i] = {fractions[i].x * size.width, fractions[i].y * size.height};
    }
    return out;
}

pipeline::Bytes encode(const cv::Mat& image, const std::string& ext, int quality) {
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") params = {cv::IMWRITE_JPEG_QUALITY, quality};
    pipeline::Bytes out;
    cv::imencode(ext, image, out, params);
    return out;
}

double quad_iou(const Corners& a, const Corners& b) {
    std::vector<cv::Point2f> pa(a.begin(), a.end()), pb(b.begin(), b.end()), ha, hb, inter;
    // intersectConvexConvex needs convex input, and the hull also makes the result independent of
    // the corners' order.
    cv::convexHull(pa, ha);
    cv::convexHull(pb, hb);
    const double both = cv::intersectConvexConvex(ha, hb, inter, true);
    const double uni = cv::contourArea(ha) + cv::contourArea(hb) - both;
    return uni > 0 ? both / uni : 0;
}

double worst_corner_error(const Corners& found, const Corners& truth) {
    Corners a = pipeline::order_points(found);
    Corners b = pipeline::order_points(truth);
    double worst = 0;
    for (int i = 0; i < 4; ++i) worst = std::max(worst, double(cv::norm(a[i] - b[i])));
    return worst;
}

// A 4000x3000 photo has a diagonal of 5000 and allows 50 px; the floor of 4 px takes over below a
// diagonal of 400.
double corner_tolerance(cv::Size size) { return std::max(4.0, 0.01 * std::hypot(size.width, size.height)); }

Corners upright_rect(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

Corners narrow(const pipeline::CornersD& corners) {
    Corners out;
    for (int i = 0; i < 4; ++i) out[i] = cv::Point2f(float(corners[i].x), float(corners[i].y));
    return out;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Sizes are compared first because cv::norm throws on a mismatch.
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

namespace {

// One straight stroke in map pixels; strength is the ridge's value on its centre line.
struct Segment {
    cv::Point2d a, b;
    float strength;
};

// Raises `map` to the ridge of one segment where the ridge is higher.
void draw_ridge(cv::Mat& map, const Segment& s, double sigma) {
    // Beyond this distance the profile is below 0.04 % of its peak, so the loops need cover only
    // the segment's box grown by it and cut to the map.
    const double reach = 4 * sigma + 1;
    const int x0 = std::max(0, int(std::floor(std::min(s.a.x, s.b.x) - reach)));
    const int x1 = std::min(map.cols - 1, int(std::ceil(std::max(s.a.x, s.b.x) + reach)));
    const int y0 = std::max(0, int(std::floor(std::min(s.a.y, s.b.y) - reach)));
    const int y1 = std::min(map.rows - 1, int(std::ceil(std::max(s.a.y, s.b.y) + reach)));
    const cv::Point2d v = s.b - s.a;
    const double vv = v.dot(v);
    for (int y = y0; y <= y1; ++y) {
        float* row = map.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            const cv::Point2d w = cv::Point2d(x, y) - s.a;
            // Nearest point of the segment as a fraction of its length. Clamping rounds off the
            // ends, and a segment of zero length becomes a dot.
            const double t = vv > 0 ? std::clamp(w.dot(v) / vv, 0.0, 1.0) : 0.0;
            const cv::Point2d d = w - t * v;
            if (d.dot(d) > reach * reach) continue;
            const float value = s.strength * float(std::exp(-d.dot(d) / (2 * sigma * sigma)));
            // Maximum rather than sum, so ridges that meet or cross never exceed the stronger one.
            row[x] = std::max(row[x], value);
        }
    }
}

}  // namespace

cv::Mat outline_edge_map(cv::Size map_size, cv::Size photo_size, const Corners& corners,
                         const OutlineEdges& opts) {
    const double sx = double(map_size.width) / photo_size.width;
    const double sy = double(map_size.height) / photo_size.height;
    // Pixel centres of a resized image sit at (x + 0.5) * s - 0.5.
    auto to_map = [&](const cv::Point2f& p) {
        // A photo 4000 px wide on a map of 1000 has sx = 0.25, so x = 2000 goes to 499.625.
        return cv::Point2d((p.x + 0.5) * sx - 0.5, (p.y + 0.5) * sy - 0.5);
    };
    cv::Mat map(map_size, CV_32FC1, cv::Scalar(0));

    std::mt19937 rng(opts.seed);
    if (opts.clutter_lines > 0) {
        cv::Mat clutter(map_size, CV_32FC1, cv::Scalar(0));
        std::uniform_real_distribution<double> ux(0, map_size.width - 1), uy(0, map_size.height - 1);
        for (int i = 0; i < opts.clutter_lines; ++i) {
            draw_ridge(clutter, {{ux(rng), uy(rng)}, {ux(rng), uy(rng)}, opts.clutter_strength}, opts.sigma_px);
        }
        std::vector<cv::Point> poly;
        for (const auto& c : corners) poly.emplace_back(cv::Point(int(std::lround(to_map(c).x)), int(std::lround(to_map(c).y))));
        cv::Mat inside(map_size, CV_8UC1, cv::Scalar(0));
        cv::fillConvexPoly(inside, poly, cv::Scalar(255));
        // The kernel is odd so that the shape grows evenly: a 640x480 map gives 81, which is 40 px
        // on each side.
        const int keep_off = 2 * std::max(3, std::min(map_size.width, map_size.height) / 12) + 1;
        cv::dilate(inside, inside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(keep_off, keep_off)));
        clutter.setTo(0, inside);
        map = cv::max(map, clutter);
    }

    for (int side = 0; side < 4; ++side) {
        const cv::Point2d a = to_map(corners[side]);
        const cv::Point2d b = to_map(corners[(side + 1) % 4]);
        // The kept pieces of [0, 1] once the gaps of this side are cut out.
        std::vector<std::pair<double, double>> kept = {{0.0, 1.0}};
        // Gaps may overlap and come in any order. Cutting 0.2 to 0.4 leaves 0 to 0.2 and 0.4 to 1;
        // cutting 0.3 to 0.5 after that leaves 0 to 0.2 and 0.5 to 1. A gap from 0 to 1 leaves
        // nothing to draw.
        for (const EdgeGap& g : opts.gaps) {
            if (g.side != side) continue;
            std::vector<std::pair<double, double>> next;
            for (auto [f, t] : kept) {
                if (g.to <= f || g.from >= t) {
                    next.emplace_back(f, t);
                    continue;
                }
                if (g.from > f) next.emplace_back(f, g.from);
                if (g.to < t) next.emplace_back(g.to, t);
            }
            kept = next;
        }
        for (auto [f, t] : kept) draw_ridge(map, {a + f * (b - a), a + t * (b - a), opts.strength}, opts.sigma_px);
    }
    return map;
}

pipeline::EdgeMapFn fake_edge_network(cv::Size photo_size, const Corners& corners, const OutlineEdges& opts,
                                      int* calls) {
    // Captures by value, so corners and opts may go out of scope, but the counter behind calls
    // must outlive the function. Only the image's size is used, and the fixed seed gives the same
    // clutter again for the same size.
    return [=](const cv::Mat& image) -> std::optional<cv::Mat> {
        if (calls) ++*calls;
        return outline_edge_map(image.size(), photo_size, corners, opts);
    };
}

}  // namespace tessavo::testing
