#pragma once

// The window's two modes: their keys and what the window shows in each.

#include <QString>

namespace tessavo::window {

inline const QString kModeIdCard = QStringLiteral("idcard");
inline const QString kModeHousehold = QStringLiteral("household");

// What the window shows in each mode.
struct ModeTexts {
    QString section_title;
    QString first_label;
    QString second_label;
    QString save_first;
    QString save_second;
    QString download;
    QString ready;
};

// The texts of `mode`: the household register's for kModeHousehold, else the identity card's.
const ModeTexts& mode_texts(const QString& mode);

}  // namespace tessavo::window
