/*
 * Turns the skin's bitmaps into what windows use. Images load as RGB32 or throw SkinError. A
 * corner mask is painted from four corner bitmaps. A mask becomes a polygon outline and then the
 * window's clipping region. Each row gives only its outermost kept pixels, so gaps inside a row
 * are filled in.
 */
#include "ui/skin.h"

#include "files/folderpath.h"

#include <QFileInfo>
#include <QPainter>
#include <QPolygon>
#include <QWidget>

#include <new>

SkinError::SkinError(const QString &file)
    : std::runtime_error(("cannot load skin image " + file).toStdString())
    , m_file(file)
{
}

QString SkinError::userMessage() const
{
    return QStringLiteral("无法读取界面图片：\n%1\n\n请重新安装塔凛e站后再试。").arg(m_file);
}

QImage loadSkinImage(const QString &path)
{
    QImage image;
    // A missing path or a folder leaves the image null, just like an unreadable file, and each
    // case throws.
    if (QFileInfo(path).isFile())
        image.load(path);
    if (image.isNull())
        throw SkinError(path);
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage buildCornerMask(const QSize &size, const QString &programFolder)
{
    const QString folder = withTrailingSlash(programFolder);
    QImage corners[4];
    // All four corners load before any painting, so a missing one throws before a mask exists.
    for (int i = 0; i < 4; ++i)
        corners[i] = loadSkinImage(folder + QStringLiteral("img/mask_conner%1.bmp").arg(i + 1));

    const int w = size.width();
    const int h = size.height();
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter painter(&mask);
    // The outline covers the first and last row and column, like a 1-pixel pen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRect(0, 0, w, 1);
    painter.drawRect(0, h - 1, w, 1);
    painter.drawRect(0, 0, 1, h);
    painter.drawRect(w - 1, 0, 1, h);
    // Source mode copies each corner's pixels as they are, black included, over the border instead
    // of blending them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, corners[0]);
    painter.drawImage(w - corners[1].width(), 0, corners[1]);
    painter.drawImage(0, h - corners[2].height(), corners[2]);
    painter.drawImage(w - corners[3].width(), h - corners[3].height(), corners[3]);
    painter.end();
    return mask;
}

QList<QPoint> maskRegionPoints(const QImage &source)
{
    const QImage mask = source.convertToFormat(QImage::Format_RGB32);
    const int w = mask.width();
    const int h = mask.height();
    // Left points fill indices 0 to h-1 from the top down, and right points fill h to 2h-1 from
    // the bottom up, so the outline runs down and back up; for h = 3, indices 3, 4 and 5 hold rows
    // 2, 1 and 0.
    QList<QPoint> points(2 * h);
    if (h == 0)
        return points;

    // Only pure black in the colour bytes counts as cut away.
    auto kept = [](QRgb pixel) { return (pixel & 0x00ffffffu) != 0; };
    int firstKeptRow = -1;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        int left = -1;
        for (int x = 0; x < w; ++x) {
            if (kept(row[x])) {
                left = x;
                break;
            }
        }
        if (left < 0) {
            // Nothing kept: the outline runs straight down from the row above.
            if (y > 0) {
                points[y] = points[y - 1];
                points[2 * h - 1 - y] = points[2 * h - y];
            }
            continue;
        }
        int right = w - 1;
        // Stops at left at the latest, because that pixel is kept.
        while (!kept(row[right]))
            --right;
        points[y] = QPoint(left + 1, y);
        points[2 * h - 1 - y] = QPoint(right, y);
        if (firstKeptRow < 0) {
            firstKeptRow = y;
            // Rows above have no row above them to follow: they repeat this one's
            // points, so the cut-away top stays cut away.
            for (int above = 0; above < y; ++above) {
                points[above] = points[y];
                points[2 * h - 1 - above] = points[2 * h - 1 - y];
            }
        }
    }
    // An all-black mask gives a zero-width outline along x = 0.
    if (firstKeptRow < 0) {
        for (int y = 0; y < h; ++y)
            points[y] = points[2 * h - 1 - y] = QPoint(0, y);
    }
    return points;
}

QRegion maskRegion(const QImage &mask)
{
    const QPolygon outline(maskRegionPoints(mask));
    return QRegion(outline, Qt::OddEvenFill) & QRegion(0, 0, mask.width(), mask.height());
}

bool applyMaskRegion(const QImage &mask, QWidget *window)
{
    QRegion region;
    try {
        region = maskRegion(mask);
    } catch (const std::bad_alloc &) {
        // A mask too large to outline returns false rather than throwing; an empty region or a
        // null window also leaves the window's mask as it was.
        return false;
    }
    if (region.isEmpty() || !window)
        return false;
    window->setMask(region);
    return true;
}

QFont skinFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}
