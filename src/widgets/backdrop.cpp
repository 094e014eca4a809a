/*
 * Fills one widget with a gradient recomputed from its current size at every paint, and styles the
 * card.
 */
#include "widgets/backdrop.h"

#include <QLinearGradient>
#include <QPainter>

void GradientBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0.0, QColor(102, 126, 234));
    gradient.setColorAt(1.0, QColor(118, 75, 162));
    painter.fillRect(rect(), gradient);
}

WhiteCard::WhiteCard(QWidget* parent) : QFrame(parent) {
    // The WhiteCard selector keeps the background and radius off child widgets of other classes.
    setStyleSheet(
        "\n            WhiteCard {\n                background-color: white;\n"
        "                border-radius: 20px;\n            }\n        ");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
