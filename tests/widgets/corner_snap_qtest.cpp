#include <QtTest>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "widgets/corner_snap.h"

using namespace tessavo::widgets;

namespace {

// A dark image with a bright axis-aligned rectangle.
cv::Mat bright_rect(int w, int h, cv::Rect r, int dark = 40, int bright = 200) {
    cv::Mat g(h, w, CV_8UC1, cv::Scalar(dark));
    g(r).setTo(bright);
    return g;
}

SnapCorners quad(double x0, double y0, double x1, double y1) {
    return {SnapPoint(x0, y0), SnapPoint(x1, y0), SnapPoint(x1, y1), SnapPoint(x0, y1)};
}

double dist(const SnapPoint& a, const SnapPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

class CornerSnapTest : public QObject {
    Q_OBJECT
private slots:
    void lines_and_intersections() {
        const SnapLine l1 = _line_from_points({0, 0}, {10, 0});
        const SnapLine l2 = _line_from_points({10, 0}, {10, 10});
        QCOMPARE(l1, (SnapLine{0, -10, 0}));
        QCOMPARE(l2, (SnapLine{10, 0, -100}));
        const auto p = _line_intersect(l1, l2);
        QVERIFY(p);
        QCOMPARE(p->x, 10.0);
        QCOMPARE(p->y, 0.0);
        // Parallel and nearly parallel lines have no intersection.
        QVERIFY(!_line_intersect(l1, _line_from_points({0, 5}, {10, 5})));
        QVERIFY(!_line_intersect({0, 1, 0}, {0.0009, 1, 3}));
        QVERIFY(_line_intersect({0, 1, 0}, {0.0011, 1, 3}));
    }

    // Edge at row 50 of a vertical step; the square's corners ~10 px off come back within a pixel,
    // the list one place ahead.
    void four_corner_snap_lands_on_square_and_shifts_start() {
        const cv::Rect r(100, 80, 200, 150);  // edges between 99|100, 299|300, 79|80, 229|230
        const cv::Mat g = bright_rect(400, 320, r);
        const SnapCorners given = quad(108, 72, 292, 238);
        const auto out = snap_corners_to_edges(g, given);
        QVERIFY(out);
        const SnapCorners truth = quad(100, 80, 300, 230);
        for (int i = 0; i < 4; ++i) {
            // element i is the snapped input corner i + 1
            QVERIFY2(dist((*out)[i], truth[(i + 1) % 4]) < 1.5,
                     qPrintable(QString("corner %1 at %2,%3").arg(i).arg((*out)[i].x).arg((*out)[i].y)));
        }
        // Equal steps on both sides of an edge: the first probe towards -n wins, so the top and
        // left lines sit on the dark side (rows/columns 79 and 99), right and bottom on 300/230.
        QCOMPARE(*out, (SnapCorners{SnapPoint(300, 79), SnapPoint(300, 230), SnapPoint(99, 230),
                                    SnapPoint(99, 79)}));
    }

    void uniform_and_degenerate_inputs_give_none() {
        const cv::Mat flat(200, 200, CV_8UC1, cv::Scalar(128));
        QVERIFY(!snap_corners_to_edges(flat, quad(50, 50, 150, 150)));
        const cv::Mat g = bright_rect(400, 320, {100, 80, 200, 150});
        // corners 0 and 1 less than 1 px apart
        SnapCorners tiny = quad(100, 80, 300, 230);
        tiny[1] = SnapPoint(100.5, 80.3);
        QVERIFY(!snap_corners_to_edges(g, tiny));
        // a search band wholly within the 2 px border has no usable probe
        QVERIFY(!_snap_edge_along(g, 400, 320, {50, -40}, {350, -40}));
    }

    void minimum_edge_strength_is_ten() {
        for (int step : {9, 10}) {
            cv::Mat g(100, 100, CV_8UC1, cv::Scalar(100));
            g.rowRange(50, 100).setTo(100 + step);
            // side running left to right along row 48: the normal points down.
            const auto line = _snap_edge_along(g, 100, 100, {10, 48}, {90, 48});
            QCOMPARE(bool(line), step >= 10);
            if (line) {
                // first probe of greatest strength: row 49 (P- = 48, P+ = 50)
                const auto p = _line_intersect(*line, _line_from_points({30, 0}, {30, 100}));
                QVERIFY(p);
                QCOMPARE(p->y, 49.0);
            }
        }
    }

    void equal_strengths_first_offset_wins() {
        // Two identical steps, at rows 40 and 60, around a side on row 50: the one at -n wins.
        cv::Mat g(100, 100, CV_8UC1, cv::Scalar(0));
        g.rowRange(40, 60).setTo(50);
        g.rowRange(60, 100).setTo(100);
        const auto line = _snap_edge_along(g, 100, 100, {10, 50}, {90, 50});
        QVERIFY(line);
        const auto p = _line_intersect(*line, _line_from_points({30, 0}, {30, 100}));
        QCOMPARE(p->y, 39.0);  // row 39: P- = 38 (0), P+ = 40 (50)
    }

    void straightness_limit_is_five_pixels() {
        for (int bend : {5, 6}) {
            cv::Mat g(100, 100, CV_8UC1, cv::Scalar(0));
            g.rowRange(50, 100).setTo(200);
            // around the middle sample (x = 50) the edge sits `bend` rows lower
            g(cv::Rect(40, 50, 21, bend)).setTo(0);
            const auto line = _snap_edge_along(g, 100, 100, {10, 48}, {90, 48});
            QCOMPARE(bool(line), bend <= 5);
        }
    }

    void corners_are_clamped_to_the_image_size() {
        // A square turned by 45 degrees whose corners all lie outside the image: every side
        // crosses the image, so it is found, and the corners are clamped to 0, W and H.
        cv::Mat g(200, 200, CV_8UC1, cv::Scalar(30));
        const std::vector<cv::Point> diamond{{100, -20}, {220, 100}, {100, 220}, {-20, 100}};
        cv::fillConvexPoly(g, diamond, cv::Scalar(220));
        const SnapCorners given{SnapPoint(100, -24), SnapPoint(224, 100), SnapPoint(100, 224),
                                SnapPoint(-24, 100)};
        const auto out = snap_corners_to_edges(g, given);
        QVERIFY(out);
        const SnapCorners expected{SnapPoint(200, 100), SnapPoint(100, 200), SnapPoint(0, 100),
                                   SnapPoint(100, 0)};
        for (int i = 0; i < 4; ++i) {
            QVERIFY((*out)[i].x >= 0 && (*out)[i].x <= 200);
            QVERIFY((*out)[i].y >= 0 && (*out)[i].y <= 200);
            QVERIFY2(dist((*out)[i], expected[i]) <= 2.0,
                     qPrintable(QString("%1: %2,%3").arg(i).arg((*out)[i].x).arg((*out)[i].y)));
        }
        QCOMPARE((*out)[0].x, 200.0);  // W itself
        QCOMPARE((*out)[1].y, 200.0);  // H itself
        QCOMPARE((*out)[2].x, 0.0);
        QCOMPARE((*out)[3].y, 0.0);
    }

    void dragged_corner_slides_to_a_single_edge() {
        // Only a horizontal edge at row 80 (between 79 and 80): dragging corner 1 of a box whose
        // top side lies near it moves corner 1 onto the edge along the right side's line.
        cv::Mat g(300, 400, CV_8UC1, cv::Scalar(40));
        g.rowRange(80, 300).setTo(200);
        const SnapCorners given = quad(100, 86, 300, 250);  // top 6 px below the edge
        const auto out = snap_corners_for_dragged(g, given, 1);
        QVERIFY(out);
        // The dragged corner comes back as element (1 + 3) % 4 = 0.
        const SnapPoint dragged = (*out)[0];
        QCOMPARE(dragged.x, 300.0);  // the right side kept its line x = 300
        QVERIFY(std::abs(dragged.y - 79.0) <= 1.0);
        // The opposite corner (3) stays put: it is element 2.
        QCOMPARE((*out)[2], given[3]);
        // Corner 0 slid along the left side to the snapped top edge.
        QCOMPARE((*out)[3].x, 100.0);
        QVERIFY(std::abs((*out)[3].y - 79.0) <= 1.0);
    }

    void dragged_corner_without_edges_gives_none() {
        const cv::Mat flat(300, 400, CV_8UC1, cv::Scalar(90));
        QVERIFY(!snap_corners_for_dragged(flat, quad(100, 80, 300, 250), 2));
        const cv::Mat g = bright_rect(400, 320, {100, 80, 200, 150});
        QVERIFY(!snap_corners_for_dragged(g, quad(100, 80, 300, 230), -1));
        QVERIFY(!snap_corners_for_dragged(g, quad(100, 80, 300, 230), 4));
    }

    void inputs_are_not_changed() {
        const cv::Mat g = bright_rect(400, 320, {100, 80, 200, 150});
        const cv::Mat before = g.clone();
        const SnapCorners given = quad(108, 72, 292, 238);
        const SnapCorners copy = given;
        snap_corners_to_edges(g, given);
        QCOMPARE(given, copy);
        QCOMPARE(cv::norm(g, before, cv::NORM_INF), 0.0);
    }
};

QTEST_APPLESS_MAIN(CornerSnapTest)
#include "corner_snap_qtest.moc"
