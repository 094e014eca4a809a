#include "pipeline/canny_probe.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <deque>

namespace tessavo::pipeline {

namespace {

// How far beyond a request's pixels its crops reach, tried in turn.
constexpr int kMarginsPx[] = {16, 64, 256};
// The pixels next to a cut whose gradient or non-maximum test reads beyond it.
constexpr int kCutPx = 2;

}  // namespace

CannyProbe::CannyProbe(const cv::Mat& image_bgr, double low, double high)
    : image_(image_bgr), low_(low), high_(high) {}

std::vector<bool> CannyProbe::edges_at(const std::vector<cv::Point>& pixels) const {
    if (pixels.empty()) return {};
    if (whole_.empty()) {
        for (int margin : kMarginsPx) {
            if (std::optional<std::vector<bool>> edges = edges_in_crop(pixels, margin))
                return *edges;
        }
        cv::Mat gray;
        cv::cvtColor(image_, gray, cv::COLOR_BGR2GRAY);
        cv::Canny(gray, whole_, low_, high_, 3);
    }
    std::vector<bool> edges;
    for (const cv::Point& p : pixels) edges.push_back(whole_.at<std::uint8_t>(p) > 0);
    return edges;
}

std::optional<std::vector<bool>> CannyProbe::edges_in_crop(const std::vector<cv::Point>& pixels,
                                                           int margin_px) const {
    const cv::Rect box = cv::boundingRect(pixels);
    const int grow = margin_px + kCutPx;
    const cv::Rect crop =
        cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) &
        cv::Rect(0, 0, image_.cols, image_.rows);
    cv::Mat gray, maxima, strong;
    cv::cvtColor(image_(crop), gray, cv::COLOR_BGR2GRAY);
    // With both thresholds equal, Canny keeps every local maximum above them.
    cv::Canny(gray, maxima, low_, low_, 3);
    cv::Canny(gray, strong, high_, high_, 3);
    // Where the crop's tests are the whole photo's: all but the pixels next to a cut inside the
    // photo.
    const int x0 = crop.x > 0 ? kCutPx : 0, y0 = crop.y > 0 ? kCutPx : 0;
    const int x1 = crop.br().x < image_.cols ? crop.width - kCutPx : crop.width;
    const int y1 = crop.br().y < image_.rows ? crop.height - kCutPx : crop.height;
    const cv::Rect inner(x0, y0, x1 - x0, y1 - y0);

    // Chains of maxima, 8-connected, labelled from 1 as the requested pixels reach them.
    struct Chain {
        bool strong = false;
        bool open = false;  // it touches a pixel beyond `inner` inside the photo
    };
    cv::Mat_<int> label(gray.size(), 0);
    std::vector<Chain> chains(1);
    const auto follow = [&](cv::Point start) {
        const int id = static_cast<int>(chains.size());
        chains.emplace_back();
        Chain& chain = chains.back();
        std::deque<cv::Point> todo = {start};
        label(start) = id;
        while (!todo.empty()) {
            const cv::Point q = todo.front();
            todo.pop_front();
            chain.strong = chain.strong || strong.at<std::uint8_t>(q) > 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const cv::Point n(q.x + dx, q.y + dy);
                    if (n.x < 0 || n.y < 0 || n.x >= gray.cols || n.y >= gray.rows)
                        continue;  // beyond the photo
                    if (!inner.contains(n)) {
                        chain.open = true;  // what lies there is not known
                        continue;
                    }
                    if (label(n) == 0 && maxima.at<std::uint8_t>(n) > 0) {
                        label(n) = id;
                        todo.push_back(n);
                    }
                }
            }
        }
        return chain;
    };

    std::vector<bool> edges;
    for (const cv::Point& p : pixels) {
        const cv::Point q = p - crop.tl();
        if (maxima.at<std::uint8_t>(q) == 0) {
            edges.push_back(false);
            continue;
        }
        const Chain chain = label(q) != 0 ? chains[static_cast<std::size_t>(label(q))] : follow(q);
        if (!chain.strong && chain.open) return std::nullopt;
        edges.push_back(chain.strong);
    }
    return edges;
}

}  // namespace tessavo::pipeline
