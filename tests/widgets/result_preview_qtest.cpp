/*
 * Checks how a preview label shows its placeholder, fits an OpenCV picture to its own size and
 * opens a modal viewer on double click. The tests build their own ImagePreview, resize it, usually
 * give it a two-colour picture, then read back text, style, pixmap or retry count. Retries and the
 * viewer need a running event loop, so those tests wait or queue a timer.
 */
#include <QtTest>

#include <QScrollArea>
#include <QTimer>

#include "widget_test_support.h"
#include "widgets/image_viewer.h"
#include "widgets/result_preview.h"

using namespace widget_test;

namespace {

// A BGR test image: blue left half, red right half.
cv::Mat halves(int w, int h) {
    // Scalars are in BGR order. The split rounds down: a width of 1011 gives 505 blue and 506 red
    // columns.
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(255, 0, 0));
    img.colRange(w / 2, w).setTo(cv::Scalar(0, 0, 255));
    return img;
}

}  // namespace

class ImagePreviewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { use_cjk_font(); }

    void placeholder_look() {
        ImagePreview preview;
        QCOMPARE(preview.text(), QStringLiteral("预览将显示在这里"));
        QCOMPARE(preview.alignment(), Qt::AlignCenter);
        QVERIFY(preview.styleSheet().contains("color: #9ca3af"));
        QVERIFY(preview.styleSheet().contains("font-size: 11px"));
        QVERIFY(!preview.has_result());
        ImagePreview a4(QStringLiteral("A4 排版预览将显示在这里"));
        a4.resize(300, 420);
        a4.show();
        QCOMPARE(a4.text(), QStringLiteral("A4 排版预览将显示在这里"));
        grab_to_png(&a4, "image_preview_placeholder");
    }

    void fitted_copy_keeps_aspect_and_colours() {
        ImagePreview preview;
        preview.resize(317, 200);
        preview.show();
        preview.set_image(halves(1011, 638));
        QVERIFY(preview.text().isEmpty());
        QVERIFY(!preview.styleSheet().contains("#9ca3af"));
        QVERIFY(!preview.styleSheet().contains("font-size"));
        // The fit keeps 12 pixels free each way, leaving 305 x 188. Height is the tighter limit,
        // and 1011 * 188 / 638 = 297.9 is cut to 297.
        QCOMPARE(preview.pixmap().size(), QSize(297, 188));
        // BGR in, the right colours out
        const QImage shown = preview.pixmap().toImage();
        QCOMPARE(shown.pixelColor(10, 90), QColor(0, 0, 255));
        QCOMPARE(shown.pixelColor(290, 90), QColor(255, 0, 0));
        // every resize fits again
        preview.resize(600, 500);
        // Width limits now: 638 * 588 / 1011 = 371.06. Rescaling the 297 x 188 copy would give
        // 372, so the fit must start from the full picture.
        QCOMPARE(preview.pixmap().size(), QSize(588, 371));
        grab_to_png(&preview, "image_preview_result");
        preview.clear_preview();
        QVERIFY(preview.pixmap().isNull());
        QCOMPARE(preview.text(), QStringLiteral("预览将显示在这里"));
        QVERIFY(preview.styleSheet().contains("#9ca3af"));
    }

    void fit_is_retried_while_the_label_has_no_size() {
        ImagePreview preview;
        preview.resize(0, 0);
        preview.show();
        preview.set_image(halves(200, 100));
        // The first attempt runs inside set_image, so it is counted before any timer fires.
        QCOMPARE(preview._retry_count, 1);
        QVERIFY(preview.pixmap().isNull());
        QTRY_COMPARE_WITH_TIMEOUT(preview._retry_count, 50, 5000);
        // Leaves time for a 51st retry to show up.
        QTest::qWait(50);
        QCOMPARE(preview._retry_count, 50);  // stopped
        // too small (w - 12 <= 0): only counts up, schedules nothing
        preview.resize(12, 300);
        QCOMPARE(preview._retry_count, 51);
        QVERIFY(preview.pixmap().isNull());
        preview.resize(112, 300);
        // A successful fit resets the count. With 100 x 288 free, 200 x 100 is halved.
        QCOMPARE(preview._retry_count, 0);
        QCOMPARE(preview.pixmap().size(), QSize(100, 50));
    }

    void clear_while_a_retry_is_pending() {
        ImagePreview preview;
        preview.resize(0, 0);
        preview.set_image(halves(200, 100));
        preview.clear_preview();
        // Lets the pending retry fire; it must not bring the cleared picture back.
        QTest::qWait(40);
        QVERIFY(preview.pixmap().isNull());
        QCOMPARE(preview.text(), QStringLiteral("预览将显示在这里"));
    }

    void double_click_opens_the_viewer_with_the_full_picture() {
        ImagePreview preview;
        preview.resize(317, 200);
        preview.show();
        // nothing to show: no viewer
        QTest::mouseDClick(&preview, Qt::LeftButton);
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        preview.set_image(halves(1011, 638));
        QString title;
        QSize label_size;  // the picture's shown size
        bool modal = false;
        // Queued before the double click, since the modal viewer is expected to block that call
        // until closed. If no viewer is found, the locals keep their initial values and the checks
        // below fail.
        QTimer::singleShot(0, [&] {
            auto* viewer = qobject_cast<ImageViewer*>(QApplication::activeModalWidget());
            if (!viewer) return;
            title = viewer->windowTitle();
            modal = viewer->isModal();
            label_size = viewer->findChild<QScrollArea*>()->widget()->size();
            viewer->close();
        });
        QTest::mouseDClick(&preview, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("图片查看"));
        QVERIFY(modal);
        // scaled from the full-size result, not from the 297 x 188 copy
        QVERIFY2(label_size.width() > 297, qPrintable(QString::number(label_size.width())));
    }
};

QTEST_MAIN(ImagePreviewTest)
#include "result_preview_qtest.moc"
