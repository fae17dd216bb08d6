/*
 * Paints every bitmap of the skin and returns them as a list of File entries, each a path and an
 * image: corner masks, window backgrounds, the progress bar, button strips, game icons and the
 * program icon. Window shapes come first. Four corner masks are stamped onto a full-size mask by
 * shapeMask, turned into a region, and that region decides where frameShapedWindow draws each
 * window's outline. Backgrounds are painted next. Each button strip is then built from a crop of a
 * finished background at the button's position, so every background must be complete before the
 * button loop runs. The main window's title band is rendered once by bandImage and reused by the
 * message window.
 */
#include "tools/skinart/artwork.h"

#include "tools/skinart/artkit.h"
#include "ui/skin.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegion>
#include <QtMath>

using namespace Art;

namespace Artwork {

namespace {

constexpr int kHeaderHeight = 104;   // the main window's dark title band
// Side in pixels of each square corner mask, and so of the patch each corner stamps onto a window
// mask.
constexpr int kCornerSize = 10;
// Radius of the rounded corner; cornerMask cuts a pixel whose centre lies farther than the square
// root of 0.92 times this radius from the arc's centre.
constexpr qreal kCornerRadius = 8.5;

// The title bands of all windows share one gradient by absolute row, so that
// buttons that appear on two windows (close, minimise) sit on the same colour.
QLinearGradient headerGradient()
{
    // The gradient spans absolute rows 0 to kHeaderHeight, so a band only 26 or 28 rows tall shows
    // just its upper part, the same colours the main window has on those rows.
    QLinearGradient g(0, 0, 0, kHeaderHeight);
    g.setColorAt(0, Color::NavyTop);
    g.setColorAt(1, Color::NavyBottom);
    return g;
}

// Every window background and the progress bar start here: a premultiplied ARGB image filled edge
// to edge with `fill`, the colour left wherever later painting does not reach.
QImage canvas(int w, int h, const QColor &fill)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Antialiasing for shapes, text and scaled images; each background calls this on its painter
// before drawing.
void prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// ---------------------------------------------------------------- corners

// Corner n (1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right): black
// outside a quarter circle and on the window's outer row and column (where the
// mask's outline lies anyway), white inside.
QImage cornerMask(int n)
{
    // RGB32, because the mask only ever holds pure black or pure white.
    QImage image(kCornerSize, kCornerSize, QImage::Format_RGB32);
    // n only chooses the mirroring: corners 2 and 4 flip x, corners 3 and 4 flip y, so one formula
    // serves all four.
    const bool right = n == 2 || n == 4;
    const bool bottom = n == 3 || n == 4;
    for (int y = 0; y < kCornerSize; ++y) {
        for (int x = 0; x < kCornerSize; ++x) {
            // Distances from the window's outer edges.
            const int dx = right ? kCornerSize - 1 - x : x;
            const int dy = bottom ? kCornerSize - 1 - y : y;
            // cx and cy are the pixel centre's offsets toward the outer edges from the arc's
            // centre, which lies kCornerRadius in from both edges; only when both are positive is
            // the pixel in the rounded-off zone.
            const qreal cx = kCornerRadius - (dx + 0.5);
            const qreal cy = kCornerRadius - (dy + 0.5);
            // The outer row and column are cut whatever the distance.
            bool cut = dx == 0 || dy == 0;
            // Example: dx = dy = 2 gives cx = cy = 6, and 72 > 66.47 (72.25 × 0.92), so it is cut;
            // dx = dy = 3 gives 50 and is kept; dx = 1, dy = 3 gives 74, cut, while dx = 1, dy = 4
            // gives 65, kept.
            if (cx > 0 && cy > 0 && cx * cx + cy * cy > kCornerRadius * kCornerRadius * 0.92)
                cut = true;
            image.setPixel(x, y, cut ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    return image;
}

// Builds a whole-window mask of `size` from the four corner patches; drawAll turns the result into
// the region that frames the window.
QImage shapeMask(const QSize &size, const std::array<QImage, 4> &corners)
{
    // Starts all white, then blackens the one-pixel outline on all four sides, matching the outer
    // row and column the corner masks cut.
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter p(&mask);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(0, 0, size.width(), 1);
    p.drawRect(0, size.height() - 1, size.width(), 1);
    p.drawRect(0, 0, 1, size.height());
    p.drawRect(size.width() - 1, 0, 1, size.height());
    // Corners go on last, each aligned to its own corner using its own size, overwriting the
    // outline there; the array order must be top-left, top-right, bottom-left, bottom-right, as
    // cornerMask(i + 1) numbers them.
    p.drawImage(0, 0, corners[0]);
    p.drawImage(size.width() - corners[1].width(), 0, corners[1]);
    p.drawImage(0, size.height() - corners[2].height(), corners[2]);
    p.drawImage(size.width() - corners[3].width(), size.height() - corners[3].height(), corners[3]);
    return mask;
}

// Paints a 1-pixel frame on the outermost pixels the window region keeps, so
// the cut-out window has a crisp edge; `header` rows get the dark colour.
void frameShapedWindow(QImage &image, const QRegion &region, int header)
{
    const int w = image.width();
    const int h = image.height();
    // Coordinates outside the image count as not kept, so region pixels on the image border are
    // treated as edge pixels.
    auto kept = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && region.contains(QPoint(x, y)); };
    QImage copy = image.copy();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!kept(x, y))
                continue;
            // A pixel is on the edge when any of its four direct neighbours lies outside the
            // region, and near the edge when a neighbour two steps away does; the else below lets
            // the edge test win.
            const bool edge = !kept(x - 1, y) || !kept(x + 1, y) || !kept(x, y - 1) || !kept(x, y + 1);
            const bool nearEdge = !kept(x - 2, y) || !kept(x + 2, y) || !kept(x, y - 2) || !kept(x, y + 2);
            // Edge pixels get the dark navy outline in the header rows and LineDark below;
            // near-edge header pixels are mixed 12% toward white, a thin highlight just inside the
            // dark rim.
            if (edge)
                copy.setPixelColor(x, y, y < header ? QColor(0x06, 0x18, 0x30) : Color::LineDark);
            else if (nearEdge && y < header)
                copy.setPixelColor(x, y, mix(image.pixelColor(x, y), QColor(255, 255, 255), 0.12));
        }
    }
    image = copy;
}

// Frames a plain rectangle: dark navy on the top row and on both side columns through the header
// rows, LineDark on the side columns below the header and on the bottom row.
void frameRectWindow(QImage &image, int header)
{
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    const int w = image.width();
    const int h = image.height();
    p.setBrush(QColor(0x06, 0x18, 0x30));
    p.drawRect(0, 0, w, 1);
    p.drawRect(0, 0, 1, header);
    p.drawRect(w - 1, 0, 1, header);
    p.setBrush(Color::LineDark);
    p.drawRect(0, header, 1, h - header);
    p.drawRect(w - 1, header, 1, h - header);
    p.drawRect(0, h - 1, w, 1);
    // White at alpha 30 on row 1 from x 1 to w - 2, a soft highlight just under the dark top edge.
    p.setBrush(QColor(255, 255, 255, 30));
    p.drawRect(1, 1, w - 2, 1);
}

// ---------------------------------------------------------------- logo

void emblem(QPainter &p, const QRectF &r)
{
    p.save();
    // The corner radius is 26% of the width and the pen is width / 46, about one pixel at the
    // logo's 46-pixel size, so the emblem keeps its proportions at 18, 46 or 120 pixels.
    const qreal radius = r.width() * 0.26;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0xff, 0xbf, 0x66));
    g.setColorAt(0.55, Color::Accent);
    g.setColorAt(1, QColor(0xe8, 0x5a, 0x0c));
    p.setPen(QPen(QColor(0xb8, 0x48, 0x06), r.width() / 46.0));
    p.setBrush(g);
    // Inset by half a pixel so a one-pixel outline stays inside r.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Gloss on the upper half.
    QPainterPath gloss;
    // The gloss spans from 5% to 50% of the height, inset 6% at each side, and fades from alpha
    // 110 at the top to 10 at the centre line.
    gloss.addRoundedRect(r.adjusted(r.width() * 0.06, r.height() * 0.05, -r.width() * 0.06, -r.height() * 0.5),
                         radius * 0.8, radius * 0.8);
    QLinearGradient gl(r.topLeft(), QPointF(r.left(), r.center().y()));
    gl.setColorAt(0, QColor(255, 255, 255, 110));
    gl.setColorAt(1, QColor(255, 255, 255, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(gl);
    p.drawPath(gloss);
    // The pad glyph is drawn twice: a translucent brown copy shifted down by 3% of the height as
    // its shadow, then the white glyph over it.
    const QRectF inner = r.adjusted(r.width() * 0.14, r.height() * 0.12, -r.width() * 0.14, -r.height() * 0.16);
    drawGlyph(p, Glyph::Gamepad, inner.translated(0, r.height() * 0.03), QColor(150, 50, 0, 90));
    drawGlyph(p, Glyph::Gamepad, inner, QColor(255, 255, 255));
    p.restore();
}

// Logo at `at`: the 46-pixel emblem, a three-part wordmark starting 10 pixels to its right on a
// baseline 31 below `at`, and a tagline under it.
void logo(QPainter &p, const QPointF &at)
{
    emblem(p, QRectF(at, QSizeF(46, 46)));
    const QFont big = artFont(29, true);
    const QFontMetricsF fm(big);
    qreal x = at.x() + 56;
    const qreal base = at.y() + 31;
    // Three runs, so the Latin letter can take the accent colour while the others stay white; each
    // run is placed by advancing x by its measured width.
    const QList<QPair<QString, QColor>> parts = {{QStringLiteral("塔凛"), QColor(255, 255, 255)},
                                                  {QStringLiteral("e"), Color::AccentLight},
                                                  {QStringLiteral("站"), QColor(255, 255, 255)}};
    p.save();
    p.setFont(big);
    for (const auto &[text, color] : parts) {
        // Shadow first, 1.5 pixels below the baseline, then the run in its own colour on top.
        p.setPen(QColor(0, 10, 30, 120));
        p.drawText(QPointF(x, base + 1.5), text);
        p.setPen(color);
        p.drawText(QPointF(x, base), text);
        // Only the "e" run adds one extra pixel after its advance.
        x += fm.horizontalAdvance(text) + (text == QStringLiteral("e") ? 1 : 0);
    }
    p.restore();
    QFont small = artFont(11);
    // Tagline in 11-pixel type with 1.6 pixels added between letters.
    small.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    drawText(p, QRectF(at.x() + 57, at.y() + 35, 150, 16), Qt::AlignLeft | Qt::AlignVCenter,
         QStringLiteral("精彩游戏 · 一站畅玩"), small, QColor(0x9e, 0xc4, 0xee));
}

// The dark band with its glows and light beams.
void headerBand(QPainter &p, const QRectF &rect, bool beams)
{
    p.save();
    // Clipped to rect so the radial glows, which reach far past it, stay inside the band.
    p.setClipRect(rect);
    p.fillRect(rect, headerGradient());
    // A cool glow centred 150 pixels in from the right edge and 30 above the top, so only its
    // lower part shows.
    QRadialGradient glow(QPointF(rect.right() - 150, rect.top() - 30), 420);
    glow.setColorAt(0, QColor(90, 170, 255, 80));
    glow.setColorAt(1, QColor(90, 170, 255, 0));
    p.fillRect(rect, glow);
    // A faint warm glow near the left, behind the main window's logo.
    QRadialGradient warm(QPointF(rect.left() + 70, rect.top() + 50), 170);
    warm.setColorAt(0, QColor(255, 150, 60, 34));
    warm.setColorAt(1, QColor(255, 150, 60, 0));
    p.fillRect(rect, warm);
    if (beams) {
        p.setPen(Qt::NoPen);
        const qreal top = rect.top();
        // h is the bottom edge (QRectF::bottom is top plus height), so each beam runs the band's
        // full height.
        const qreal h = rect.bottom();
        // Each ray gives the x of its foot, its width and its alpha; the top edge is shifted 60
        // pixels right of the foot, so every beam leans.
        const struct { qreal x; qreal w; int a; } rays[] = {{250, 70, 9}, {360, 22, 11}, {420, 110, 7}, {600, 40, 9}, {700, 90, 6}};
        for (const auto &ray : rays) {
            QPolygonF poly;
            poly << QPointF(ray.x + 60, top) << QPointF(ray.x + 60 + ray.w, top) << QPointF(ray.x + ray.w, h)
                 << QPointF(ray.x, h);
            p.setBrush(QColor(255, 255, 255, ray.a));
            p.drawPolygon(poly);
        }
        // Fine dot grid fading to the right.
        for (int y = 8; y < h - 4; y += 6) {
            // Dots every 6 pixels from row 8 to 4 above the bottom and from x 630 to 792; rows
            // above the band's top are skipped.
            if (y < top)
                continue;
            for (int x = 630; x < 800; x += 6) {
                // Alpha rises with x: 4 at x 630, about 19 at x 792 (t = 162 / 170 ≈ 0.95, 4 +
                // 15.2).
                const qreal t = (x - 630) / 170.0;
                p.setBrush(QColor(160, 210, 255, qRound(4 + 16 * t)));
                p.drawEllipse(QPointF(x + 0.5, y + 0.5), 0.8, 0.8);
            }
        }
    }
    p.restore();
}

// The light body below a title band, slightly darker toward the bottom.
void bodySurface(QPainter &p, const QRectF &rect)
{
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, QColor(0xea, 0xf0, 0xf7));
    g.setColorAt(1, QColor(0xdc, 0xe5, 0xef));
    p.fillRect(rect, g);
}

