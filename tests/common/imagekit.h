#pragma once

// Plain bitmaps for the tests of windows and views.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

namespace TestKit {

// A BMP of one colour, with the folders it needs.
inline bool writeSolidBmp(const QString &path, QSize size, QRgb colour)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "BMP");
}

} // namespace TestKit
