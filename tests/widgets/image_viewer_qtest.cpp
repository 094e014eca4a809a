/*
 * Checks an image viewer dialog through its sizes, zoom, painting, panning and closing. The size
 * formulas are first pinned with literal numbers for a 1920 x 1040 screen; later tests feed the
 * same formulas the real screen size, so expectations follow the machine they run on. Events are
 * sent to the picture or the dialog, and the results are read from the viewer's scale and from its
 * scroll area, which the test class reaches directly. Tests that need scroll ranges, painting or
 * visibility show the viewer first, and each test builds its own.
 */
#include <QtTest>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "widget_test_support.h"
#include "widgets/image_viewer.h"

using namespace widget_test;

namespace {

QPixmap picture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 180, 120));
    for (int y = 0; y < h; y += 40) {
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(40, 40, 40));
    }
    return QPixmap::fromImage(img);
}

// Wraps each channel at 256 with a different step, so blocks side by side differ in colour. Block
// (31, 22) gives (1147 % 256, 1166 % 256, 583 % 256) = (123, 142, 71).
QColor block_colour(int bx, int by) {
    return QColor((bx * 37) % 256, (by * 53) % 256, ((bx + by) * 11) % 256);
}

QSize available() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }

}  // namespace

class ImageViewerTest : public QObject {
    Q_OBJECT

    static QWidget* canvas(ImageViewer& v) { return v._scroll->widget(); }

