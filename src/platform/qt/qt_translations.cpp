#include "platform/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tessavo::platform {

namespace {

constexpr char kCatalogue[] = "qtbase_zh_CN";

}  // namespace

bool install_qt_chinese_translations() {
    // Owned by the application, which keeps using it for as long as it lives.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLatin1String(kCatalogue),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace tessavo::platform
