#pragma once

#include "platform/dialogs.h"
#include "platform/gameprocess.h"
#include "catalog/launch.h"
#include "tests/ui/skinfixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QTcpServer>

// A program folder with stand-in artwork: every button a small five-frame
// strip, backgrounds and icons in plain colours, corner masks that cut
// nothing, and the four local pages.
namespace AppFixture {

inline void writeImage(const QString &folder, const QString &relative, QSize size, QRgb colour)
{
    const QString path = folder + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "BMP");
}

inline void makeProgramFolder(const QString &folder)
{
    QDir().mkpath(folder + "img/gameicon");
    QDir().mkpath(folder + "pages");
    for (const char *strip : {"homepage", "pay", "vip", "bbs", "star", "set", "tavrinco", "pcgame", "netgame",
                              "login", "change", "close", "mini", "reg", "clear", "ok", "cancle"})
        SkinFixture::writeStrip(folder + "img", QString::fromLatin1(strip) + ".bmp");
    writeImage(folder, "img/background.bmp", {800, 601}, 0xff3060a0);
    writeImage(folder, "img/setbackground.bmp", {304, 154}, 0xff3060a0);
    writeImage(folder, "img/download.bmp", {304, 154}, 0xff3060a0);
    writeImage(folder, "img/msgform.bmp", {600, 500}, 0xff3060a0);
    for (int corner = 1; corner <= 4; ++corner)
        writeImage(folder, QStringLiteral("img/mask_conner%1.bmp").arg(corner), {2, 2}, 0xffffffff);
    for (const char *icon : {"gamehall", "nosetup", "new", "room", "web"})
        writeImage(folder, QStringLiteral("img/gameicon/%1.bmp").arg(icon), {16, 16}, 0xff808080);
    for (const char *icon : {"game", "gamenosetup", "bnew"})
        writeImage(folder, QStringLiteral("img/gameicon/%1.bmp").arg(icon), {32, 32}, 0xff808080);
    for (const char *page : {"blank", "top", "loading", "error"}) {
        QFile file(folder + "pages/" + page + ".html");
        file.open(QIODevice::WriteOnly);
        file.write("<html><body>" + QByteArray(page) + "</body></html>");
    }
}

// A loopback port nobody listens on.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

struct Box
{
    QString caption;
    QString text;
    BoxIcon icon;
};

class RecordingDialogs : public Dialogs
{
public:
    QList<Box> boxes;
    bool answer = false;
    void message(const QString &caption, const QString &text, BoxIcon icon) override
    {
        boxes.append({caption, text, icon});
    }
    bool askYesNo(const QString &caption, const QString &text) override
    {
        boxes.append({caption, text, BoxIcon::Question});
        return answer;
    }
};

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
    void InstallGame(int32_t id, const QString &) override { installs << id; }
    bool UpdateGame(int32_t id, const QString &) override
    {
        installs << id;
        return false;
    }
};

} // namespace AppFixture
