/*
 * Locates a fold by scoring each row of a band around the page's top side and taking the first
 * strong peak from above. Two row profiles feed the score: the summed vertical gradient, and how
 * fast the grey spread changes from row to row. Both are smoothed and scaled before they are
 * mixed, so neither outweighs the other by its units. The peak must then separate two strips of
 * differing spread. All row indices after the crop are relative to the band, and only the result
 * is turned back into a photo row.
 */
#include "pipeline/crease.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {

constexpr double kBandAboveShare = 0.15;
constexpr double kBandBelowShare = 0.2;
constexpr int kMinBandBelowRows = 20;
constexpr double kSideMarginShare = 0.05;
constexpr int kMinWidthCols = 50;
constexpr int kMinRoiRows = 20;
constexpr int kMinRoiCols = 50;
constexpr int kTopSuppressAbove = 3;
constexpr int kTopSuppressBelow = 5;
constexpr double kEdgeWeight = 0.65;
constexpr double kTextureWeight = 0.35;
constexpr double kMinPeak = 0.15;
constexpr double kPeakShare = 0.5;
constexpr double kSimilarStdRatio = 0.92;

using Profile = std::vector<double>;

// Centred box average with zeros outside; an even width reaches one row further up than down
// (numpy's convolve in "same" mode).
Profile box_smooth(const Profile& a, int width) {
    // The divisor stays the full width at the ends, so values fade there: a constant 1 smoothed
    // with width 3 gives 2/3 in the first row. Width 4 takes two rows above and one below.
    const int n = static_cast<int>(a.size());
    const double k = 1.0 / width;
    const int up = width / 2;
    const int down = (width - 1) / 2;
    Profile out(a.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = std::max(0, i - up); j <= std::min(n - 1, i + down); ++j) sum += a[j] * k;
        out[i] = sum;
    }
    return out;
}

Profile normalised(const Profile& a) {
    const double m = *std::max_element(a.begin(), a.end());
    // An all-zero profile is returned as it is, which avoids dividing by zero.
    if (!(m > 0)) return a;
    Profile out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] / m;
    return out;
}

// Population standard deviation of all values of an 8-bit region.
double population_std(const cv::Mat& region) {
    // The region must be single-channel and not empty, since the pixel count is the divisor.
    const double n = static_cast<double>(region.total());
    double sum = 0.0;
    for (int r = 0; r < region.rows; ++r) {
        const std::uint8_t* p = region.ptr<std::uint8_t>(r);
        for (int c = 0; c < region.cols; ++c) sum += p[c];
    }
    const double mean = sum / n;
    double sq = 0.0;
    for (int r = 0; r < region.rows; ++r) {
        const std::uint8_t* p = region.ptr<std::uint8_t>(r);
        for (int c = 0; c < region.cols; ++c) sq += (p[c] - mean) * (p[c] - mean);
    }
    return std::sqrt(sq / n);
}

}  // namespace

