#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>

class QPainter;

// Drawing helpers shared by every piece of the skin.
namespace Art {

// The CJK face every caption uses; registered from the Debian font file so
// that the result does not depend on the machine's font configuration.
bool loadFont();
QFont artFont(qreal pixelSize, bool bold = false);

QColor mix(const QColor &a, const QColor &b, qreal t);
QColor withAlpha(QColor c, int alpha);

// Palette.
namespace Color {
inline const QColor NavyTop(0x0d, 0x2a, 0x50);
inline const QColor NavyBottom(0x1c, 0x51, 0x8e);
inline const QColor Accent(0xff, 0x8a, 0x1f);
inline const QColor AccentLight(0xff, 0xb3, 0x5a);
inline const QColor AccentDark(0xe0, 0x62, 0x0d);
inline const QColor Blue(0x2f, 0x7f, 0xd2);
inline const QColor BlueDark(0x1c, 0x5c, 0xa8);
inline const QColor Surface(0xe6, 0xed, 0xf5);
inline const QColor SurfaceLight(0xf4, 0xf7, 0xfb);
inline const QColor Card(0xff, 0xff, 0xff);
inline const QColor Line(0xc4, 0xd2, 0xe3);
inline const QColor LineDark(0x8f, 0xa6, 0xc2);
inline const QColor Text(0x23, 0x34, 0x4a);
inline const QColor TextMid(0x5b, 0x6e, 0x85);
inline const QColor TextLight(0x8d, 0x9c, 0xae);
inline const QColor Disabled(0xb4, 0xbd, 0xc8);
} // namespace Color

// The four faces a button strip holds, in strip order.
enum class State { Normal, Hover, Pressed, Disabled };
constexpr std::array<State, 4> States = {State::Normal, State::Hover, State::Pressed, State::Disabled};

// Paints one face of a button into a transparent image of the frame's size.
using FacePainter = std::function<void(QPainter &, State)>;

QImage transparentImage(const QSize &size);

// Renders at `factor` times the size and scales down smoothly: crisp small icons.
QImage supersampled(const QSize &size, int factor, const std::function<void(QPainter &)> &paint);

// A five-frame strip (normal, hover, pressed, disabled, mask) for the skin kit,
// which ANDs the mask onto the window and ORs the face over it. Every pixel
// that any face covers becomes opaque (mask black) and holds that face drawn
// over `backdrop`, the window's picture under the button; the rest is
// see-through (mask white, faces black). `backdrop` has the frame's size.
QImage makeStrip(const QImage &backdrop, const FacePainter &paint);

// Saves a 24-bit BMP.
bool saveBmp(const QImage &image, const QString &path);

// Vertical gradient of a rounded rectangle with a 1-pixel border.
void Panel(QPainter &p, const QRectF &rect, qreal radius, const QColor &top, const QColor &bottom,
           const QColor &border);
// Soft drop shadow under a rounded rectangle.
void dropShadow(QPainter &p, const QRectF &rect, qreal radius, int spread, int alpha);

void drawText(QPainter &p, const QRectF &rect, int flags, const QString &text, const QFont &font,
          const QColor &color);
// Text with a 1-pixel shadow below it, for captions on dark surfaces.
void embossedText(QPainter &p, const QRectF &rect, int flags, const QString &text, const QFont &font,
                  const QColor &color, const QColor &shadow);

// Line icons drawn in a 24 × 24 design space, scaled into `rect`.
enum class Glyph {
    Home, Pay, Vip, Forum, Star, Gear, User, Gamepad, Swap, Globe, Download, Up, Door, Hall, Close,
    Minimise, Lock, Eye, Check, Chat
};
void drawGlyph(QPainter &p, Glyph glyph, const QRectF &rect, const QColor &color, qreal stroke = 2.0);
QPainterPath glyphPath(Glyph glyph);

} // namespace Art
