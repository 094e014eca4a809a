// Qt's own dialogs speak the window's language once start-up has loaded Qt's Chinese catalogue.

#include "platform/qt/qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

class QtTranslationsTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the same buttons twice, around the install call. The English pass shows that the
    // Chinese texts found later come from the catalogue and were not there from the start.
    void standardButtonsAreInChinese() {
        const struct {
            QDialogButtonBox::StandardButton button;
            const char* english;
            const char* chinese;
        } cases[] = {
            {QDialogButtonBox::Cancel, "Cancel", "取消"},
            {QDialogButtonBox::Save, "Save", "保存"},
            {QDialogButtonBox::Open, "Open", "打开"},
        };
        // Must run before the install call. Qt marks the shortcut letter with '&', so it is
        // removed before the exact comparison.
        for (const auto& c : cases) {
            QDialogButtonBox before(c.button);
            QCOMPARE(before.button(c.button)->text().remove(QLatin1Char('&')),
                     QString::fromUtf8(c.english));
        }
        QVERIFY2(tessavo::platform::install_qt_chinese_translations(),
                 "qtbase_zh_CN.qm missing: scripts/install-deps.sh installs qt6-translations-l10n");
        // New boxes look up their texts with the catalogue in place. Only the start is compared,
        // which leaves room for a shortcut suffix after the Chinese word.
        for (const auto& c : cases) {
            QDialogButtonBox after(c.button);
            QVERIFY2(after.button(c.button)->text().startsWith(QString::fromUtf8(c.chinese)),
                     qPrintable(after.button(c.button)->text()));
        }
    }
};

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_qtest.moc"
