#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

// A five-frame strip with a solid face per frame and a known mask: opaque
// (black) inside a 1-pixel margin, see-through (white) on the margin, and a
// grey mask pixel at (0, 0) under a dim face pixel to show the bitwise ops.
namespace SkinFixture {

constexpr int FrameW = 8;
constexpr int FrameH = 6;
constexpr QRgb Faces[4] = {0xff1020a0, 0xff20c040, 0xffd03030, 0xff808080};
constexpr QRgb GreyMask = 0xff808080;
constexpr QRgb DimFace = 0xff030201;

inline QImage strip()
{
    QImage img(FrameW * 5, FrameH, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (int f = 0; f < 4; ++f) {
        for (int y = 1; y < FrameH - 1; ++y)
            for (int x = 1; x < FrameW - 1; ++x)
                img.setPixel(f * FrameW + x, y, Faces[f]);
        img.setPixel(f * FrameW, 0, DimFace);
    }
    for (int y = 0; y < FrameH; ++y)
        for (int x = 0; x < FrameW; ++x) {
            const bool margin = x == 0 || y == 0 || x == FrameW - 1 || y == FrameH - 1;
            img.setPixel(4 * FrameW + x, y, margin ? 0xffffffff : 0xff000000);
        }
    img.setPixel(4 * FrameW, 0, GreyMask);
    return img;
}

inline QString writeStrip(const QString &dir, const QString &name)
{
    const QString path = dir + '/' + name;
    strip().save(path, "BMP");
    return path;
}

} // namespace SkinFixture