// Shadow line under a dark band.
void bandShadow(QPainter &p, qreal y, qreal left, qreal right)
{
    // A 6-pixel shadow fading down from y, then a 2-pixel accent line on the two rows above y,
    // orange at the left and fading to transparent at the right.
    QLinearGradient g(0, y, 0, y + 6);
    g.setColorAt(0, QColor(5, 25, 55, 60));
    g.setColorAt(1, QColor(5, 25, 55, 0));
    p.fillRect(QRectF(left, y, right - left, 6), g);
    QLinearGradient accent(left, 0, right, 0);
    accent.setColorAt(0, Color::Accent);
    accent.setColorAt(0.3, Color::AccentLight);
    accent.setColorAt(0.7, QColor(0xff, 0xb3, 0x5a, 90));
    accent.setColorAt(1, QColor(0xff, 0xb3, 0x5a, 0));
    p.fillRect(QRectF(left, y - 2, right - left, 2), accent);
}

// White card on Line-coloured border; the shadow, spread 5 at alpha 70, is drawn first so the card
// covers its inner part.
void drawCard(QPainter &p, const QRectF &rect, qreal radius, bool shadow = true)
{
    if (shadow)
        dropShadow(p, rect, radius, 5, 70);
    Panel(p, rect, radius, QColor(255, 255, 255), QColor(0xfa, 0xfc, 0xfe), Color::Line);
}