std::optional<int> _find_binding_crease(const cv::Mat& image_bgr, const Corners& pts_in) {
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;
    const Corners pts = clip_into_image(pts_in, w, h);

    cv::Mat gray0, gray;
    cv::cvtColor(image_bgr, gray0, cv::COLOR_BGR2GRAY);
    // bilateralFilter cannot work in place, hence the second Mat. It evens out paper grain while
    // keeping strong edges such as a fold.
    cv::bilateralFilter(gray0, gray, 5, 30, 30);

    const int y_top = static_cast<int>(std::min(pts[0].y, pts[1].y));
    const int y_bot = static_cast<int>(std::max(pts[2].y, pts[3].y));
    const int page_height = y_bot - y_top;
    // For a page from row 200 to 1200 the band runs from row 50 up to, but not including, row 400.
    const int y_search_top = std::max(0, y_top - static_cast<int>(page_height * kBandAboveShare));
    const int y_limit = y_top + static_cast<int>(page_height * kBandBelowShare);
    if (y_limit <= y_top + kMinBandBelowRows) return std::nullopt;

    int x_left = static_cast<int>(std::min(pts[0].x, pts[3].x));
    int x_right = static_cast<int>(std::max(pts[1].x, pts[2].x));
    // Trimming both sides keeps the page's left and right borders, and background beside them, out
    // of the row sums.
    const int margin_x = static_cast<int>((x_right - x_left) * kSideMarginShare);
    x_left += margin_x;
    x_right -= margin_x;
    if (x_right <= x_left + kMinWidthCols) return std::nullopt;

    // A slice clamps at the image; the filters below must see the region alone, hence the clone.
    const int r0 = std::clamp(y_search_top, 0, h), r1 = std::clamp(y_limit, r0, h);
    const int c0 = std::clamp(x_left, 0, w), c1 = std::clamp(x_right, c0, w);
    const cv::Mat roi = gray(cv::Range(r0, r1), cv::Range(c0, c1)).clone();
    const int roi_h = roi.rows;
    const int roi_w = roi.cols;
    // Besides rejecting tiny bands, this guarantees the neighbouring rows that the differences and
    // the peak search read.
    if (roi_h < kMinRoiRows || roi_w < kMinRoiCols) return std::nullopt;

    cv::Mat sobel_y;
    cv::Sobel(roi, sobel_y, CV_64F, 0, 1, 3);
    Profile projection(roi_h, 0.0);
    for (int r = 0; r < roi_h; ++r) {
        const double* p = sobel_y.ptr<double>(r);
        double sum = 0.0;
        // The absolute value makes dark-to-light and light-to-dark steps add up instead of
        // cancelling.
        for (int c = 0; c < roi_w; ++c) sum += std::abs(p[c]);
        projection[r] = sum;
    }

    // The page's own top edge would otherwise compete with the fold. With the top at band row 150,
    // rows 147 to 155 are cleared; this must precede smoothing, which would spread the edge to its
    // neighbours.
    const int page_top_in_roi = y_top - y_search_top;
    if (0 <= page_top_in_roi && page_top_in_roi < roi_h) {
        const int from = std::max(0, page_top_in_roi - kTopSuppressAbove);
        const int to = std::min(roi_h, page_top_in_roi + kTopSuppressBelow + 1);
        for (int r = from; r < to; ++r) projection[r] = 0.0;
    }

    const int smooth_w = std::max(3, roi_h / 25);
    const Profile proj_smooth = box_smooth(projection, smooth_w);

    Profile texture(roi_h);
    for (int r = 0; r < roi_h; ++r) texture[r] = population_std(roi.row(r));
    Profile texture_grad(roi_h);
    // The end rows have one neighbour, so they use a one-sided difference; the rows between use a
    // central one.
    texture_grad[0] = std::abs(texture[1] - texture[0]);
    texture_grad[roi_h - 1] = std::abs(texture[roi_h - 1] - texture[roi_h - 2]);
    for (int r = 1; r + 1 < roi_h; ++r) texture_grad[r] = std::abs((texture[r + 1] - texture[r - 1]) / 2.0);
    const Profile tex_smooth = box_smooth(texture_grad, smooth_w);

    const Profile proj_norm = normalised(proj_smooth);
    const Profile tex_norm = normalised(tex_smooth);
    Profile combined(roi_h);
    for (int r = 0; r < roi_h; ++r) combined[r] = proj_norm[r] * kEdgeWeight + tex_norm[r] * kTextureWeight;

    const double peak_max = *std::max_element(combined.begin(), combined.end());
    // After scaling, a non-zero profile peaks at 1, so the mix reaches at least 0.35 unless both
    // profiles are zero; this stops a featureless band.
    if (peak_max < kMinPeak) return std::nullopt;
    const double peak_thresh = kPeakShare * peak_max;

    int peak_idx = -1;
    // The topmost qualifying peak wins, not the highest: with a maximum of 0.8, a local peak of
    // 0.45 further up is taken. Comparing with >= lets a flat-topped peak count.
    for (int i = 1; i <= roi_h - 2; ++i) {
        if (combined[i] >= combined[i - 1] && combined[i] >= combined[i + 1] && combined[i] >= peak_thresh) {
            peak_idx = i;
            break;
        }
    }
    if (peak_idx < 0) return std::nullopt;
    // `y_search_top` is the photo row of band row 0, as a band clamped to any other start would be
    // empty and already turned away.
    const int crease_y = y_search_top + peak_idx;

    // The strips leave a gap around the fold so that its own shading does not count. For 350 band
    // rows `check_r` is 8, and a peak at 200 compares rows 176 to 191 with 208 to 223.
    const int check_r = std::max(3, roi_h / 40);
    const int above0 = std::max(0, peak_idx - 3 * check_r), above1 = std::max(0, peak_idx - check_r);
    const int below0 = std::min(roi_h - 1, peak_idx + check_r), below1 = std::min(roi_h - 1, peak_idx + 3 * check_r);
    // A peak too near an end of the band leaves a strip empty; the comparison is then skipped and
    // the peak stands.
    if (above1 > above0 && below1 > below0) {
        const double above_std = population_std(roi.rowRange(above0, above1));
        const double below_std = population_std(roi.rowRange(below0, below1));
        const double max_std = std::max(above_std, below_std);
        const double min_std = std::min(above_std, below_std);
        // Spreads of 19 and 20 give 0.95 and reject the peak, while 18 and 20 give 0.9 and keep
        // it.
        if (max_std > 0 && min_std / max_std > kSimilarStdRatio) return std::nullopt;
    }
    return crease_y;
}

}  // namespace tessavo::pipeline
