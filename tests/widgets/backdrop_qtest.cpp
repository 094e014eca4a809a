/*
 * Renders the gradient background and the white card off screen and checks single pixels of the
 * result. Colours blended by the gradient are compared with a tolerance, while the card's solid
 * white has to match exactly. The card test builds a small window from layouts first, because the
 * sampled points are taken from the laid-out geometry.
 */
#include <QtTest>

#include <QLabel>
#include <QVBoxLayout>

#include "widget_test_support.h"
#include "widgets/backdrop.h"

using namespace widget_test;

namespace {

// Compares channel by channel and ignores alpha. The tolerance absorbs the rounding of the
// gradient and the fact that a corner pixel's centre lies slightly inside the widget.
bool close_to(const QColor& a, const QColor& b, int tol = 3) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

}  // namespace

class BackdropTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { use_cjk_font(); }

    void gradient_spans_the_whole_widget_after_resizes() {
        GradientBackground bg;
        const QColor start(0x66, 0x7e, 0xea), end(0x76, 0x4b, 0xa2);
        // The same widget goes from a common shape to a flat and then a tall one, so a gradient
        // kept from an earlier size would miss the end colour.
        for (QSize size : {QSize(300, 200), QSize(900, 120), QSize(64, 640)}) {
            bg.resize(size);
            const QImage img = bg.grab().toImage();
            QVERIFY(close_to(img.pixelColor(0, 0), start));
            QVERIFY(close_to(img.pixelColor(size.width() - 1, size.height() - 1), end));
            // the diagonal's middle is half-way between the two colours
            const QColor mid = img.pixelColor(size.width() / 2, size.height() / 2);
            // The halves come to (110, 100, 198). Integer division turns 100.5 into 100, which the
            // wider tolerance of 4 covers.
            QVERIFY(close_to(mid, QColor((0x66 + 0x76) / 2, (0x7e + 0x4b) / 2, (0xea + 0xa2) / 2), 4));
        }
    }

    void white_card_on_the_backdrop() {
        GradientBackground bg;
        bg.resize(500, 400);
        auto* layout = new QVBoxLayout(&bg);
        layout->setContentsMargins(40, 40, 40, 40);
        // Created without a parent; addWidget() hands it to bg, which deletes it at the end of the
        // test.
        auto* card = new WhiteCard();
        layout->addWidget(card);
        auto* inner = new QVBoxLayout(card);
        auto* title = new QLabel(QStringLiteral("📷 身份证 A4 排版 ✓"));
        title->setFont(QFont("Microsoft YaHei", 14));
        auto* badge = new QLabel(QStringLiteral("本地处理"));
        badge->setStyleSheet("background: #10b981; color: white;");
        inner->addWidget(title);
        inner->addWidget(badge);
        bg.show();
        QCoreApplication::processEvents();

        // The style sheet selects by class name, so the rule would stop matching if the
        // meta-object reported anything else.
        QCOMPARE(QString(card->metaObject()->className()), QStringLiteral("WhiteCard"));
        QCOMPARE(card->styleSheet(),
                 QStringLiteral("\n            WhiteCard {\n                background-color: white;\n"
                                "                border-radius: 20px;\n            }\n        "));
        QCOMPARE(card->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(card->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        const QImage img = bg.grab().toImage();
        // In bg's coordinates. With a radius of 20 the corner's circle is centred at (20, 20): the
        // point (1, 1) is about 26.9 away and so outside the card, while (20, 1) is 19 away and so
        // inside.
        const QPoint c = card->geometry().topLeft();
        QCOMPARE(img.pixelColor(card->geometry().center()), QColor(Qt::white));
        // outside the rounded corner the backdrop shows through
        QVERIFY(img.pixelColor(c + QPoint(1, 1)) != QColor(Qt::white));
        QCOMPARE(img.pixelColor(c + QPoint(20, 1)), QColor(Qt::white));
        // a child keeps its own background, square-cornered
        const QPoint b = badge->mapTo(&bg, QPoint(0, 0));
        QVERIFY(close_to(img.pixelColor(b), QColor(0x10, 0xb9, 0x81)));
        grab_to_png(&bg, "backdrop_white_card");
    }
};

QTEST_MAIN(BackdropTest)
#include "backdrop_qtest.moc"
