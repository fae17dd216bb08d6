#pragma once

#include "catalog/launch.h"
#include "tests/common/imagekit.h"
#include "tests/common/testkit.h"
#include "tests/ui/skinfixture.h"
#include "ui/skinnedwindow.h"
#include "ui/webengine.h"
#include "wine/gameprocess.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest>

// A program folder with stand-in artwork: every button a small five-frame
// strip, backgrounds and icons in plain colours, corner masks that cut
// nothing, and the four local pages.
namespace AppFixture {

// False if any of it could not be written.
inline bool makeProgramFolder(const QString &folder)
{
    bool written = QDir().mkpath(folder + "img/gameicon") && QDir().mkpath(folder + "pages");
    for (const char *strip : {"homepage", "pay", "vip", "bbs", "star", "set", "tavrinco", "pcgame", "netgame",
                              "login", "change", "close", "mini", "reg", "clear", "ok", "cancle", "ttclose", "view"})
        written &= QFile::exists(SkinFixture::writeStrip(folder + "img", QString::fromLatin1(strip) + ".bmp"));
    const auto image = [&](const QString &relative, QSize size, QRgb colour) {
        written &= TestKit::writeSolidBmp(folder + relative, size, colour);
    };
    image("img/background.bmp", {800, 601}, 0xff3060a0);
    image("img/setbackground.bmp", {304, 154}, 0xff3060a0);
    image("img/download.bmp", {304, 154}, 0xff3060a0);
    image("img/jindu.bmp", {233, 17}, 0xff20c040);
    image("img/msgform.bmp", {600, 500}, 0xff3060a0);
    image("img/tt.bmp", {240, 160}, 0xfff0f4fa);
    for (int corner = 1; corner <= 4; ++corner)
        image(QStringLiteral("img/mask_conner%1.bmp").arg(corner), {2, 2}, 0xffffffff);
    for (const char *icon : {"gamehall", "nosetup", "new", "room", "web"})
        image(QStringLiteral("img/gameicon/%1.bmp").arg(icon), {16, 16}, 0xff808080);
    for (const char *icon : {"game", "gamenosetup", "bnew"})
        image(QStringLiteral("img/gameicon/%1.bmp").arg(icon), {32, 32}, 0xff808080);
    for (const char *page : {"blank", "top", "loading", "error"})
        written &= TestKit::writeFile(folder + "pages/" + page + ".html",
                                      "<html><body>" + QByteArray(page) + "</body></html>");
    return written;
}

// What Qt WebEngine needs before the application object exists: contexts
// it may share, and no sandbox (the tests may run as root).
inline void prepareWebEngineForTests()
{
    prepareWebEngine();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// A left click just inside the top left corner of a skin button, where the
// player's click lands in its window.
inline void clickButton(QAbstractButton *button)
{
    QVERIFY(button);
    QWidget &window = *button->window();
    SkinFixture::Pointer(window).click(button->mapTo(&window, QPoint(3, 3)));
}

class RecordingStarter : public GameProcessStarter
{
public:
    QStringList programs;
    bool startGame(const QString &program, const QStringList &, const QString &) override
    {
        programs << program;
        return true;
    }
};

class RecordingInstall : public InstallFlow
{
public:
    QList<int32_t> installs;
    void installGame(int32_t id, const QString &) override { installs << id; }
    bool updateGame(int32_t id, const QString &, std::function<void()>) override
    {
        installs << id;
        return false;
    }
};

} // namespace AppFixture