// Radius is half the height, so the ends are full semicircles; the 12-pixel glyph sits 7 in from
// the left and the caption starts 22 in.
void pill(QPainter &p, const QRectF &rect, Glyph glyph, const QString &text)
{
    Panel(p, rect, rect.height() / 2, QColor(0xf1, 0xf6, 0xfc), QColor(0xe7, 0xef, 0xf9), QColor(0xd0, 0xdd, 0xee));
    drawGlyph(p, glyph, QRectF(rect.left() + 7, rect.top() + 3.5, 12, 12), Color::Blue, 1.6);
    drawText(p, rect.adjusted(22, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, text, artFont(11), Color::BlueDark);
}

// ---------------------------------------------------------------- windows

// The main window's dark band, drawn from 4 rows above the window's top: row r
// of the image is row r - 4 of the main window. The message window takes its
// title bar from it shifted by (200, -4), so that its minimise and close
// buttons at (562, 9) and (580, 9) see the very pixels the main window's
// buttons at (762, 5) and (780, 5) see.
constexpr int kBandLead = 4;

QImage bandImage()
{
    // 108 rows: the 4 lead rows above the window plus the 104 band rows, pre-filled with NavyTop.
    QImage band = canvas(800, kHeaderHeight + kBandLead, Color::NavyTop);
    QPainter p(&band);
    prepare(p);
    // After the shift, painter row -4 is image row 0, so headerBand's rect from -4 to 104 covers
    // the whole image while gradient, glows and beams keep the main window's absolute rows.
    p.translate(0, kBandLead);
    headerBand(p, QRectF(0, -kBandLead, 800, kHeaderHeight + kBandLead), true);
    return band;
}

QImage mainBackground(const QRegion &shape)
{
    // 601 rows, the same size drawAll uses for the main window's shape mask.
    QImage image = canvas(800, 601, Color::Surface);
    QPainter p(&image);
    prepare(p);
    bodySurface(p, QRectF(0, kHeaderHeight, 800, 601 - kHeaderHeight));
    // Drawn at -4 so the band's window row 0 lands on row 0; the four lead rows fall off the top.
    p.drawImage(0, -kBandLead, bandImage());
    // Drawn after the band, so the accent line overwrites the band's last two rows and the shadow
    // falls on the body.
    bandShadow(p, kHeaderHeight, 0, 800);

    logo(p, QPointF(16, 24));

    // Separators between the six navigation buttons (226 + 65 i, 18; 56 wide).
    for (int i = 1; i < 6; ++i) {
        // Each separator sits in the 9-pixel gap between tiles: for i = 1 tile 0 ends at 282, tile
        // 1 starts at 291, and x = 286; a light line at x and a dark one at x - 1 form a groove
        // fading out at both ends.
        const qreal x = 226 + 65 * i - 5;
        QLinearGradient g(0, 24, 0, 70);
        g.setColorAt(0, QColor(255, 255, 255, 0));
        g.setColorAt(0.5, QColor(255, 255, 255, 46));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(QRectF(x, 24, 1, 46), g);
        QLinearGradient d(0, 24, 0, 70);
        d.setColorAt(0, QColor(0, 10, 30, 0));
        d.setColorAt(0.5, QColor(0, 10, 30, 70));
        d.setColorAt(1, QColor(0, 10, 30, 0));
        p.fillRect(QRectF(x - 1, 24, 1, 46), d);
    }

    // Banner frame around the 178 × 44 banner at (610, 20).
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    // The half-pixel origin puts the 1-pixel pen on whole pixels; the frame stands 2.5 pixels
    // outside the banner on every side.
    p.setBrush(QColor(255, 255, 255, 22));
    p.drawRoundedRect(QRectF(607.5, 17.5, 183, 49), 5, 5);

    // Left column: section header (10, 111), tree (9, 134) 200 × 411, lower header slot (10, 570).
    dropShadow(p, QRectF(4, 106, 208, 491), 7, 5, 70);
    // The column panel from (4, 106) to (212, 597) holds both header slots and the tree; the white
    // frame is drawn half a pixel outside the tree's rectangle.
    Panel(p, QRectF(4, 106, 208, 491), 7, QColor(0xf7, 0xf9, 0xfc), QColor(0xee, 0xf3, 0xf9), Color::Line);
    p.setPen(QPen(Color::Line, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8.5, 133.5, 201, 412));
    // A hint line between the tree's bottom and the lower header slot.
    drawGlyph(p, Glyph::Gamepad, QRectF(42, 550, 16, 16), Color::TextLight);
    drawText(p, QRectF(62, 548, 130, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("双击即可开始游戏"),
         artFont(12), Color::TextMid);

    // Login box: userNameBox (335, 115) and passwordEdit (335, 140), the check boxes at
    // (307, 171) and the buttons 14, 13, 9 at x 463; the account panel
    // (216, 111) 576 × 90 covers the whole card after logging in.
    drawCard(p, QRectF(215, 110, 579, 92), 6);
    // The card sits one pixel outside the account panel on the left, top and bottom and two on the
    // right, so its border shows around the panel after logging in; the avatar gradient centre is
    // 6 pixels above the circle's centre, lighting it from above.
    QRadialGradient avatar(QPointF(252, 144), 26);
    avatar.setColorAt(0, QColor(0xeb, 0xf3, 0xfc));
    avatar.setColorAt(1, QColor(0xd2, 0xe2, 0xf5));
    p.setPen(QPen(QColor(0xb7, 0xcc, 0xe6), 1));
    p.setBrush(avatar);
    p.drawEllipse(QPointF(252, 150), 25.5, 25.5);
    p.save();
    QPainterPath clip;
    clip.addEllipse(QPointF(252, 150), 25, 25);
    // Clipping to a circle half a pixel inside the outline cuts off whatever of the figure glyph's
    // 40 × 42 box falls outside the avatar, such as its bottom corners.
    p.setClipPath(clip);
    drawGlyph(p, Glyph::User, QRectF(232, 131, 40, 42), QColor(0x6f, 0x9c, 0xd6));
    p.restore();
    drawText(p, QRectF(280, 115, 50, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("用户名"), artFont(12),
         Color::Text);
    drawText(p, QRectF(280, 140, 50, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("密　码"), artFont(12),
         Color::Text);
    p.setPen(QPen(QColor(0xb4, 0xc6, 0xdc), 1));
    p.setBrush(Qt::white);
    // Field frames drawn half a pixel outside the edit boxes at (335, 115) and (335, 140).
    p.drawRoundedRect(QRectF(334.5, 114.5, 122, 21), 2, 2);
    p.drawRoundedRect(QRectF(334.5, 139.5, 121, 21), 2, 2);
    // Divider and the welcome side.
    QLinearGradient div(0, 120, 0, 192);
    // Vertical divider at x 534 between the login side and the welcome side, transparent at both
    // ends.
    div.setColorAt(0, QColor(0xd5, 0xe0, 0xed, 0));
    div.setColorAt(0.5, QColor(0xc9, 0xd7, 0xe8));
    div.setColorAt(1, QColor(0xd5, 0xe0, 0xed, 0));
    p.fillRect(QRectF(534, 120, 1, 72), div);
    drawText(p, QRectF(550, 118, 236, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("欢迎来到塔凛e站"),
         artFont(16, true), Color::Text);
    drawText(p, QRectF(550, 143, 236, 20), Qt::AlignLeft | Qt::AlignVCenter,
         QStringLiteral("登录后进入游戏房间，与好友一起畅玩"), artFont(12), Color::TextMid);
    // Three pills 74 wide at an 80-pixel pitch, the last ending at 784, inside the card's right
    // edge at 794.
    pill(p, QRectF(550, 170, 74, 20), Glyph::Gamepad, QStringLiteral("海量游戏"));
    pill(p, QRectF(630, 170, 74, 20), Glyph::Lock, QStringLiteral("安全登录"));
    pill(p, QRectF(710, 170, 74, 20), Glyph::Chat, QStringLiteral("好友同乐"));

    // Main web area: the portal page (217, 208) 576 × 385.
    drawCard(p, QRectF(215, 207, 579, 387), 4);
    // The web card is drawn just above this, a pixel or two larger than the page on each side; the
    // painter is then ended before frameShapedWindow reads and rewrites the pixels directly.
    p.end();

    frameShapedWindow(image, shape, kHeaderHeight);
    return image;
}

QImage messageBackground(const QRegion &shape)
{
    // 600 × 500, the size drawAll gives the message window's shape mask.
    QImage image = canvas(600, 500, Color::Surface);
    QPainter p(&image);
    prepare(p);
    bodySurface(p, QRectF(0, 26, 600, 474));
    // Copies band columns 200 to 799, rows 0 to 25, to the top: message row y shows band row y,
    // which is main window row y - 4.
    p.drawImage(QPointF(0, 0), bandImage(), QRectF(200, 0, 600, 26));
    emblem(p, QRectF(8, 4, 18, 18));
    // The emblem at 18 pixels serves as the title icon; the caption is embossed with a dark
    // shadow.
    embossedText(p, QRectF(32, 2, 300, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("塔凛e站 · 消息"),
                 artFont(13, true), Qt::white, QColor(0, 10, 30, 120));
    // The page lies at (4, 26), 593 × 471.
    p.setPen(QPen(Color::Line, 1));
    // Frame half a pixel outside the page at (4, 26), so its 1-pixel pen falls on whole pixels.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 25.5, 594, 472));
    p.end();
    // 26 header rows, the height of the copied title bar.
    frameShapedWindow(image, shape, 26);
    return image;
}

// Shared base for the 304 × 154 dialogs: a 28-row title band with glyph and title, a body gradient
// from row 28 to footerTop, and a flat footer from footerTop to the bottom; callers paint their
// contents over it.
QImage dialogBase(const QString &title, Glyph glyph, int footerTop)
{
    QImage image = canvas(304, 154, Color::SurfaceLight);
    QPainter p(&image);
    prepare(p);
    QLinearGradient body(0, 28, 0, footerTop);
    body.setColorAt(0, QColor(0xfb, 0xfc, 0xfe));
    body.setColorAt(1, QColor(0xf3, 0xf6, 0xfa));
    p.fillRect(QRectF(0, 28, 304, footerTop - 28), body);
    // No beams: only the gradient and glows, on the same absolute rows as the main window's top
    // 28.
    headerBand(p, QRectF(0, 0, 304, 28), false);
    drawGlyph(p, glyph, QRectF(10, 6, 16, 16), Color::AccentLight, 1.7);
    embossedText(p, QRectF(32, 3, 200, 22), Qt::AlignLeft | Qt::AlignVCenter, title, artFont(13, true), Qt::white,
                 QColor(0, 10, 30, 120));
    // Footer: the same flat colour in every dialog, so the shared cancel
    // button matches wherever it sits.
    p.fillRect(QRectF(0, footerTop, 304, 154 - footerTop), QColor(0xea, 0xf0, 0xf7));
    // A dark line then a light line at the footer's top edge form an etched divider.
    p.fillRect(QRectF(0, footerTop, 304, 1), QColor(0xd3, 0xde, 0xea));
    p.fillRect(QRectF(0, footerTop + 1, 304, 1), QColor(255, 255, 255, 160));
    p.end();
    // Rectangular frame with the dark colour on the 28 header rows.
    frameRectWindow(image, 28);
    return image;
}

QImage optionsBackground()
{
    // Footer from row 98, so the ok and cancel buttons at y 106 sit on the flat footer colour.
    QImage image = dialogBase(QStringLiteral("设置"), Glyph::Gear, 98);
    QPainter p(&image);
    prepare(p);
    // rememberUserBox at (72, 48), 169 × 17.
    Panel(p, QRectF(16, 38, 272, 52), 5, QColor(255, 255, 255), QColor(0xfb, 0xfc, 0xfe), Color::Line);
    // A card behind the check box with a gear badge at its left; the badge gradient centre is 5
    // pixels above the circle's centre, and a hint line sits under the check box.
    QRadialGradient badge(QPointF(44, 58), 16);
    badge.setColorAt(0, QColor(0xe9, 0xf2, 0xfd));
    badge.setColorAt(1, QColor(0xd6, 0xe5, 0xf7));
    p.setPen(QPen(QColor(0xbf, 0xd3, 0xec), 1));
    p.setBrush(badge);
    p.drawEllipse(QPointF(44, 63), 15, 15);
    drawGlyph(p, Glyph::Gear, QRectF(34, 53, 20, 20), Color::Blue, 1.6);
    drawText(p, QRectF(92, 67, 190, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("开机后在后台自动运行"),
         artFont(11), Color::TextLight);
    return image;
}

QImage downloadBackground()
{
    // Footer from row 100.
    QImage image = dialogBase(QStringLiteral("游戏下载"), Glyph::Download, 100);
    QPainter p(&image);
    prepare(p);
    // The status label at (32, 40) grows to the right with the byte counts, so only its
    // left is decorated; the bar image is copied to (35, 77), 230 × 12.
    drawGlyph(p, Glyph::Download, QRectF(12, 39, 15, 15), Color::Blue, 1.6);
    // The pen is for the trough: its rect starts half a pixel outside the 230 × 12 bar at (35,
    // 77), and its gradient runs dark at top to light at bottom so it reads as sunken.
    p.setPen(QPen(QColor(0xb4, 0xc6, 0xdc), 1));
    QLinearGradient trough(0, 76, 0, 90);
    trough.setColorAt(0, QColor(0xdc, 0xe4, 0xee));
    trough.setColorAt(1, QColor(0xee, 0xf2, 0xf7));
    p.setBrush(trough);
    p.drawRoundedRect(QRectF(34.5, 76.5, 231, 13), 3, 3);
    drawText(p, QRectF(176, 111, 120, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("下载完成后自动安装"),
         artFont(11), Color::TextLight);
    return image;
}

// A 240 × 160 notice window: a 26-row title band, a body gradient, a card behind the notice text
// and a footer label at the right, framed as a rectangle.
QImage popupBackground()
{
    QImage image = canvas(240, 160, Color::SurfaceLight);
    QPainter p(&image);
    prepare(p);
    QLinearGradient body(0, 26, 0, 160);
    body.setColorAt(0, QColor(0xf3, 0xf7, 0xfb));
    body.setColorAt(1, QColor(0xe4, 0xec, 0xf5));
    p.fillRect(QRectF(0, 26, 240, 134), body);
    headerBand(p, QRectF(0, 0, 240, 26), false);
    drawGlyph(p, Glyph::Chat, QRectF(8, 5, 16, 16), Color::AccentLight, 1.7);
    embossedText(p, QRectF(30, 2, 180, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("塔凛e站 · 新消息"),
                 artFont(12, true), Qt::white, QColor(0, 10, 30, 120));
    // The notice text at (15, 39), 209 × 76.
    Panel(p, QRectF(9, 33, 222, 89), 5, QColor(255, 255, 255), QColor(0xfb, 0xfc, 0xfe), Color::Line);
    // A 3-pixel accent strip down the card's left side, one pixel inside its top and bottom edges.
    p.fillRect(QRectF(9, 34, 3, 87), Color::AccentLight);
    drawText(p, QRectF(120, 134, 112, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("塔凛e站"),
         artFont(11), Color::TextLight);
    p.end();
    frameRectWindow(image, 26);
    return image;
}

// The 230 × 12 fill matching the download dialog's trough: an orange vertical gradient with
// diagonal light stripes, a highlight top row and a shaded bottom row.
QImage progressBar()
{
    QImage image = canvas(230, 12, Color::Accent);
    QPainter p(&image);
    prepare(p);
    QLinearGradient g(0, 0, 0, 12);
    g.setColorAt(0, QColor(0xff, 0xc2, 0x70));
    g.setColorAt(0.5, Color::Accent);
    g.setColorAt(1, QColor(0xe8, 0x66, 0x10));
    p.fillRect(QRectF(0, 0, 230, 12), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 38));
    // Stripes every 12 pixels from -12 to past 230, so partial stripes fill both ends; each is a
    // 6-wide parallelogram running from x to x + 6 at the bottom up to x + 6 to x + 12 at the top.
    for (int x = -12; x < 240; x += 12) {
        QPolygonF stripe;
        stripe << QPointF(x, 12) << QPointF(x + 6, 12) << QPointF(x + 12, 0) << QPointF(x + 6, 0);
        p.drawPolygon(stripe);
    }
    p.fillRect(QRectF(0, 0, 230, 1), QColor(255, 255, 255, 90));
    p.fillRect(QRectF(0, 11, 230, 1), QColor(160, 60, 0, 60));
    return image;
}

// ---------------------------------------------------------------- buttons

QImage crop(const QImage &image, int x, int y, int w, int h)
{
    return image.copy(x, y, w, h);
}

// Face painter for the six 56 × 58 navigation tiles: glyph on top, caption below; the state
// changes the plate behind them, the glyph colour and a 1-pixel press offset.
FacePainter navTile(Glyph glyph, QString caption)
{
    // makeStrip makes opaque every pixel any face covers, so the hover and pressed plates widen
    // the opaque area of all four faces; in the normal and disabled faces those pixels show the
    // backdrop itself.
    return [glyph, caption](QPainter &p, State s) {
        // Half-pixel inset so the 1-pixel plate outline lands on whole pixels inside the frame.
        const QRectF box(0.5, 0.5, 55, 57);
        qreal dy = 0;
        QColor ink(255, 255, 255, 235);
        QColor glyphInk = ink;
        switch (s) {
        case State::Normal:
            break;
        case State::Hover: {
            // Translucent white plate with a white outline, fading downward, and a warm glyph
            // colour.
            QLinearGradient g(0, 0, 0, 58);
            g.setColorAt(0, QColor(255, 255, 255, 58));
            g.setColorAt(1, QColor(255, 255, 255, 18));
            p.setPen(QPen(QColor(255, 255, 255, 80), 1));
            p.setBrush(g);
            p.drawRoundedRect(box, 8, 8);
            glyphInk = QColor(0xff, 0xc7, 0x80);
            break;
        }
        case State::Pressed:
            // Dark plate, and the content moves one pixel down so the tile looks pushed in.
            p.setPen(QPen(QColor(0, 8, 25, 70), 1));
            p.setBrush(QColor(0, 8, 25, 60));
            p.drawRoundedRect(box, 8, 8);
            dy = 1;
            glyphInk = Color::AccentLight;
            break;
        case State::Disabled:
            // No plate; glyph and caption drop to alpha 90.
            ink = QColor(255, 255, 255, 90);
            glyphInk = ink;
            break;
        }
        // Glyph shadow 1.2 pixels lower, left out when disabled so the faint glyph stays flat.
        if (s != State::Disabled)
            drawGlyph(p, glyph, QRectF(15, 7 + dy + 1.2, 26, 26), QColor(0, 10, 30, 90), 2.0);
        drawGlyph(p, glyph, QRectF(15, 7 + dy, 26, 26), glyphInk, 2.0);
        // The caption is bold only on hover; a disabled caption gets a fully transparent shadow,
        // so no emboss shows.
        embossedText(p, QRectF(0, 36 + dy, 56, 18), Qt::AlignCenter, caption, artFont(12, s == State::Hover), ink,
                     QColor(0, 10, 30, s == State::Disabled ? 0 : 110));
    };
}

// Only the glyph is drawn, so that only its strokes are opaque: the same strip
// serves the main window and the message window, whose title bars differ.
FacePainter titleButton(Glyph glyph, bool danger)
{
    // Glyph inside the 16 × 16 frame; hover and pressed thicken the stroke from 1.6 to 2.0 and,
    // with danger set, use red shades instead of orange.
    return [glyph, danger](QPainter &p, State s) {
        QColor ink(255, 255, 255, 215);
        qreal stroke = 1.6;
        switch (s) {
        case State::Normal:
            break;
        case State::Hover:
            ink = danger ? QColor(0xff, 0x70, 0x6c) : Color::AccentLight;
            stroke = 2.0;
            break;
        case State::Pressed:
            ink = danger ? QColor(0xe0, 0x40, 0x40) : Color::Accent;
            stroke = 2.0;
            break;
        case State::Disabled:
            ink = QColor(255, 255, 255, 80);
            break;
        }
        drawGlyph(p, glyph, QRectF(1.5, 1, 13, 13), ink, stroke);
    };
}

// Face painter for the 66 × 22 switch-user pill; every state draws the same rounded outline with
// its own pen and fill.
FacePainter changeUser()
{
    return [](QPainter &p, State s) {
        // Box 65 × 21 from the half-pixel origin; radius 10.5, half its height, makes both ends
        // round.
        const QRectF box(0.5, 0.5, 65, 21);
        QColor ink = Qt::white;
        qreal dy = 0;
        switch (s) {
        case State::Normal:
            p.setPen(QPen(QColor(255, 255, 255, 90), 1));
            p.setBrush(QColor(255, 255, 255, 20));
            break;
        case State::Hover:
            p.setPen(QPen(QColor(255, 255, 255, 150), 1));
            p.setBrush(QColor(255, 255, 255, 50));
            break;
        case State::Pressed:
            p.setPen(QPen(QColor(0, 8, 25, 90), 1));
            p.setBrush(QColor(0, 8, 25, 70));
            dy = 1;
            break;
        case State::Disabled:
            // Outline only, no fill, and faint ink.
            p.setPen(QPen(QColor(255, 255, 255, 50), 1));
            p.setBrush(Qt::NoBrush);
            ink = QColor(255, 255, 255, 90);
            break;
        }
        p.drawRoundedRect(box, 10.5, 10.5);
        // The glyph turns warm orange on hover only; the caption keeps the state's ink.
        drawGlyph(p, Glyph::Swap, QRectF(8, 4 + dy, 14, 14), s == State::Hover ? QColor(0xff, 0xc7, 0x80) : ink,
                  1.5);
        drawText(p, QRectF(24, dy, 38, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("换用户"), artFont(12), ink);
    };
}

// Face painter for the 200 × 21 blue section headers: gradient panel, glyph, bold embossed caption
// and a chevron at the right, all shifted one pixel down when pressed.
FacePainter sectionHeader(Glyph glyph, QString caption)
{
    return [glyph, caption](QPainter &p, State s) {
        const QRectF box(0, 0, 200, 21);
        QColor top = QColor(0x3d, 0x8c, 0xdc), bottom = Color::BlueDark, border(0x17, 0x4f, 0x92);
        QColor ink = Qt::white;
        qreal dy = 0;
        switch (s) {
        case State::Normal:
            break;
        case State::Hover:
            top = QColor(0x55, 0xa2, 0xee);
            bottom = QColor(0x2a, 0x6f, 0xbd);
            break;
        case State::Pressed:
            // Pressed reverses the gradient, dark at the top, so the header looks sunken.
            top = QColor(0x1c, 0x58, 0xa0);
            bottom = QColor(0x2b, 0x74, 0xc4);
            dy = 1;
            break;
        case State::Disabled:
            top = QColor(0xc9, 0xd1, 0xdb);
            bottom = QColor(0xb3, 0xbd, 0xc9);
            border = QColor(0xa0, 0xab, 0xb8);
            ink = QColor(255, 255, 255, 220);
            break;
        }
        Panel(p, box, 4, top, bottom, border);
        // Highlight row on every face but the pressed one.
        if (s != State::Pressed)
            p.fillRect(QRectF(3, 1, 194, 1), QColor(255, 255, 255, 60));
        drawGlyph(p, glyph, QRectF(8, 3 + dy, 15, 15), ink, 1.6);
        embossedText(p, QRectF(30, dy, 150, 21), Qt::AlignLeft | Qt::AlignVCenter, caption, artFont(12, true), ink,
                     QColor(0, 20, 60, 100));
        // A small chevron at the right end.
        QPainterPath chevron;
        // A downward V, 8 wide and 4 high, moving with dy like the rest of the content.
        chevron.moveTo(183, 8.5 + dy);
        chevron.lineTo(187, 12.5 + dy);
        chevron.lineTo(191, 8.5 + dy);
        p.setPen(QPen(QColor(255, 255, 255, 190), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(chevron);
    };
}

// Light button on a light surface.
FacePainter secondary(QString caption, QSize size, QColor text = Color::TextMid, int fontSize = 12)
{
    // Captures caption, size, colour and font size by value, so the returned painter outlives the
    // call; hover and pressed switch to a blue border and blue text.
    return [caption, size, text, fontSize](QPainter &p, State s) {
        const QRectF box(0, 0, size.width(), size.height());
        QColor top(255, 255, 255), bottom(0xeb, 0xf1, 0xf8), border(0xb3, 0xc4, 0xd9), ink = text;
        qreal dy = 0;
        switch (s) {
        case State::Normal:
            break;
        case State::Hover:
            top = QColor(0xf7, 0xfb, 0xff);
            bottom = QColor(0xde, 0xeb, 0xf9);
            border = Color::Blue;
            ink = Color::BlueDark;
            break;
        case State::Pressed:
            top = QColor(0xd6, 0xe3, 0xf2);
            bottom = QColor(0xe8, 0xef, 0xf8);
            border = Color::BlueDark;
            ink = Color::BlueDark;
            dy = 1;
            break;
        case State::Disabled:
            // Flat grey fill, pale border and Disabled ink.
            top = bottom = QColor(0xf1, 0xf3, 0xf6);
            border = QColor(0xd5, 0xdb, 0xe3);
            ink = Color::Disabled;
            break;
        }
        Panel(p, box, 3, top, bottom, border);
        // Caption centred in the whole box, one pixel lower when pressed.
        drawText(p, box.translated(0, dy), Qt::AlignCenter, caption, artFont(fontSize), ink);
    };
}

// The orange call to action.
FacePainter primary(QString caption, QSize size, int fontSize = 13)
{
    // Orange gradient button; pressed darkens the top so the gradient reverses, and disabled turns
    // it grey.
    return [caption, size, fontSize](QPainter &p, State s) {
        const QRectF box(0, 0, size.width(), size.height());
        QColor top(0xff, 0xa8, 0x4a), bottom(0xf2, 0x76, 0x10), border(0xd0, 0x5c, 0x08), ink = Qt::white;
        qreal dy = 0;
        switch (s) {
        case State::Normal:
            break;
        case State::Hover:
            top = QColor(0xff, 0xbd, 0x6b);
            bottom = QColor(0xfa, 0x88, 0x22);
            break;
        case State::Pressed:
            top = QColor(0xde, 0x68, 0x0c);
            bottom = QColor(0xf5, 0x87, 0x20);
            border = QColor(0xb2, 0x4c, 0x04);
            dy = 1;
            break;
        case State::Disabled:
            top = QColor(0xd9, 0xde, 0xe4);
            bottom = QColor(0xc6, 0xcd, 0xd6);
            border = QColor(0xb0, 0xb9, 0xc4);
            ink = QColor(0xf7, 0xf9, 0xfb);
            break;
        }
        Panel(p, box, 3, top, bottom, border);
        // Highlight row only on the two raised faces.
        if (s == State::Normal || s == State::Hover)
            p.fillRect(QRectF(3, 1, size.width() - 6, 1), QColor(255, 255, 255, 90));
        // Bold caption with a brown emboss; disabled gets a transparent shadow colour.
        embossedText(p, box.translated(0, dy), Qt::AlignCenter, caption, artFont(fontSize, true), ink,
                     s == State::Disabled ? QColor(0, 0, 0, 0) : QColor(150, 50, 0, 110));
    };
}

// ---------------------------------------------------------------- icons

void tile(QPainter &p, const QRectF &r, const QColor &top, const QColor &bottom)
{
    // Icon tile: radius 22% of the width, an outline in the bottom colour darkened by darker(130)
    // at width / 32, under 1 unit on the 30-unit tiles used here.
    const qreal radius = r.width() * 0.22;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(130), r.width() / 32.0));
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(0.3, 0.3, -0.3, -0.3), radius, radius);
    // Gloss from about 5% to 55% of the height, fading to transparent toward the centre line.
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(r.adjusted(r.width() * 0.06, r.width() * 0.05, -r.width() * 0.06, -r.height() * 0.45),
                      radius * 0.8, radius * 0.8);
}

// Round corner badge whose white ring and glyph scale with the radius: for radius 7.5 the ring pen
// is 1.65, the glyph box 12 and its stroke 2.55.
void badge(QPainter &p, const QPointF &centre, qreal radius, const QColor &color, Glyph glyph)
{
    p.setPen(QPen(Qt::white, radius * 0.22));
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
    drawGlyph(p, glyph, QRectF(centre.x() - radius * 0.8, centre.y() - radius * 0.8, radius * 1.6, radius * 1.6),
              Qt::white, radius * 0.34);
}

// An icon of `side` pixels drawn in a 32-unit design space.
QImage icon(int side, const std::function<void(QPainter &)> &paint)
{
    // paint works in a 32-unit space; scaling by side / 32 fits it, 0.5 for the 16-pixel icons and
    // 1 for the 32-pixel ones, and supersampled renders at 8 times the size first.
    QImage icon = supersampled(QSize(side, side), 8, [&](QPainter &p) {
        p.scale(side / 32.0, side / 32.0);
        paint(p);
    });
    // Image lists take the bitmap without a mask: flatten onto white.
    QImage flat(side, side, QImage::Format_RGB32);
    // Wherever the icon is transparent, the result is white.
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, icon);
    return flat;
}

// Tile plus pad glyph, with a translucent shadow copy one unit lower.
void gamepadTile(QPainter &p, const QColor &top, const QColor &bottom)
{
    tile(p, QRectF(1, 1, 30, 30), top, bottom);
    drawGlyph(p, Glyph::Gamepad, QRectF(5, 5.5, 22, 22), QColor(0, 20, 60, 70));
    drawGlyph(p, Glyph::Gamepad, QRectF(5, 4.5, 22, 22), Qt::white);
}

// Builds the tree and list icons and the sample game icons, all under img/gameicon/; tree icons
// are 16 pixels and list icons 32, all drawn in the same 32-unit space.
QList<File> gameIcons()
{
    QList<File> files;
    auto add = [&](const QString &name, int side, const std::function<void(QPainter &)> &paint) {
        files.append({QStringLiteral("img/gameicon/") + name, icon(side, paint)});
    };
    // Grey and blue tile gradients shared by several icons below.
    const QColor grey1(0xb9, 0xc3, 0xcf), grey2(0x8c, 0x98, 0xa7);
    const QColor blue1(0x5a, 0xa8, 0xf5), blue2(0x1d, 0x5f, 0xb0);
    // Tree, 16 × 16.
    add(QStringLiteral("gamehall.bmp"), 16, [&](QPainter &p) {
        // The glyph icons without a badge use strokes of 2.8 to 3.4, heavier than drawGlyph's
        // default 2.0.
        tile(p, QRectF(1, 1, 30, 30), blue1, blue2);
        drawGlyph(p, Glyph::Hall, QRectF(5, 4.5, 22, 22), Qt::white, 3.2);
    });
    add(QStringLiteral("nosetup.bmp"), 16, [&](QPainter &p) {
        gamepadTile(p, grey1, grey2);
        badge(p, QPointF(23.5, 23.5), 7.5, Color::Blue, Glyph::Download);
    });
    add(QStringLiteral("new.bmp"), 16, [&](QPainter &p) {
        gamepadTile(p, blue1, blue2);
        badge(p, QPointF(23.5, 23.5), 7.5, Color::Accent, Glyph::Up);
    });
    add(QStringLiteral("room.bmp"), 16, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0x5c, 0xd0, 0x8a), QColor(0x1f, 0x94, 0x52));
        drawGlyph(p, Glyph::Door, QRectF(4, 4, 24, 24), Qt::white, 3.4);
    });
    add(QStringLiteral("web.bmp"), 16, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0x4f, 0xc3, 0xe8), QColor(0x17, 0x82, 0xb8));
        drawGlyph(p, Glyph::Globe, QRectF(4, 4, 24, 24), Qt::white, 2.8);
    });
    // List, 32 × 32.
    add(QStringLiteral("game.bmp"), 32, [&](QPainter &p) { gamepadTile(p, QColor(0x8d, 0x7c, 0xf0), QColor(0x52, 0x3f, 0xc2)); });
    // List icons use a smaller badge (radius 6.5) set further into the corner (24.5) than the
    // 16-pixel ones (7.5 at 23.5).
    add(QStringLiteral("gamenosetup.bmp"), 32, [&](QPainter &p) {
        gamepadTile(p, grey1, grey2);
        badge(p, QPointF(24.5, 24.5), 6.5, Color::Blue, Glyph::Download);
    });
    add(QStringLiteral("bnew.bmp"), 32, [&](QPainter &p) {
        gamepadTile(p, blue1, blue2);
        badge(p, QPointF(24.5, 24.5), 6.5, Color::Accent, Glyph::Up);
    });

    // Sample icons of the demo games that a setup program can name in "GameIcon".
    auto character = [](QPainter &p, const QRectF &r, const QString &text, const QColor &color, qreal size) {
        // Draws one bold character centred in r; save and restore keep its font and pen from
        // leaking into later drawing.
        p.save();
        QFont font = artFont(size, true);
        p.setFont(font);
        p.setPen(color);
        p.drawText(r, Qt::AlignCenter, text);
        p.restore();
    };
    add(QStringLiteral("doudizhu.bmp"), 32, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0xf2, 0x5c, 0x54), QColor(0xb5, 0x1f, 0x2a));
        // Two cards rotated about (16, 27) by -14 and 12 degrees and offset 3 units left and
        // right, their suit symbols set in a named font family rather than artFont.
        for (int i = 0; i < 2; ++i) {
            p.save();
            p.translate(16, 27);
            p.rotate(i == 0 ? -14 : 12);
            p.setPen(QPen(QColor(0x99, 0x99, 0x99), 0.5));
            p.setBrush(Qt::white);
            const QRectF card(-7, -20, 14, 19);
            p.drawRoundedRect(card.translated(i == 0 ? -3 : 3, 0), 2, 2);
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(10);
            p.setFont(f);
            p.setPen(i == 0 ? QColor(0x20, 0x20, 0x20) : QColor(0xd0, 0x1c, 0x28));
            p.drawText(card.translated(i == 0 ? -3 : 3, 0), Qt::AlignCenter, i == 0 ? QStringLiteral("♠")
                                                                                  : QStringLiteral("♥"));
            p.restore();
        }
    });
    add(QStringLiteral("xiangqi.bmp"), 32, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0xf0, 0xc0, 0x78), QColor(0xc2, 0x84, 0x38));
        p.setPen(QPen(QColor(0x8a, 0x2a, 0x10), 1.2));
        p.setBrush(QColor(0xfb, 0xef, 0xd6));
        // A piece: cream disc with a dark outline, a red inner ring, and a character centred on
        // it.
        p.drawEllipse(QPointF(16, 16), 11.5, 11.5);
        p.setPen(QPen(QColor(0xc0, 0x28, 0x20), 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 16), 9.3, 9.3);
        character(p, QRectF(5, 5, 22, 22), QStringLiteral("帅"), QColor(0xc0, 0x20, 0x18), 13);
    });
    add(QStringLiteral("majiang.bmp"), 32, [&](QPainter &p) {
        // A dark back offset one unit right and down, then the light face, so the tile looks
        // thick.
        tile(p, QRectF(1, 1, 30, 30), QColor(0x4c, 0xc0, 0x7a), QColor(0x13, 0x7a, 0x45));
        p.setPen(QPen(QColor(0x9a, 0xa5, 0x9c), 0.6));
        p.setBrush(QColor(0x1f, 0x6e, 0x3d));
        p.drawRoundedRect(QRectF(8.5, 6.5, 16, 21), 2.5, 2.5);
        p.setBrush(QColor(0xfd, 0xfb, 0xf3));
        p.drawRoundedRect(QRectF(7.5, 5, 16, 20.5), 2.5, 2.5);
        character(p, QRectF(7.5, 5, 16, 20.5), QStringLiteral("中"), QColor(0xd0, 0x1c, 0x24), 14);
    });
    add(QStringLiteral("weiqi.bmp"), 32, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0xf1, 0xcf, 0x8c), QColor(0xd1, 0x9a, 0x4b));
        p.setPen(QPen(QColor(0x6b, 0x47, 0x1c, 200), 0.6));
        // Five lines each way at a pitch of 5, from 6 to 26; stones sit on intersections at 6 + 5
        // × index.
        for (int i = 0; i < 5; ++i) {
            p.drawLine(QPointF(6, 6 + i * 5), QPointF(26, 6 + i * 5));
            p.drawLine(QPointF(6 + i * 5, 6), QPointF(6 + i * 5, 26));
        }
        const struct { int x, y; bool black; } stones[] = {{1, 1, true}, {2, 1, false}, {2, 2, true}, {3, 2, false}, {1, 3, false}, {3, 3, true}};
        for (const auto &s : stones) {
            // The gradient centre 0.8 up and to the left of each stone's centre gives it a
            // highlight.
            QRadialGradient g(QPointF(6 + s.x * 5 - 0.8, 6 + s.y * 5 - 0.8), 2.6);
            g.setColorAt(0, s.black ? QColor(0x70, 0x70, 0x70) : Qt::white);
            g.setColorAt(1, s.black ? QColor(0x10, 0x10, 0x10) : QColor(0xcc, 0xcc, 0xcc));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(QPointF(6 + s.x * 5, 6 + s.y * 5), 2.3, 2.3);
        }
    });
    add(QStringLiteral("lianliankan.bmp"), 32, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0xb0, 0x7c, 0xf2), QColor(0x6e, 0x3a, 0xc0));
        // The first and last tiles share a colour; the polyline runs from the first tile's centre
        // (10.5, 10.5) up, across and down to the last tile's centre (21.5, 21.5), linking the
        // matched pair.
        const QColor colors[] = {QColor(0xff, 0xd1, 0x4a), QColor(0x5c, 0xd6, 0x8f), QColor(0x5c, 0xb8, 0xff),
                                 QColor(0xff, 0xd1, 0x4a)};
        const QPointF at[] = {{6, 6}, {17, 6}, {6, 17}, {17, 17}};
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF() << QPointF(10.5, 10.5) << QPointF(10.5, 3.5) << QPointF(21.5, 3.5)
                                   << QPointF(21.5, 21.5));
        for (int i = 0; i < 4; ++i) {
            p.setPen(QPen(colors[i].darker(140), 0.6));
            p.setBrush(colors[i]);
            p.drawRoundedRect(QRectF(at[i], QSizeF(9, 9)), 2, 2);
        }
    });
    add(QStringLiteral("fangkuai.bmp"), 32, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0x3a, 0x4a, 0x6a), QColor(0x17, 0x20, 0x36));
        const struct { int x, y; QColor c; } blocks[] = {
            {1, 0, QColor(0xff, 0x5c, 0x8a)}, {0, 1, QColor(0xff, 0x5c, 0x8a)}, {1, 1, QColor(0xff, 0x5c, 0x8a)},
            {2, 1, QColor(0xff, 0x5c, 0x8a)}, {0, 2, QColor(0x4a, 0xd2, 0xff)}, {1, 2, QColor(0x4a, 0xd2, 0xff)},
            {2, 2, QColor(0xff, 0xc8, 0x3a)}, {3, 2, QColor(0xff, 0xc8, 0x3a)}, {3, 1, QColor(0xff, 0xc8, 0x3a)}};
        for (const auto &b : blocks) {
            // Cells on a 5.6 grid, each a 5.2 square, leaving 0.4-unit gaps; each gets a one-unit
            // light top edge.
            const QRectF r(5 + b.x * 5.6, 8.5 + b.y * 5.6, 5.2, 5.2);
            p.setPen(Qt::NoPen);
            p.setBrush(b.c);
            p.drawRect(r);
            p.setBrush(QColor(255, 255, 255, 90));
            p.drawRect(QRectF(r.left(), r.top(), r.width(), 1));
        }
    });
    add(QStringLiteral("wuziqi.bmp"), 32, [&](QPainter &p) {
        tile(p, QRectF(1, 1, 30, 30), QColor(0x8f, 0xd3, 0xe8), QColor(0x3a, 0x93, 0xb8));
        p.setPen(QPen(QColor(255, 255, 255, 150), 0.6));
        // Six lines each way at 4.8 spacing from 4 to 28; the five stones sit at the centres of
        // the diagonal cells.
        for (int i = 0; i < 6; ++i) {
            p.drawLine(QPointF(4, 4 + i * 4.8), QPointF(28, 4 + i * 4.8));
            p.drawLine(QPointF(4 + i * 4.8, 4), QPointF(4 + i * 4.8, 28));
        }
        for (int i = 0; i < 5; ++i) {
            p.setPen(Qt::NoPen);
            QRadialGradient g(QPointF(4 + (i + 0.5) * 4.8 - 0.7, 4 + (i + 0.5) * 4.8 - 0.7), 2.6);
            g.setColorAt(0, QColor(0x60, 0x60, 0x60));
            g.setColorAt(1, QColor(0x08, 0x08, 0x08));
            p.setBrush(g);
            p.drawEllipse(QPointF(4 + (i + 0.5) * 4.8, 4 + (i + 0.5) * 4.8), 2.3, 2.3);
        }
    });
    return files;
}