    // A mouse event at a fixed screen point, whatever has scrolled under it since.
    static void at_screen(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        // The local position is worked out anew for each event. Once a drag has scrolled the
        // picture, the same screen point maps to another local point, as it would with a real
        // mouse.
        QMouseEvent event(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
    static QScrollArea* scroll(ImageViewer& v) { return v._scroll; }

private slots:
    void initTestCase() { use_cjk_font(); }

    void size_formulas_of_the_worked_example() {
        const QSize screen(1920, 1040);
        const double fit = viewer_fit_scale({2480, 3508}, screen);
        QCOMPARE(fit, 0.2519954389965792);
        // Sizes are truncated, not rounded. The scale is 884 / 3508, yet 3508 * fit comes to just
        // under 884 in floating point, so the height is 883. A change to rounding would break
        // these numbers.
        QCOMPARE(int(2480 * fit), 624);
        QCOMPARE(int(3508 * fit), 883);
        // The dialog adds 22 to the picture's width and 50 to its height: 624 + 22 = 646 and 883 +
        // 50 = 933.
        QCOMPARE(viewer_dialog_size(624, 883, screen), QSize(646, 933));
        const double up = fit * 1.12;
        QCOMPARE(up, 0.2822348916761688);
        // One zoom step gives 699 x 990. The width still follows the picture, 699 + 22 = 721, but
        // the height is held at 956 instead of 990 + 50 = 1040.
        QCOMPARE(viewer_dialog_size(int(2480 * up), int(3508 * up), screen), QSize(721, 956));
        QCOMPARE(viewer_fit_scale({300, 200}, screen), 1.0);
        // The fit itself has no lower stop at 0.1: 884 / 20000 = 0.0442. The 0.1 limit belongs to
        // the wheel steps.
        QVERIFY(std::abs(viewer_fit_scale({1000, 20000}, screen) - 0.0442) < 1e-4);
    }

    void opens_fitted_on_the_screen() {
        const QPixmap a4 = picture(2480, 3508);
        ImageViewer v(a4);
        QCOMPARE(v.windowTitle(), QStringLiteral("图片查看"));
        QVERIFY(v.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(!v.isModal());
        QCOMPARE(v.minimumSize(), QSize(400, 300));
        const double fit = viewer_fit_scale(a4.size(), available());
        QCOMPARE(v.scale(), fit);
        QCOMPARE(canvas(v)->size(), QSize(int(2480 * fit), int(3508 * fit)));
        const QSize want = viewer_dialog_size(int(2480 * fit), int(3508 * fit), available())
                               .expandedTo(QSize(400, 300));
        QCOMPARE(v.size(), want);
        // Relies on the hint being the last QLabel in the dialog's child tree; a label added after
        // it would be picked up here instead.
        const QLabel* hint = v.findChildren<QLabel*>().last();
        QCOMPARE(hint->text(), QStringLiteral("滚轮缩放  ·  拖拽平移  ·  双击/ESC 关闭"));
        QCOMPARE(hint->height(), 26);
        v.show();
        grab_to_png(&v, "image_viewer");
    }

    void small_picture_opens_at_its_own_size() {
        ImageViewer v(picture(200, 100), QStringLiteral("小图"));
        QCOMPARE(v.scale(), 1.0);
        QCOMPARE(canvas(v)->size(), QSize(200, 100));
        // The picture would need less room than this, so the minimum size decides.
        QCOMPARE(v.size(), QSize(400, 300));
    }

    void wheel_zoom_limits() {
        ImageViewer v(picture(800, 600));
        const double start = v.scale();
        QVERIFY(send_wheel(&v, 0));  // zero delta: no step
        QCOMPARE(v.scale(), start);
        QVERIFY(send_wheel(&v, 120));
        QCOMPARE(v.scale(), std::min(start * 1.12, 4.0));
        // Forty steps multiply the scale by about 93, so the 4.0 limit is reached with many steps
        // to spare; from 1.12 it takes 12.
        for (int i = 0; i < 40; ++i) send_wheel(&v, 120);
        QCOMPARE(v.scale(), 4.0);
        QCOMPARE(canvas(v)->size(), QSize(3200, 2400));
        // The wheel must zoom without also scrolling the area.
        QCOMPARE(scroll(v)->verticalScrollBar()->value(), 0);
        for (int i = 0; i < 60; ++i) send_wheel(&v, -120);
        QCOMPARE(v.scale(), 0.1);
        QCOMPARE(canvas(v)->size(), QSize(80, 60));

        // A fit below 0.1 goes to 0.1 at the first step, either way.
        const QSize tall(100, int(available().height() * 0.85 / 0.05));
        for (int dy : {120, -120}) {
            ImageViewer t(picture(tall.width(), tall.height()));
            // Guards the premise. With 1040 available rows the picture is 17680 high and fits at
            // 884 / 17680 = 0.05, so even a step down has to raise the scale to 0.1.
            QVERIFY(t.scale() < 0.1);
            send_wheel(&t, dy);
            QCOMPARE(t.scale(), 0.1);
        }
    }

    // Zoomed in or out, the visible part shows the picture's own colours where they should be,
    // and the viewer keeps no enlarged copy of the picture to do it.
    void zoom_paints_the_visible_part_without_enlarged_copies() {
        // Blocks of 8 x 8 pixels of one colour each, so a filtered sample inside a block is exact.
        QImage img(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x)
                img.setPixelColor(x, y, block_colour(x / 8, y / 8));
        }
        const QPixmap pixmap = QPixmap::fromImage(img);
        ImageViewer v(pixmap);
        v.show();
        for (int i = 0; i < 40; ++i) send_wheel(&v, 120);
        QCOMPARE(v.scale(), 4.0);
        // A scroll bar clamps setValue to its range. On the 3200 x 2400 canvas these offsets hold
        // only while the viewport is at most 2200 wide and 1700 high.
        scroll(v)->horizontalScrollBar()->setValue(1000);
        scroll(v)->verticalScrollBar()->setValue(700);
        const QImage seen = scroll(v)->viewport()->grab().toImage();
        QVERIFY(seen.width() > 100 && seen.height() > 100);
        for (const QPoint at :
             {QPoint(16, 16), QPoint(80, 48), QPoint(seen.width() - 40, seen.height() - 40)}) {
            // Each block is 32 x 32 on screen; take the middle of the block under `at`.
            const QPoint on_canvas = QPoint(1000, 700) + at;
            // Divides each coordinate as an integer to truncate. QPoint's own division rounds, and
            // would turn 1016 / 32 = 31.75 into block 32 instead of 31.
            const QPoint block(on_canvas.x() / 32, on_canvas.y() / 32);
            // For `at` (16, 16) the canvas point is (1016, 716), the block (31, 22) and its middle
            // (8, 20) in the viewport. The middle lies at most 15 pixels before `at` and 16 after
            // it, so the margins of 16 and 40 keep it inside the image.
            const QPoint middle = block * 32 + QPoint(16, 16) - QPoint(1000, 700);
            QCOMPARE(seen.pixelColor(middle), block_colour(block.x(), block.y()));
        }
        // Labels without a picture pass too, since a null pixmap has size 0.
        for (QLabel* label : v.findChildren<QLabel*>()) {
            QVERIFY(label->pixmap().width() <= pixmap.width());
            QVERIFY(label->pixmap().height() <= pixmap.height());
        }
    }

    void left_drag_pans_the_picture() {
        ImageViewer v(picture(800, 600));
        v.show();
        for (int i = 0; i < 20; ++i) send_wheel(&v, 120);  // larger than the view
        QScrollBar* h = scroll(v)->horizontalScrollBar();
        QScrollBar* vb = scroll(v)->verticalScrollBar();
        QVERIFY(h->maximum() > 100 && vb->maximum() > 100);
        h->setValue(60);
        vb->setValue(90);
        QWidget* label = canvas(v);
        const QPoint origin = v.mapToGlobal(QPoint(0, 0));
        // Events go to the picture; it does not use them, so they reach the dialog.
        at_screen(label, QEvent::MouseButtonPress, origin + QPoint(300, 300), Qt::LeftButton, Qt::LeftButton);
        // A move names no button as its cause; the held button is in the last argument.
        at_screen(label, QEvent::MouseMove, origin + QPoint(260, 250), Qt::NoButton, Qt::LeftButton);
        at_screen(label, QEvent::MouseMove, origin + QPoint(250, 230), Qt::NoButton, Qt::LeftButton);
        // The picture follows the pointer, so the bars move against it: 60 + (300 - 250) = 110 and
        // 90 + (300 - 230) = 160. Both moves add up to the whole distance, with nothing counted
        // twice after the first scroll.
        QCOMPARE(h->value(), 110);
        QCOMPARE(vb->value(), 160);
        at_screen(label, QEvent::MouseButtonRelease, origin + QPoint(250, 230), Qt::LeftButton, Qt::NoButton);
        // no button held: no panning
        at_screen(label, QEvent::MouseMove, origin + QPoint(100, 100), Qt::NoButton, Qt::NoButton);
        QCOMPARE(h->value(), 110);
        // the right button does not pan
        at_screen(label, QEvent::MouseButtonPress, origin + QPoint(300, 300), Qt::RightButton, Qt::RightButton);
        at_screen(label, QEvent::MouseMove, origin + QPoint(200, 200), Qt::NoButton, Qt::RightButton);
        QCOMPARE(h->value(), 110);
        at_screen(label, QEvent::MouseButtonRelease, origin + QPoint(200, 200), Qt::RightButton, Qt::NoButton);
        QVERIFY(v.isVisible());
    }

    void double_click_and_escape_close() {
        {
            ImageViewer v(picture(300, 200));
            v.show();
            // Sent to the picture, not the dialog, so this also covers a double click landing on
            // the child widget.
            QTest::mouseDClick(canvas(v), Qt::LeftButton);
            QVERIFY(!v.isVisible());
        }
        {
            ImageViewer v(picture(300, 200));
            v.show();
            QTest::keyClick(&v, Qt::Key_A);
            QVERIFY(v.isVisible());
            QTest::keyClick(&v, Qt::Key_Escape);
            QVERIFY(!v.isVisible());
        }
    }
};

QTEST_MAIN(ImageViewerTest)
#include "image_viewer_qtest.moc"
