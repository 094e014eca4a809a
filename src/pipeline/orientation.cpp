/*
 * Turns portrait photos to landscape, choosing the direction from the most card-like bright
 * region. Blur subtraction isolates local brightness, then a sweep of thresholds offers at most
 * one candidate rectangle each, and the one closest to the card ratio is kept. The angle of its
 * longer side picks the direction, with clockwise as the default.
 */
#include "pipeline/orientation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pipeline/contours.h"
#include "pipeline/image_processor.h"
#include "pipeline/shape_measures.h"

namespace tessavo::pipeline {

namespace {
constexpr double ID_RATIO = CARD_RATIO;
constexpr double kBlurSigma = 15.0;
constexpr int kFirstThreshold = 5;
constexpr int kThresholdStep = 5;
constexpr int kThresholdEnd = 60;  // excluded
constexpr double kMinAreaPct = 0.02;
constexpr double kMaxAreaPct = 0.95;
constexpr double kMinShortSidePx = 20.0;
constexpr double kAspectGuard = 1e-08;
constexpr double kAcceptDev = 0.25;
constexpr double kTurnAngleDeg = 45.0;
}  // namespace

cv::Mat _auto_rotate_for_card(const cv::Mat& image_bgr) {
    const int h = image_bgr.rows;
    const int w = image_bgr.cols;
    // The returned Mat shares its pixels with the argument here, so writing into it changes the
    // caller's image too. The portrait paths return a new buffer.
    if (w >= h) return image_bgr;

    cv::Mat gray, blurred, highpass;
    cv::cvtColor(image_bgr, gray, cv::COLOR_BGR2GRAY);
    // With a zero kernel size OpenCV derives the size from the sigma.
    cv::GaussianBlur(gray, blurred, cv::Size(0, 0), kBlurSigma);
    cv::subtract(gray, blurred, highpass);  // saturates at 0: only brighter-than-surroundings stays

    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    const double img_area = static_cast<double>(w) * h;
    double best_dev = 1.0;
    std::optional<cv::RotatedRect> best_rect;
    // Tries 5, 10 and so on up to 55, since no single level suits both faint and strong contrast.
    for (int th = kFirstThreshold; th < kThresholdEnd; th += kThresholdStep) {
        cv::Mat mask;
        cv::threshold(highpass, mask, th, 255, cv::THRESH_BINARY);
        // Closing comes before opening: it joins fragments of a region first, where opening first
        // could erase thin pieces that closing would have connected.
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 3);
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel, cv::Point(-1, -1), 1);
        const std::vector<Contour> contours = find_outer_contours(mask);
        // An empty mask must be skipped before the largest contour is looked up and indexed.
        if (contours.empty()) continue;
        const std::size_t largest = largest_contour_index(contours);
        const double largest_area = cv::contourArea(contours[largest]);
        const double area_pct = largest_area / img_area;
        if (area_pct < kMinAreaPct || area_pct > kMaxAreaPct) continue;
        const cv::RotatedRect rect = cv::minAreaRect(contours[largest]);
        const double rw = rect.size.width, rh = rect.size.height;
        if (std::min(rw, rh) < kMinShortSidePx) continue;
        const double ar = std::max(rw, rh) / (std::min(rw, rh) + kAspectGuard);
        const double dev = std::abs(ar - ID_RATIO) / ID_RATIO;
        // Strict comparison leaves a tie with the lower threshold, and the starting value of 1.0
        // shuts out shapes deviating by 100 percent or more.
        if (dev < best_dev) {
            best_dev = dev;
            best_rect = rect;
        }
    }

    cv::Mat turned;
    // The sweep may keep a poor match, so the tighter limit is applied here once, to the winner.
    if (best_rect && best_dev < kAcceptDev) {
        const double rw = best_rect->size.width, rh = best_rect->size.height;
        const double angle = best_rect->angle;
        const double long_side_angle = rw >= rh ? angle : angle + 90.0;
        if (std::abs(long_side_angle) > kTurnAngleDeg) {
            cv::rotate(image_bgr, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
            return turned;
        }
    }
    cv::rotate(image_bgr, turned, cv::ROTATE_90_CLOCKWISE);
    return turned;
}

}  // namespace tessavo::pipeline
