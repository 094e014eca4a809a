#include "pipeline/image_processor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessavo::pipeline {

namespace {

constexpr int kWhite = 255;

std::string size_text(const cv::Mat& m) {
    return std::to_string(m.cols) + "×" + std::to_string(m.rows);
}

// Both images centred on a white A4 page at `dpi`, `first` above `second` with `gap_mm` between.
cv::Mat compose_pair(const cv::Mat& first, const cv::Mat& second, double gap_mm, double dpi) {
    if (first.empty() || second.empty() || first.type() != CV_8UC3 || second.type() != CV_8UC3) {
        throw std::invalid_argument("排版需要两张彩色图片");
    }
    // A mismatched copy target would be reallocated silently and leave the page without it.
    if (first.size() != second.size()) {
        throw std::invalid_argument("两张图片尺寸不同（" + size_text(first) + " 与 " +
                                    size_text(second) + "），无法排版");
    }
    if (!std::isfinite(dpi) || dpi <= 0 || !std::isfinite(gap_mm)) {
        throw std::invalid_argument("排版的分辨率或间距无效");
    }
    const int a4_w = mm2px(A4_W_MM, dpi);
    const int a4_h = mm2px(A4_H_MM, dpi);
    const int img_w = first.cols;
    const int img_h = first.rows;
    const int gap_px = mm2px(gap_mm, dpi);
    const long long total_content_h = 2LL * img_h + gap_px;
    if (a4_w <= 0 || a4_h <= 0 || gap_px < 0 || img_w > a4_w || total_content_h > a4_h) {
        throw std::invalid_argument("图片放不下 A4 页面（图片 " + size_text(first) + "，页面 " +
                                    std::to_string(a4_w) + "×" + std::to_string(a4_h) +
                                    "，间距 " + std::to_string(gap_px) + " 像素）");
    }

    // Integer halving rounds down, leaving an odd pixel on the right and at the bottom.
    const int x = (a4_w - img_w) / 2;
    const int first_y = (a4_h - static_cast<int>(total_content_h)) / 2;
    const int second_y = first_y + img_h + gap_px;
    // Every byte of the page is written once, row by row in parallel: the white around the images
    // and the images' rows, so the fresh page is touched by several threads rather than filled and
    // then partly overwritten.
    cv::Mat canvas(a4_h, a4_w, CV_8UC3);
    const std::size_t left_bytes = 3 * static_cast<std::size_t>(x);
    const std::size_t image_bytes = 3 * static_cast<std::size_t>(img_w);
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(a4_w);
    cv::parallel_for_(cv::Range(0, a4_h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            std::uint8_t* out = canvas.ptr<std::uint8_t>(y);
            const bool in_first = y >= first_y && y < first_y + img_h;
            const bool in_second = y >= second_y && y < second_y + img_h;
            if (!in_first && !in_second) {
                std::memset(out, kWhite, row_bytes);
                continue;
            }
            const std::uint8_t* source = in_first ? first.ptr<std::uint8_t>(y - first_y)
                                                  : second.ptr<std::uint8_t>(y - second_y);
            std::memset(out, kWhite, left_bytes);
            std::memcpy(out + left_bytes, source, image_bytes);
            std::memset(out + left_bytes + image_bytes, kWhite, row_bytes - left_bytes - image_bytes);
        }
    });
    return canvas;
}

}  // namespace

cv::Mat create_a4_output(const cv::Mat& front_img, const cv::Mat& back_img, double card_gap_mm,
                         double dpi) {
    return compose_pair(front_img, back_img, card_gap_mm, dpi);
}

cv::Mat create_a4_household(const cv::Mat& head_img, const cv::Mat& self_img, double page_gap_mm,
                            double dpi) {
    return compose_pair(head_img, self_img, page_gap_mm, dpi);
}

}  // namespace tessavo::pipeline
