/*
 * Draws small skin bitmaps with Qt: font and colour helpers, supersampled rendering reduced by a
 * box filter, painter helpers for panels, shadows and text, and line icons defined on a 24-unit
 * grid. makeStrip paints four face states over a shared backdrop and lays them side by side with a
 * fifth black-and-white coverage frame, and saveBmp writes the result without alpha. g_family is
 * shared state: loadFont has to run before artFont for fonts to use the loaded family, otherwise
 * the default name is used. glyphPath supplies outlines that drawGlyph scales into a rectangle,
 * filling two glyphs and stroking the rest.
 */
#include "tools/skinart/artkit.h"

#include <QFontDatabase>
#include <QFileInfo>
#include <QPainter>
#include <QtMath>

namespace Art {

namespace {

// Default family name, replaced by the first family that loadFont registers.
QString g_family = QStringLiteral("WenQuanYi Micro Hei");

} // namespace

// Returns false when the file is absent or cannot be registered, and in both cases g_family keeps
// its default.
bool loadFont()
{
    const QString file = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    if (!QFileInfo(file).isFile())
        return false;
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0)
        return false;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty())
        g_family = families.first();
    return true;
}

QFont artFont(qreal pixelSize, bool bold)
{
    QFont font(g_family);
    // Pixel sizes are rounded to whole pixels, so 12.5 becomes 13.
    font.setPixelSize(qRound(pixelSize));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    // Linear interpolation per channel, alpha included, in floating point: t = 0 gives a and t = 1
    // gives b; red 0 and 1 at t = 0.25 gives 0.25.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QColor withAlpha(QColor c, int alpha)
{
    // c is taken by value, so the caller's colour is unchanged; alpha is on the 0–255 scale.
    c.setAlpha(alpha);
    return c;
}

QImage transparentImage(const QSize &size)
{
    // Premultiplied ARGB cleared to transparent is the starting canvas for both supersampled and
    // makeStrip.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage supersampled(const QSize &size, int factor, const std::function<void(QPainter &)> &paint)
{
    // factor must be at least 1, since its square divides the sums below. The painter is scaled by
    // factor, so paint works in output coordinates.
    QImage big = transparentImage(size * factor);
    {
        // The inner braces destroy the painter, ending painting, before the pixels of big are
        // read.
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(factor, factor);
        paint(p);
    }
    // Box-filter down: every output pixel is the mean of its factor² samples.
    QImage small = transparentImage(size);
    for (int y = 0; y < size.height(); ++y) {
        auto *out = reinterpret_cast<QRgb *>(small.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            int r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < factor; ++sy) {
                const auto *in = reinterpret_cast<const QRgb *>(big.constScanLine(y * factor + sy));
                for (int sx = 0; sx < factor; ++sx) {
                    // The samples are premultiplied, so plain averaging blends the colour of
                    // partly transparent edges correctly.
                    const QRgb px = in[x * factor + sx];
                    r += qRed(px);
                    g += qGreen(px);
                    b += qBlue(px);
                    a += qAlpha(px);
                }
            }
            const int n = factor * factor;
            // Adding n/2 rounds to the nearest value: with factor 3, n is 9 and a red sum of 1000
            // gives (1000 + 4) / 9 = 111.
            out[x] = qRgba((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n, (a + n / 2) / n);
        }
    }
    return small;
}

QImage makeStrip(const QImage &backdropIn, const FacePainter &paint)
{
    const QSize size = backdropIn.size();
    // After conversion every scanline reads as 32-bit premultiplied pixels; the blend below treats
    // the backdrop as opaque.
    const QImage backdrop = backdropIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::array<QImage, 4> faces;
    for (int i = 0; i < 4; ++i) {
        faces[i] = transparentImage(size);
        // Each painter is destroyed at the end of its iteration, before the face pixels are read.
        QPainter p(&faces[i]);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Frame i is painted for States[i], all four on the backdrop's size.
        paint(p, States[i]);
    }
    const int w = size.width();
    const int h = size.height();
    // Five frames side by side, each w wide; pixels left uncovered in the four state frames keep
    // this black fill and show no backdrop.
    QImage strip(w * 5, h, QImage::Format_RGB32);
    strip.fill(Qt::black);
    for (int y = 0; y < h; ++y) {
        const auto *under = reinterpret_cast<const QRgb *>(backdrop.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(strip.scanLine(y));
        for (int x = 0; x < w; ++x) {
            bool covered = false;
            // A pixel is covered when any of the four faces has non-zero alpha there.
            for (const QImage &face : faces)
                covered = covered || qAlpha(face.pixel(x, y)) > 0;
            // The fifth frame is a mask: black where any face paints, white elsewhere.
            out[4 * w + x] = covered ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            if (!covered)
                continue;
            for (int i = 0; i < 4; ++i) {
                // Premultiplied source over an opaque backdrop.
                const QRgb s = faces[i].pixel(x, y);
                const QRgb d = under[x];
                const int inv = 255 - qAlpha(s);
                // Example: a source with alpha 128 and premultiplied red 100 over backdrop red 200
                // gives inv 127 and 100 + (25400 + 127) / 255 = 200; qMin caps any sum above 255.
                const int r = qRed(s) + (qRed(d) * inv + 127) / 255;
                const int g = qGreen(s) + (qGreen(d) * inv + 127) / 255;
                const int b = qBlue(s) + (qBlue(d) * inv + 127) / 255;
                out[i * w + x] = qRgb(qMin(r, 255), qMin(g, 255), qMin(b, 255));
            }
        }
    }
    return strip;
}

bool saveBmp(const QImage &image, const QString &path)
{
    // RGB32 without alpha is written with 24 bits per pixel.
    return image.convertToFormat(QImage::Format_RGB32).save(path, "BMP");
}

void Panel(QPainter &p, const QRectF &rect, qreal radius, const QColor &top, const QColor &bottom,
           const QColor &border)
{
    // The gradient runs vertically from top to bottom; the border pen is set only for a valid,
    // non-transparent colour, and save/restore leaves the caller's painter state unchanged.
    p.save();
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setBrush(fill);
    if (border.isValid() && border.alpha() > 0)
        p.setPen(QPen(border, 1));
    else
        p.setPen(Qt::NoPen);
    // Insetting by half a pixel places the 1-pixel border on pixel centres so it renders sharply.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.restore();
}

void dropShadow(QPainter &p, const QRectF &rect, qreal radius, int spread, int alpha)
{
    p.save();
    p.setPen(Qt::NoPen);
    // Layers are drawn from outermost to innermost and each grows 0.9 per step below, 0.3 above
    // and 0.6 at the sides, so the shadow falls downward. With spread 0 nothing is drawn and no
    // division happens.
    for (int i = spread; i >= 1; --i) {
        const qreal t = qreal(i) / spread;
        // Example for alpha 60 and spread 4: i = 4 gives 1, i = 2 gives qRound(8.5) = 9, i = 1
        // gives qRound(17.875) = 18; overlapping layers darken the centre further.
        p.setBrush(QColor(10, 30, 60, qRound(alpha * (1 - t) * (1 - t) / 2.0 + 1)));
        const QRectF r = rect.adjusted(-i * 0.6, -i * 0.3, i * 0.6, i * 0.9);
        p.drawRoundedRect(r, radius + i * 0.6, radius + i * 0.6);
    }
    p.restore();
}

void drawText(QPainter &p, const QRectF &rect, int flags, const QString &text, const QFont &font,
          const QColor &color)
{
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, flags, text);
    p.restore();
}

void embossedText(QPainter &p, const QRectF &rect, int flags, const QString &text, const QFont &font,
                  const QColor &color, const QColor &shadow)
{
    // The shadow copy is drawn one pixel lower first, so the main text covers all of it except its
    // bottom edge.
    drawText(p, rect.translated(0, 1), flags, text, font, shadow);
    drawText(p, rect, flags, text, font, color);
}

QPainterPath glyphPath(Glyph glyph)
{
    // Coordinates lie on a 24×24 grid; most glyphs are open strokes, while User and Gamepad are
    // closed outlines meant for filling.
    QPainterPath path;
    switch (glyph) {
    case Glyph::Home:
        path.moveTo(3, 11.5);
        path.lineTo(12, 3.5);
        path.lineTo(21, 11.5);
        path.moveTo(5.5, 9.5);
        path.lineTo(5.5, 20.5);
        path.lineTo(18.5, 20.5);
        path.lineTo(18.5, 9.5);
        path.moveTo(10, 20.5);
        path.lineTo(10, 14.5);
        path.lineTo(14, 14.5);
        path.lineTo(14, 20.5);
        break;
    case Glyph::Pay:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.moveTo(8.5, 6.8);
        path.lineTo(12, 11.2);
        path.lineTo(15.5, 6.8);
        path.moveTo(12, 11.2);
        path.lineTo(12, 17.5);
        path.moveTo(8.6, 12.2);
        path.lineTo(15.4, 12.2);
        path.moveTo(8.6, 15);
        path.lineTo(15.4, 15);
        break;
    case Glyph::Vip:
        path.moveTo(3, 7.5);
        path.lineTo(7.5, 12.5);
        path.lineTo(12, 4.5);
        path.lineTo(16.5, 12.5);
        path.lineTo(21, 7.5);
        path.lineTo(19, 17.5);
        path.lineTo(5, 17.5);
        path.closeSubpath();
        path.moveTo(5, 20.8);
        path.lineTo(19, 20.8);
        break;
    case Glyph::Forum:
    case Glyph::Chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(2.5, 3.5, 19, 13), 3.5, 3.5);
        QPainterPath tail;
        tail.moveTo(7, 15);
        tail.lineTo(6.5, 21);
        tail.lineTo(12.5, 15);
        tail.closeSubpath();
        // Uniting merges bubble and tail into one outline, so the stroke shows no seam where they
        // overlap; Forum then adds two text lines.
        path = bubble.united(tail);
        if (glyph == Glyph::Forum) {
            path.moveTo(7, 8.5);
            path.lineTo(17, 8.5);
            path.moveTo(7, 12);
            path.lineTo(13.5, 12);
        }
        break;
    }
    case Glyph::Star: {
        // Ten points 36° apart, alternating radius 9.6 and 4.2 and starting straight up at −90°;
        // the centre sits at y 12.8.
        for (int i = 0; i < 10; ++i) {
            const qreal angle = -M_PI / 2 + i * M_PI / 5;
            const qreal r = (i % 2 == 0) ? 9.6 : 4.2;
            const QPointF pt(12 + r * std::cos(angle), 12.8 + r * std::sin(angle));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        path.closeSubpath();
        break;
    }
    case Glyph::Gear: {
        // 32 vertices, four per tooth: phases 1 and 2 sit on the outer radius, forming each
        // tooth's top, and the half-step offset centres the teeth between vertices. The inner
        // circle is stroked as the hub.
        const int teeth = 8;
        for (int i = 0; i < teeth * 4; ++i) {
            const qreal angle = (i - 0.5) * 2 * M_PI / (teeth * 4);
            const int phase = i % 4;
            const qreal r = (phase == 1 || phase == 2) ? 9.8 : 7.4;
            const QPointF pt(12 + r * std::cos(angle), 12 + r * std::sin(angle));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        path.closeSubpath();
        path.addEllipse(QPointF(12, 12), 3.2, 3.2);
        break;
    }
    case Glyph::User:
        path.addEllipse(QPointF(12, 8), 4.6, 4.6);
        path.moveTo(3.2, 21.5);
        path.cubicTo(3.2, 15.8, 7.6, 13.6, 12, 13.6);
        path.cubicTo(16.4, 13.6, 20.8, 15.8, 20.8, 21.5);
        path.closeSubpath();
        break;
    case Glyph::Gamepad:
        // With even-odd filling, the cross and both button circles become holes in the filled
        // body.
        path.setFillRule(Qt::OddEvenFill);
        path.moveTo(7, 6.5);
        path.lineTo(17, 6.5);
        path.cubicTo(20.5, 6.5, 22.5, 10, 22.8, 14.5);
        path.cubicTo(23.1, 18.5, 21, 19.8, 19.3, 19.2);
        path.cubicTo(17.6, 18.6, 16.6, 16.2, 15, 16.2);
        path.lineTo(9, 16.2);
        path.cubicTo(7.4, 16.2, 6.4, 18.6, 4.7, 19.2);
        path.cubicTo(3, 19.8, 0.9, 18.5, 1.2, 14.5);
        path.cubicTo(1.5, 10, 3.5, 6.5, 7, 6.5);
        path.closeSubpath();
        // The cross as one outline, so that even-odd filling leaves it a hole.
        path.addPolygon(QPolygonF({QPointF(5, 10.6), QPointF(6.6, 10.6), QPointF(6.6, 9), QPointF(8.4, 9),
                                   QPointF(8.4, 10.6), QPointF(10, 10.6), QPointF(10, 12.4), QPointF(8.4, 12.4),
                                   QPointF(8.4, 14), QPointF(6.6, 14), QPointF(6.6, 12.4), QPointF(5, 12.4),
                                   QPointF(5, 10.6)}));
        path.closeSubpath();
        path.addEllipse(QPointF(16, 10.2), 1.25, 1.25);
        path.addEllipse(QPointF(18.6, 12.6), 1.25, 1.25);
        break;
    case Glyph::Swap:
        path.moveTo(4, 8.5);
        path.lineTo(19, 8.5);
        path.moveTo(15.5, 5);
        path.lineTo(19, 8.5);
        path.lineTo(15.5, 12);
        path.moveTo(20, 15.5);
        path.lineTo(5, 15.5);
        path.moveTo(8.5, 12);
        path.lineTo(5, 15.5);
        path.lineTo(8.5, 19);
        break;
    case Glyph::Globe:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.addEllipse(QPointF(12, 12), 3.8, 9);
        path.moveTo(3, 12);
        path.lineTo(21, 12);
        break;
    case Glyph::Download:
        path.moveTo(12, 3.5);
        path.lineTo(12, 15);
        path.moveTo(7, 10.5);
        path.lineTo(12, 15.5);
        path.lineTo(17, 10.5);
        path.moveTo(4.5, 20);
        path.lineTo(19.5, 20);
        break;
    case Glyph::Up:
        path.moveTo(12, 20);
        path.lineTo(12, 5);
        path.moveTo(6, 11);
        path.lineTo(12, 4.5);
        path.lineTo(18, 11);
        break;
    case Glyph::Door:
        path.moveTo(5, 21);
        path.lineTo(19, 21);
        path.moveTo(7, 21);
        path.lineTo(7, 3.5);
        path.lineTo(17, 3.5);
        path.lineTo(17, 21);
        path.addEllipse(QPointF(14, 12.5), 0.9, 0.9);
        break;
    case Glyph::Hall:
        path.moveTo(2.5, 9);
        path.lineTo(12, 3);
        path.lineTo(21.5, 9);
        path.closeSubpath();
        path.moveTo(6, 11.5);
        path.lineTo(6, 18);
        path.moveTo(10, 11.5);
        path.lineTo(10, 18);
        path.moveTo(14, 11.5);
        path.lineTo(14, 18);
        path.moveTo(18, 11.5);
        path.lineTo(18, 18);
        path.moveTo(3, 21);
        path.lineTo(21, 21);
        break;
    case Glyph::Close:
        path.moveTo(6.5, 6.5);
        path.lineTo(17.5, 17.5);
        path.moveTo(17.5, 6.5);
        path.lineTo(6.5, 17.5);
        break;
    case Glyph::Minimise:
        path.moveTo(6, 12.5);
        path.lineTo(18, 12.5);
        break;
    case Glyph::Lock:
        path.addRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
        path.moveTo(8, 10.5);
        path.lineTo(8, 7.5);
        // From the left point at 180° the negative sweep runs clockwise over the top to the right
        // side, drawing the shackle from (8, 7.5) to (16, 7.5).
        path.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        path.lineTo(16, 10.5);
        break;
    case Glyph::Eye:
        path.moveTo(2.5, 12);
        path.quadTo(12, 2.5, 21.5, 12);
        path.quadTo(12, 21.5, 2.5, 12);
        path.addEllipse(QPointF(12, 12), 3, 3);
        break;
    case Glyph::Check:
        path.moveTo(5, 12.5);
        path.lineTo(10, 17.5);
        path.lineTo(19.5, 7);
        break;
    }
    return path;
}

void drawGlyph(QPainter &p, Glyph glyph, const QRectF &rect, const QColor &color, qreal stroke)
{
    p.save();
    // The 24-unit grid is mapped onto rect by translation and scaling.
    p.translate(rect.topLeft());
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    const QPainterPath path = glyphPath(glyph);
    // User and Gamepad are filled; every other glyph is stroked with round caps and joins.
    if (glyph == Glyph::User || glyph == Glyph::Gamepad) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    } else {
        // The pen width is divided by the horizontal scale so the stroke stays stroke pixels wide:
        // a 48-pixel rect with stroke 2 gives a pen of 1 unit, scaled back to 2 pixels.
        QPen pen(color, stroke * 24.0 / rect.width());
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.restore();
}

} // namespace Art
