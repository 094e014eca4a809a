#pragma once

// Modal message boxes whose text is never read as markup: update texts come from a server.

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows a modal box with a single OK button and the text as plain text; returns when closed.
void show_plain_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                            const QString& text);
