#pragma once

// Records and closes the message boxes and other dialogs that code under test opens modally, so
// that a test can drive a flow that would otherwise wait for a click.

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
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
    QStringList other_dialogs;  // window titles of the other modal dialogs, rejected

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible() || !dialog->isModal()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                seen.append({box->icon(), box->windowTitle(), box->text(), box->textFormat(),
                             box->parentWidget(), static_cast<int>(box->buttons().size())});
                box->done(QMessageBox::Ok);
            } else {
                other_dialogs.append(dialog->windowTitle());
                dialog->reject();
            }
        }
    }

    QTimer timer_;
};
