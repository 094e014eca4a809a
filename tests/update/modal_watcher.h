#pragma once

// Records and closes the message boxes that code under test opens modally, so that a test can
// drive a flow that would otherwise wait for a click.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

struct SeenMessageBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    Qt::TextFormat format;
    QPointer<QWidget> parent;
    int button_count;
};

class ModalWatcher : public QObject {
public:
    ModalWatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    QList<SeenMessageBox> seen;

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible()) continue;
            seen.append({box->icon(), box->windowTitle(), box->text(), box->textFormat(),
                         box->parentWidget(), static_cast<int>(box->buttons().size())});
            box->done(QMessageBox::Ok);
        }
    }

    QTimer timer_;
};
