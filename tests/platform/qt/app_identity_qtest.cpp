// The application object's identity as start-up sets it: names, the font every widget inherits
// (with the installed CJK family standing in for "Microsoft YaHei"), icon and desktop file name.

#include "platform/qt/app_identity.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTest>

class AppIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        tessavo::platform::apply_application_identity(QStringLiteral("Tessavo"),
                                                      QStringLiteral("Tessavo"));
    }

    void namesAndDesktopFile() {
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Tessavo"));
        QCOMPARE(QApplication::organizationName(), QStringLiteral("Tessavo"));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("Kelvanor.Tessavo"));
    }

    void fontIsMicrosoftYaHeiDrawnWithTheInstalledCjkFont() {
        QFont app_font = QApplication::font();
        QCOMPARE(app_font.family(), QStringLiteral("Microsoft YaHei"));
        QCOMPARE(app_font.pointSize(), 9);
        QVERIFY(!app_font.bold());
        QCOMPARE(QFont::substitute(QStringLiteral("Microsoft YaHei")).toLower(),
                 QStringLiteral("wenquanyi micro hei"));
        if (!QFontDatabase::hasFamily(QStringLiteral("WenQuanYi Micro Hei"))) {
            QSKIP("fonts-wqy-microhei is not installed");
        }
        // A widget without a font of its own inherits the application font, and what is drawn
        // is the substitute, which carries the Chinese glyphs.
        QLabel label(QStringLiteral("就绪"));
        QCOMPARE(QFontInfo(label.font()).family(), QStringLiteral("WenQuanYi Micro Hei"));
        QVERIFY(QFontMetrics(label.font()).inFont(QChar(0x5C31)));
    }

    void iconCarriesSeveralSizes() {
        QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        QList<QSize> sizes = icon.availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)));
        QVERIFY(sizes.contains(QSize(256, 256)));
        // Painted, not blank: the tile's corner is transparent, its middle is not.
        QImage big = icon.pixmap(256, 256).toImage();
        QCOMPARE(big.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(big.pixelColor(128, 128).alpha(), 255);
    }
};

QTEST_MAIN(AppIdentityTest)
#include "app_identity_qtest.moc"
