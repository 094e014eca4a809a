#pragma once

// Outer contours of a mask and a card-likeness score for one of them.

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

using Contour = std::vector<cv::Point>;

// The outer contours of `binary_mask` (8-bit, non-zero is foreground), largest area first; equal
// areas keep the order findContours gave. Empty when the mask has no foreground.
std::vector<Contour> _extract_contours_from_mask(const cv::Mat& binary_mask);

// Index of the contour of largest area; among equal areas the first. `contours` must not be empty.
std::size_t largest_contour_index(const std::vector<Contour>& contours);

struct ContourScore {
    double score = -1.0;        // -1 when the contour is rejected
    std::optional<Corners> box;  // boxPoints of the minimum-area rectangle; none when rejected
    double area_pct = 0.0;      // contour area / img_area, also for a rejected contour
};

// How much `cnt` looks like a card of aspect `card_ratio`: 0.5 aspect + 0.25 area (best at 40 % of
// `img_area`) + 0.25 solidity. Rejected below 5 % or above 90 % of the image, at a solidity below
// 0.6, a short side under 20 px or an aspect more than 35 % off. `img_area` must be positive.
ContourScore _score_contour(const Contour& cnt, double img_area, double card_ratio = CARD_RATIO);

}  // namespace tessavo::pipeline