QImage programIcon(int size = 128)
{
    // The 128-pixel emblem with its margin, drawn at any size for the icon theme.
    const qreal scale = size / 128.0;
    // A 128-unit design space holding a 120-unit emblem inset by 4; below 64 pixels the factor is
    // 8, otherwise 4, so the 16-pixel icon is scaled by 0.125 and rendered at factor 8.
    return supersampled(QSize(size, size), size < 64 ? 8 : 4, [scale](QPainter &p) {
        p.scale(scale, scale);
        emblem(p, QRectF(4, 4, 120, 120));
    });
}

} // namespace

// Returns every output file in a fixed order: corner masks, backgrounds and progress bar, button
// strips, game icons, then the program icons.
QList<File> drawAll()
{
    QList<File> files;

    std::array<QImage, 4> corners;
    for (int i = 0; i < 4; ++i) {
        // Kept as well as written, because both window shapes are built from them; file numbers 1
        // to 4 follow cornerMask's numbering.
        corners[i] = cornerMask(i + 1);
        files.append({QStringLiteral("img/mask_conner%1.bmp").arg(i + 1), corners[i]});
    }
    // Both windows use the same four corners; the region from the full-size mask bounds where
    // frameShapedWindow draws each outline.
    const QRegion mainShape = maskRegion(shapeMask(QSize(800, 601), corners));
    const QRegion messageShape = maskRegion(shapeMask(QSize(600, 500), corners));

    // Every background, frame included, is finished here, before any button backdrop is cropped
    // from it.
    const QImage main = mainBackground(mainShape);
    const QImage message = messageBackground(messageShape);
    const QImage options = optionsBackground();
    const QImage download = downloadBackground();
    const QImage popup = popupBackground();
    files.append({QStringLiteral("img/background.bmp"), main});
    files.append({QStringLiteral("img/msgform.bmp"), message});
    files.append({QStringLiteral("img/setbackground.bmp"), options});
    files.append({QStringLiteral("img/download.bmp"), download});
    files.append({QStringLiteral("img/tt.bmp"), popup});
    files.append({QStringLiteral("img/jindu.bmp"), progressBar()});

    // One entry per strip: the output base name, the window image that supplies its backdrop, the
    // button's top-left on that window, its frame size and the painter of its faces.
    struct Button
    {
        QString file;
        const QImage *window; // where the button is drawn first; its backdrop
        QPoint at;
        QSize size;
        FacePainter paint;
    };
    // Frame sizes shared by several buttons; each painter's coordinates assume the frame it is
    // paired with.
    const QSize nav(56, 58), header(200, 21), title(16, 16), dialog(63, 24);
    // The window pointers refer to the local images above, which outlive the loop; pcgame and
    // netgame share the slot at (10, 570), so their backdrops are identical.
    const QList<Button> buttons = {
        {QStringLiteral("homepage"), &main, {226, 18}, nav, navTile(Glyph::Home, QStringLiteral("首页"))},
        {QStringLiteral("pay"), &main, {291, 18}, nav, navTile(Glyph::Pay, QStringLiteral("充值"))},
        {QStringLiteral("vip"), &main, {356, 18}, nav, navTile(Glyph::Vip, QStringLiteral("会员"))},
        {QStringLiteral("bbs"), &main, {421, 18}, nav, navTile(Glyph::Forum, QStringLiteral("论坛"))},
        {QStringLiteral("star"), &main, {486, 18}, nav, navTile(Glyph::Star, QStringLiteral("推荐"))},
        {QStringLiteral("set"), &main, {551, 18}, nav, navTile(Glyph::Gear, QStringLiteral("设置"))},
        {QStringLiteral("tavrinco"), &main, {10, 111}, header, sectionHeader(Glyph::Hall, QStringLiteral("塔凛游戏"))},
        {QStringLiteral("pcgame"), &main, {10, 570}, header, sectionHeader(Glyph::Gamepad, QStringLiteral("休闲游戏"))},
        {QStringLiteral("netgame"), &main, {10, 570}, header, sectionHeader(Glyph::Globe, QStringLiteral("网络游戏"))},
        {QStringLiteral("login"), &main, {463, 167}, QSize(56, 24), primary(QStringLiteral("登录"), QSize(56, 24))},
        {QStringLiteral("change"), &main, {718, 79}, QSize(66, 22), changeUser()},
        {QStringLiteral("close"), &main, {780, 5}, title, titleButton(Glyph::Close, true)},
        {QStringLiteral("mini"), &main, {762, 5}, title, titleButton(Glyph::Minimise, false)},
        {QStringLiteral("reg"), &main, {463, 140}, QSize(56, 21), secondary(QStringLiteral("注册"), QSize(56, 21), Color::AccentDark)},
        {QStringLiteral("clear"), &main, {463, 114}, QSize(56, 21), secondary(QStringLiteral("清除"), QSize(56, 21))},
        {QStringLiteral("ok"), &options, {80, 106}, dialog, primary(QStringLiteral("确定"), dialog)},
        {QStringLiteral("cancle"), &options, {161, 106}, dialog, secondary(QStringLiteral("取消"), dialog)},
        {QStringLiteral("ttclose"), &popup, {219, 4}, title, titleButton(Glyph::Close, true)},
        {QStringLiteral("view"), &popup, {6, 135}, QSize(64, 20), secondary(QStringLiteral("查看详情"), QSize(64, 20), Color::BlueDark, 12)},
    };
    for (const Button &b : buttons) {
        // The backdrop is the window's finished pixels under the button, so makeStrip composes
        // every face over exactly what the window shows there.
        const QImage backdrop = crop(*b.window, b.at.x(), b.at.y(), b.size.width(), b.size.height());
        files.append({QStringLiteral("img/%1.bmp").arg(b.file), makeStrip(backdrop, b.paint)});
    }

    files.append(gameIcons());
    // The 128-pixel program icon as a PNG, then the same emblem at each theme size, programIcon
    // choosing the supersampling factor by size.
    files.append({QStringLiteral("img/tavrinhub.png"), programIcon()});
    // The menu's icons, installed into the hicolor theme.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        files.append({QStringLiteral("icons/hicolor/%1x%1/apps/tavrinhub.png").arg(size), programIcon(size)});
    return files;
}

} // namespace Artwork
