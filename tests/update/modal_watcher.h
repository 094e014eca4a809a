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
    // `linger_ms`: how long a message box stays open before it is closed, so that what happens
    // behind an open box (threads ending, events arriving) can be seen.
    explicit ModalWatcher(int linger_ms = 0) : linger_ms_(linger_ms) {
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
                if (linger_ms_ == 0) {
                    close_box(box);
                } else if (!lingering_.contains(box)) {
                    lingering_.append(box);
                    QTimer::singleShot(linger_ms_, box, [this, box] { close_box(box); });
                }
            } else {
                other_dialogs.append(dialog->windowTitle());
                dialog->reject();
            }
        }
    }

    void close_box(QMessageBox* box) {
        seen.append({box->icon(), box->windowTitle(), box->text(), box->textFormat(),
                     box->parentWidget(), static_cast<int>(box->buttons().size())});
        box->done(QMessageBox::Ok);
    }

    int linger_ms_;
    QList<QPointer<QMessageBox>> lingering_;
    QTimer timer_;
};
