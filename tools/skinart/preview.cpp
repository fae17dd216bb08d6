#include "tools/skinart/preview.h"

#include "tools/skinart/artkit.h"
#include "ui/skinbutton.h"
#include "ui/skin.h"

#include <QDir>
#include <QPainter>

#include <memory>

using namespace Art;

namespace {

// One button on a window: its strip's file name under img/, its top-left corner in window pixels,
// whether it is drawn, and which face it shows.
struct Place
{
    QString image;
    QPoint at;
    bool visible = true;
    ButtonStrip::Face face = ButtonStrip::Face::Normal;
};

// A window drawn the way the skinned window does: background, then buttons
// with the AND/OR raster ops, then cut to the corner-mask region if shaped.
QImage Window(const QString &dir, const QString &background, const QList<Place> &buttons, bool shaped,
              const std::function<void(QPainter &)> &controls)
{
    // The painter lives in this inner block so it has finished with surface before surface is
    // copied into result below.
    QImage surface = loadSkinImage(dir + QStringLiteral("/img/") + background);
    {
        QPainter p(&surface);
        for (const Place &button : buttons) {
            if (button.visible)
                ButtonStrip(dir + QStringLiteral("/img/") + button.image).paint(p, button.at, button.face);
        }
        // Reset to SourceOver so the controls callback blends normally, whatever mode the strips
        // were painted with.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The callback may be empty, as for the list view and the message window.
        if (controls)
            controls(p);
    }
    // The result starts transparent, so pixels outside the mask region stay transparent. Unshaped
    // windows copy the whole surface.
    QImage result(surface.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter p(&result);
    if (shaped)
        p.setClipRegion(maskRegion(buildCornerMask(surface.size(), dir)));
    p.drawImage(0, 0, surface);
    return result;
}

// A white field with its text inset 4 px. A combo field adds a 1.3 px down chevron spanning
// right-12 to right-4, dipping 4 px around the vertical centre.
void edit(QPainter &p, const QRect &r, const QString &text, bool combo)
{
    p.fillRect(r, Qt::white);
    drawText(p, QRectF(r).adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text, artFont(12), Color::Text);
    if (combo) {
        QPainterPath arrow;
        arrow.moveTo(r.right() - 12, r.center().y() - 2);
        arrow.lineTo(r.right() - 8, r.center().y() + 2);
        arrow.lineTo(r.right() - 4, r.center().y() - 2);
        p.setPen(QPen(Color::TextMid, 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arrow);
    }
}

void check(QPainter &p, const QPoint &at, const QString &caption)
{
    p.setPen(QPen(QColor(0x8f, 0xa6, 0xc2), 1));
    p.setBrush(Qt::white);
    // The half-pixel offset puts the 1 px outline on whole pixels. The caption starts 17 px right
    // of the box.
    p.drawRect(QRectF(at.x() + 0.5, at.y() + 2.5, 12, 12));
    drawGlyph(p, Glyph::Check, QRectF(at.x() + 1, at.y() + 3, 12, 12), Color::BlueDark, 1.6);
    drawText(p, QRectF(at.x() + 17, at.y(), 160, 17), Qt::AlignLeft | Qt::AlignVCenter, caption, artFont(12), Color::Text);
}

// Every coordinate here is in the main window's own pixels.
void mainControls(QPainter &p, const QString &dir)
{
    edit(p, QRect(335, 115, 121, 20), QStringLiteral("player"), true);
    edit(p, QRect(335, 140, 120, 20), QStringLiteral("●●●●●●"), false);
    check(p, QPoint(307, 171), QStringLiteral("记住用户"));
    check(p, QPoint(386, 171), QStringLiteral("记住密码"));
    // A few tree rows with the icons.
    const QImage hall = QImage(dir + QStringLiteral("/img/gameicon/doudizhu.bmp")).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage room(dir + QStringLiteral("/img/gameicon/room.bmp"));
    const QImage nosetup(dir + QStringLiteral("/img/gameicon/nosetup.bmp"));
    const QImage fresh(dir + QStringLiteral("/img/gameicon/new.bmp"));
    const struct { int indent; const QImage *icon; const char *text; } rows[] = {
        {0, &hall, "斗地主"}, {1, &room, "新手房"}, {1, &room, "高手房"}, {1, &room, "比赛专区"},
        {0, &nosetup, "中国象棋"}, {1, &room, "象棋一区"}, {1, &room, "象棋二区"},
        {0, &fresh, "四川麻将"}, {1, &room, "血战到底"}, {1, &room, "休闲场"},
        {0, &nosetup, "围棋"}, {1, &room, "围棋道场"}, {0, &nosetup, "五子棋"}, {1, &room, "五子棋大厅"}};
    // Rows start at y=138 and step 19 px, with 19 px of indent per level. A level-1 row's icon
    // sits at x=33 and its text at x=53. The fourteenth and last row is at 138+13×19=385.
    int y = 138;
    for (const auto &row : rows) {
        const int x = 14 + row.indent * 19;
        p.drawImage(x, y, *row.icon);
        drawText(p, QRectF(x + 20, y - 1, 150, 18), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(row.text),
             artFont(12), Color::Text);
        y += 19;
    }
    // The banner and the portal page as grey stand-ins.
    p.fillRect(QRect(610, 20, 178, 44), QColor(0xff, 0xf3, 0xe0));
    drawText(p, QRectF(610, 20, 178, 44), Qt::AlignCenter, QStringLiteral("top.html"), artFont(12), Color::TextLight);
    p.fillRect(QRect(217, 208, 576, 385), QColor(0xfb, 0xfc, 0xfe));
    drawText(p, QRectF(217, 208, 576, 385), Qt::AlignCenter, QStringLiteral("portal page 576 × 385"), artFont(14),
         Color::TextLight);
}

} // namespace

QImage composePreview(const QString &dir)
{
    // The canvas size is fixed, and everything is placed at absolute positions inside it.
    QImage canvas(1460, 1330, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(0x3b, 0x44, 0x52));
    QPainter p(&canvas);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The list view below edits this list by index: 0 homepage, 7 pcgame, 9 login, 11 close, 14
    // clear. Reordering the list changes which buttons are altered. netgame shares pcgame's spot
    // but is hidden.
    const QList<Place> mainButtons = {
        {"homepage.bmp", {226, 18}}, {"pay.bmp", {291, 18}},       {"vip.bmp", {356, 18}},
        {"bbs.bmp", {421, 18}},      {"star.bmp", {486, 18}},      {"set.bmp", {551, 18}},
        {"tavrinco.bmp", {10, 111}}, {"pcgame.bmp", {10, 570}},    {"netgame.bmp", {10, 570}, false},
        {"login.bmp", {463, 167}},   {"change.bmp", {718, 79}},    {"close.bmp", {780, 5}},
        {"mini.bmp", {762, 5}},      {"reg.bmp", {463, 140}},      {"clear.bmp", {463, 114}}};
    p.drawImage(20, 20, Window(dir, "background.bmp", mainButtons, true, [&](QPainter &q) { mainControls(q, dir); }));
    // The list view layout, with hover on the first button, beside it (scaled).
    QList<Place> listButtons = mainButtons;
    // The copy is moved, so the main view keeps pcgame at y=570 while the list view shows it at
    // y=132.
    listButtons[7].at = QPoint(10, 132);
    for (const int hovered : {0, 11, 14})
        listButtons[hovered].face = ButtonStrip::Face::Hover;
    listButtons[9].face = ButtonStrip::Face::Disabled;
    const QImage listView = Window(dir, "background.bmp", listButtons, true, {});
    // Scaled to 545×410 without keeping the aspect ratio.
    p.drawImage(QRect(896, 540, 545, 410), listView.scaled(545, 410, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    p.drawImage(840, 20, Window(dir, "msgform.bmp", {{"mini.bmp", {562, 9}}, {"close.bmp", {580, 9}}}, true, {}));
    p.drawImage(20, 640, Window(dir, "setbackground.bmp", {{"ok.bmp", {80, 106}}, {"cancle.bmp", {161, 106}}}, false,
                                [](QPainter &q) { check(q, QPoint(72, 48), QStringLiteral("开机时自动启动")); }));
    p.drawImage(334, 640, Window(dir, "download.bmp", {{"cancle.bmp", {104, 110}}}, false, [&](QPainter &q) {
        drawText(q, QRectF(32, 40, 200, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("正在下载 斗地主 …"),
             artFont(12), Color::Text);
        const QImage bar(dir + QStringLiteral("/img/jindu.bmp"));
        // Only the leftmost 115 px of the progress bar are drawn, showing a partly filled bar.
        q.drawImage(QPoint(35, 77), bar, QRect(0, 0, 115, bar.height()));
    }));
    p.drawImage(648, 640, Window(dir, "tt.bmp", {{"ttclose.bmp", {219, 4}}, {"view.bmp", {6, 135}}}, false,
                                 [](QPainter &q) {
                                     // The notice text is drawn directly in a blue pen with word
                                     // wrap, not through drawText.
                                     QFont f = artFont(12);
                                     q.setFont(f);
                                     q.setPen(QColor(0, 0, 0xff));
                                     q.drawText(QRectF(15, 39, 209, 76), Qt::TextWordWrap,
                                                QStringLiteral("塔凛秀，秀出自我的风采。火热公测中"));
                                 }));

    // Every strip with its five frames.
    const QStringList strips = {"homepage", "pay", "vip", "bbs", "star", "set", "change", "login", "reg",
                                "clear", "ok", "cancle", "view", "close", "mini", "ttclose", "tavrinco",
                                "pcgame", "netgame"};
    // Strips flow left to right with a 12 px gap and wrap when the next one would pass x=820. For
    // example, a 150 px strip at x=700 would end at 850, so it starts a new row 10 px below the
    // tallest strip of the current row.
    int x = 20, y = 820, rowHeight = 0;
    for (const QString &name : strips) {
        const QImage strip(dir + QStringLiteral("/img/") + name + QStringLiteral(".bmp"));
        if (x + strip.width() > 820) {
            x = 20;
            y += rowHeight + 10;
            rowHeight = 0;
        }
        p.drawImage(x, y, strip);
        x += strip.width() + 12;
        rowHeight = qMax(rowHeight, strip.height());
    }
    // The icon row starts 14 px below the last strip row.
    y += rowHeight + 14;
    x = 20;
    const QDir icons(dir + QStringLiteral("/img/gameicon"));
    // Icons are taken in file-name order. Each is drawn at double size and again at normal size 70
    // px lower, in 72 px columns.
    for (const QString &file : icons.entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name)) {
        const QImage icon(icons.filePath(file));
        p.drawImage(x, y, icon.scaled(icon.size() * 2));
        p.drawImage(x, y + 70, icon);
        x += 72;
    }
    // The four corner masks, mask_conner1 to mask_conner4, are enlarged 4× and continue the icon
    // row.
    for (int i = 1; i <= 4; ++i) {
        const QImage corner(dir + QStringLiteral("/img/mask_conner%1.bmp").arg(i));
        p.drawImage(QRect(x, y, corner.width() * 4, corner.height() * 4), corner);
        x += corner.width() * 4 + 8;
    }
    // The program icon is forced to 64×64.
    p.drawImage(x + 10, y, QImage(dir + QStringLiteral("/img/tavrinhub.png")).scaled(64, 64));
    return canvas;
}
