#pragma once

// The one Qt-side decoder of photo files. It honours the orientation tag, as the OpenCV side
// (tessavo::pipeline::decode_photo) does, so corners chosen on the display land on the same
// pixels in detection and processing.

#include <QByteArray>
#include <QPixmap>
#include <QString>

// The photo at `path` turned upright by its orientation tag; a null pixmap when Qt cannot decode
// it.
QPixmap load_photo_pixmap(const QString& path);

// The same for photo bytes in memory.
QPixmap photo_pixmap_from_bytes(const QByteArray& bytes);
