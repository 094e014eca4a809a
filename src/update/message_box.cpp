/*
 * Fixes the format to plain text before exec(), because Qt's default guesses markup.
 */
#include "update/message_box.h"

void show_plain_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                            const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
