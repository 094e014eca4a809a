/*
 * Paints the program's icon at run time and gives the application object its names, font and icon.
 * apply_application_identity calls app_icon, which has paint_icon draw the same design once per
 * listed size, so no image file is needed.
 */
#include "platform/qt/app_identity.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace tessavo::platform {

namespace {

constexpr int kIconSizesPx[] = {16, 24, 32, 48, 64, 128, 256};

// A violet tile (the window's gradient) carrying a white card with a photo block and text lines.
QPixmap paint_icon(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined; this also leaves the area outside the rounded corners
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Lengths are fractions of s, so the design scales: the tile's corner radius is 3.2 at 16
    // pixels and 51.2 at 256.
    const double s = size;
    QLinearGradient gradient(0, 0, s, s);
    gradient.setColorAt(0.0, QColor(102, 126, 234));
    gradient.setColorAt(1.0, QColor(118, 75, 162));
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    p.fillPath(tile, gradient);

    const QRectF card(s * 0.14, s * 0.27, s * 0.72, s * 0.46);
    QPainterPath card_path;
    card_path.addRoundedRect(card, s * 0.06, s * 0.06);
    p.fillPath(card_path, Qt::white);
    const QColor ink(102, 126, 234);
    p.fillRect(QRectF(card.left() + s * 0.07, card.top() + s * 0.08, s * 0.2, s * 0.27), ink);
    // Three stripes at 0.1, 0.2 and 0.3 of s below the card's top. At 16 pixels 0.04 of s is 0.64,
    // so the minimum keeps them one pixel thick.
    for (int i = 0; i < 3; ++i) {
        p.fillRect(QRectF(card.left() + s * 0.33, card.top() + s * (0.1 + 0.1 * i), s * 0.3,
                          std::max(1.0, s * 0.04)),
                   QColor(118, 75, 162));
    }
    return pixmap;
}

}  // namespace

QIcon app_icon() {
    QIcon icon;
    for (int size : kIconSizesPx) icon.addPixmap(paint_icon(size));
    return icon;
}

void apply_application_identity(const QString& application_name, const QString& organisation_name) {
    QApplication::setApplicationName(application_name);
    QApplication::setOrganizationName(organisation_name);
    QFont::insertSubstitution(kUiFontFamily, kUiFontSubstitute);
    QApplication::setFont(QFont(kUiFontFamily, kUiFontPointSize));
    QApplication::setWindowIcon(app_icon());
    QGuiApplication::setDesktopFileName(kDesktopFileName);
}

}  // namespace tessavo::platform
