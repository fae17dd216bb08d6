#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QString>

#include <stdexcept>

class QWidget;

// A skin image a window cannot be built without is missing or unreadable.
// Thrown out of a skinned window's constructor; the caller shows userMessage().
class SkinError : public std::runtime_error
{
public:
    explicit SkinError(const QString &file);
    const QString &File() const { return m_file; }
    // Chinese text for a message box, naming the file.
    QString userMessage() const;

private:
    QString m_file;
};

// Loads a required skin image as RGB32; throws SkinError naming the file.
QImage loadSkinImage(const QString &path);

// White mask of the given size inside a 1-pixel black outline, with the four
// corner images "img\mask_conner1..4.bmp" of the program folder copied into
// its corners (1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right).
// Throws SkinError when a corner image is missing.
QImage buildCornerMask(const QSize &size, const QString &programFolder);

// The outline of the kept (non-black) pixels as 2 * height points: down the
// left edge (one past the first kept pixel of each row), then up the right
// edge (the last kept pixel). A row with nothing kept repeats the row above;
// rows above the first kept row repeat that row's points.
QList<QPoint> maskRegionPoints(const QImage &mask);

// The window shape: the odd-even polygon of maskRegionPoints() clipped to the
// mask's rectangle. Empty when nothing is kept.
QRegion maskRegion(const QImage &mask);

// Shapes the window with maskRegion(); false (window left rectangular) when
// the mask keeps nothing or memory for the outline cannot be had.
bool applyMaskRegion(const QImage &mask, QWidget *window);

// Font of the skinned windows: "宋体" at 12 pixels, with a CJK font of the
// system standing in where it is not installed.
QFont skinFont();
