/*
 * Exercises the label on which a user drags the four corners of a box over a picture. Mouse and
 * wheel events are sent to it directly, and the outcome is read from its corners, its cursor and
 * two signal spies. In the shared fixture the label is exactly as large as its 300 x 200 pixmap at
 * scale 1, so event positions and corner positions use the same numbers. The last test checks
 * painted pixels in both modes.
 */
#include <QtTest>

#include <QPixmap>
#include <QSignalSpy>

#include "widget_test_support.h"
#include "widgets/corner_edit_label.h"

using namespace widget_test;

namespace {

// One flat colour, so any pixel that differs from it must have been painted by the label.
QPixmap photo_pixmap(int w, int h) {
    QPixmap p(w, h);
    p.fill(QColor(90, 110, 130));
    return p;
}

}  // namespace

class CornerEditLabelTest : public QObject {
    Q_OBJECT

    // An editor showing a 300 x 200 pixmap with a box, in editing mode.
    struct Fixture {
        // Declared before the spies, which connect to it while they are being initialised.
        CornerEditLabel label;
        QSignalSpy dragged{&label, &CornerEditLabel::corner_dragged};
        QSignalSpy zoomed{&label, &CornerEditLabel::zoom_changed};
        Fixture() {
            // The picture comes first because set_corners() holds corners on its edge only when
            // there is a picture.
            label.set_image(photo_pixmap(300, 200));
            label.set_corners(box(50, 40, 250, 160));
            label.set_editing(true);
        }
    };

private slots:
    void initTestCase() { use_cjk_font(); }

