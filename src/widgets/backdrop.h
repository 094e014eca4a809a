#pragma once

// The main window's look: a diagonal violet gradient behind everything, and the white panel
// with rounded corners that holds the content.

#include <QFrame>
#include <QWidget>

class GradientBackground : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class WhiteCard : public QFrame {
    Q_OBJECT
public:
    explicit WhiteCard(QWidget* parent = nullptr);
};