    void construction_and_set_image() {
        CornerEditLabel label;
        QCOMPARE(label.minimumSize(), QSize(260, 240));
        QCOMPARE(label.alignment(), Qt::AlignCenter);
        QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!label.get_corners());
        QVERIFY(!label._display_rect());
        label.set_image(photo_pixmap(300, 200));
        // Minimum and maximum both take the pixmap's size, which fixes the label to it.
        QCOMPARE(label.minimumSize(), QSize(300, 200));
        QCOMPARE(label.maximumSize(), QSize(300, 200));
        const auto r = label._display_rect();
        QVERIFY(r);
        QCOMPARE(r->width, 300.0);
        QCOMPARE(r->scale, 1.0);
        // A larger pixmap leaves the corners as they were.
        label.set_corners(box(10, 10, 20, 20));
        label.set_image(photo_pixmap(600, 400));
        QCOMPARE(*label.get_corners(), box(10, 10, 20, 20));
    }

    void corners_are_copies_and_empty_means_none() {
        Fixture f;
        // Changing the returned list must not reach the label, whose corner 0 stays at (50, 40).
        auto got = f.label.get_corners();
        (*got)[0] = QPointF(-1, -1);
        QCOMPARE(f.label.get_corners()->at(0), QPointF(50, 40));
        f.label.set_corners(CornerList{});
        QVERIFY(!f.label.get_corners());
        press(&f.label, {50, 40});
        release(&f.label, {50, 40});
        QCOMPARE(f.dragged.count(), 0);
    }

    void hit_radius_is_strict() {
        Fixture f;
        // A corner is hit at a distance below 16: 15.9 finds corner 0, while exactly 16 gives -1.
        QCOMPARE(f.label._nearest(50 + 16, 40), -1);
        QCOMPARE(f.label._nearest(50 + 15.9, 40), 0);
        // Two corners at the same distance: the lower index wins.
        f.label.set_corners(CornerList{QPointF(100, 100), QPointF(110, 100), QPointF(200, 150),
                                       QPointF(20, 150)});
        // x = 105 is 5 away from both corner 0 and corner 1. At 108 the distances are 8 and 2, so
        // corner 1 is found.
        QCOMPARE(f.label._nearest(105, 100), 0);
        QCOMPARE(f.label._nearest(108, 100), 1);
    }

    void press_release_without_move_emits_once() {
        Fixture f;
        // About 2.8 from corner 2 at (250, 160), so within reach. The signal reports the index
        // even though nothing was moved, and the second release finds no drag left to end.
        press(&f.label, {252, 158});
        QCOMPARE(f.label.cursor().shape(), Qt::ClosedHandCursor);
        release(&f.label, {252, 158});
        QCOMPARE(f.dragged.count(), 1);
        QCOMPARE(f.dragged.at(0).at(0).toInt(), 2);
        QCOMPARE(f.label.cursor().shape(), Qt::CrossCursor);
        release(&f.label, {252, 158});
        QCOMPARE(f.dragged.count(), 1);
    }

    void drag_clamps_to_the_pixmap_edges() {
        Fixture f;
        press(&f.label, {250, 160});
        // Outside the 300 x 200 label, as happens when the pointer leaves it during a drag. The
        // limits 0, 300 and 200 are themselves allowed, and the signal comes once at the release,
        // not with the moves.
        move_to(&f.label, {400, 300});
        QCOMPARE(f.label.get_corners()->at(2), QPointF(300, 200));
        move_to(&f.label, {-30, -5});
        QCOMPARE(f.label.get_corners()->at(2), QPointF(0, 0));
        release(&f.label, {-30, -5});
        QCOMPARE(f.dragged.count(), 1);
        QCOMPARE(f.label.get_corners()->at(2), QPointF(0, 0));
    }

    // A corner given off the picture is held on its edge, where it can be seen and grabbed;
    // without a picture the corners are kept as given.
    void corners_off_the_picture_are_held_on_its_edge() {
        // The axes are limited separately: (350, 80) becomes (300, 80) and keeps its y, and a
        // point exactly on the edge stays as it is.
        const struct {
            QPointF given, held;
        } cases[] = {
            {{-30, -5}, {0, 0}},    {{350, 80}, {300, 80}},   {{120, 260}, {120, 200}},
            {{310, 210}, {300, 200}}, {{300, 200}, {300, 200}}, {{-0.5, 199.5}, {0, 199.5}},
        };
        Fixture f;
        for (const auto& c : cases) {
            f.label.set_corners(CornerList{c.given, QPointF(100, 100), QPointF(150, 100), QPointF(100, 150)});
            QCOMPARE(f.label.get_corners()->at(0), c.held);
        }
        // Held at (300, 200), corner 0 is about 2.8 from the press below. At its given place (320,
        // 210) it would be about 25 away and out of reach.
        f.label.set_corners(CornerList{QPointF(320, 210), QPointF(100, 100), QPointF(150, 100), QPointF(100, 150)});
        press(&f.label, {298, 198});
        move_to(&f.label, {250, 150});
        release(&f.label, {250, 150});
        QCOMPARE(f.dragged.count(), 1);
        QCOMPARE(f.label.get_corners()->at(0), QPointF(250, 150));

        CornerEditLabel bare;
        bare.set_corners(box(-10, -10, 500, 500));
        QCOMPARE(*bare.get_corners(), box(-10, -10, 500, 500));
    }

    // The release of either button ends the drag, so the left release that follows has nothing to
    // report.
    void right_release_ends_a_left_drag() {
        Fixture f;
        press(&f.label, {50, 40});
        press(&f.label, {50, 40}, Qt::RightButton);
        release(&f.label, {50, 40}, Qt::RightButton);
        QCOMPARE(f.dragged.count(), 1);
        QCOMPARE(f.dragged.at(0).at(0).toInt(), 0);
        release(&f.label, {50, 40});
        QCOMPARE(f.dragged.count(), 1);
    }

    void no_drag_outside_editing_mode() {
        Fixture f;
        f.label.set_editing(false);
        QCOMPARE(f.label.cursor().shape(), Qt::ArrowCursor);
        // Built by hand because the test needs the event afterwards to see whether it was
        // accepted.
        QMouseEvent ev(QEvent::MouseButtonPress, QPointF(50, 40), f.label.mapToGlobal(QPointF(50, 40)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.label, &ev);
        QVERIFY(ev.isAccepted());  // consumed: the photo slot never sees it
        QCOMPARE(f.label.cursor().shape(), Qt::ArrowCursor);
        move_to(&f.label, {80, 80});
        release(&f.label, {80, 80});
        QCOMPARE(f.dragged.count(), 0);
        QCOMPARE(f.label.get_corners()->at(0), QPointF(50, 40));
    }

    void wheel_steps() {
        Fixture f;
        // Only the sign of the vertical delta counts: 1 and 120 both give 1.1, and -1000 gives one
        // step of 1 / 1.1. A purely horizontal turn emits nothing.
        struct Case {
            int dy, dx;
            bool emits;
            double factor;
        } cases[] = {{120, 0, true, 1.1},      {-120, 0, true, 1.0 / 1.1}, {1, 0, true, 1.1},
                     {-1000, 0, true, 1.0 / 1.1}, {0, 120, false, 0},       {0, 0, false, 0}};
        for (const Case& c : cases) {
            f.zoomed.clear();
            QVERIFY(send_wheel(&f.label, c.dy, c.dx));
            QCOMPARE(f.zoomed.count(), c.emits ? 1 : 0);
            if (c.emits) QCOMPARE(f.zoomed.at(0).at(0).toDouble(), c.factor);
        }
        CornerEditLabel empty;
        QSignalSpy spy(&empty, &CornerEditLabel::zoom_changed);
        send_wheel(&empty, 120);
        QCOMPARE(spy.count(), 0);
    }

    // Clearing in the middle of a drag drops the drag without a signal and lifts the fixed size
    // set by the pixmap. The previous scale is the one value that survives.
    void clear_all_resets_but_keeps_prev_scale() {
        Fixture f;
        f.label.set_prev_scale(0.25);
        press(&f.label, {50, 40});
        f.label.clear_all();
        QVERIFY(!f.label.get_corners());
        QVERIFY(!f.label.has_pixmap());
        QVERIFY(!f.label.editing());
        QCOMPARE(f.label.minimumSize(), QSize(260, 240));
        QCOMPARE(f.label.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(*f.label.prev_scale(), 0.25);
        release(&f.label, {50, 40});
        QCOMPARE(f.dragged.count(), 0);
        // Corners without a pixmap: nothing grabbed.
        f.label.set_corners(box(50, 40, 250, 160));
        f.label.set_editing(true);
        QCOMPARE(f.label._nearest(50, 40), -1);
    }

    void paints_shaded_box_and_numbered_handles() {
        Fixture f;
        f.label.show();
        const QImage editing = f.label.grab().toImage();
        // Midway between the handles at x = 50 and x = 250, so the outline alone is sampled.
        QCOMPARE(editing.pixelColor(150, 40), QColor(234, 179, 8));  // top edge, amber
        QCOMPARE(editing.pixelColor(50, 40), QColor(255, 255, 255));  // handle centre
        // The shaded inside is the photo blended with alpha 40 of the outline.
        const QColor inside = editing.pixelColor(150, 100);
        // Blending (234, 179, 8) at alpha 40 over the photo gives roughly (113, 121, 111). The
        // test only asks for a change here, and for the untouched photo colour outside the box at
        // (10, 10).
        QVERIFY(inside != QColor(90, 110, 130));
        QCOMPARE(editing.pixelColor(10, 10), QColor(90, 110, 130));
        grab_to_png(&f.label, "corner_edit_label_editing");
        f.label.set_editing(false);
        const QImage viewing = f.label.grab().toImage();
        QCOMPARE(viewing.pixelColor(150, 40), QColor(16, 185, 129));
        grab_to_png(&f.label, "corner_edit_label_viewing");
    }
};

QTEST_MAIN(CornerEditLabelTest)
#include "corner_edit_label_qtest.moc"
