/*
 * Test fixture that builds a program folder for the catalog tests. It writes a solid-colour BMP
 * for each base image, 16×16 for the tree set and 32×32 for the list set. It appends games and
 * rooms to a Catalog from zeroed records whose text fields are filled through the GBK field
 * setter. It also writes the installed-game registry values under the key from installedGameKey.
 */
#pragma once

#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "files/gbk.h"
#include "files/registry.h"
#include "tests/common/imagekit.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QString>

#include <cstring>
#include <memory>

// A program folder with the eight base images, a registry file and a
// catalog, for the view and launch tests.
namespace CatalogFixture {

// Each base image a solid colour of its own, so an image index can be told
// by its pixels.
struct Base
{
    // Joined straight onto the folder string with no separator, so callers pass a folder that ends
    // in a slash.
    const char *path;
    QRgb colour;
};
// writeBaseImages writes these at 16×16 and the list set below at 32×32.
inline const Base TreeBase[] = {
    {"img/gameicon/gamehall.bmp", 0xff101010}, {"img/gameicon/nosetup.bmp", 0xff202020},
    {"img/gameicon/new.bmp", 0xff303030},      {"img/gameicon/room.bmp", 0xff404040},
    {"img/gameicon/web.bmp", 0xff505050},
};
inline const Base ListBase[] = {
    {"img/gameicon/game.bmp", 0xff606060},
    {"img/gameicon/gamenosetup.bmp", 0xff707070},
    {"img/gameicon/bnew.bmp", 0xff808080},
};

// Left half left, right half right: shows whether an icon fills its image.
inline bool writeTwoColourBmp(const QString &path, QSize size, QRgb left, QRgb right)
{
    // Parent folders are made first, because the BMP save fails when its folder does not exist.
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x < size.width() / 2 ? left : right);
    return image.save(path, "BMP");
}

// Stops at the first image that fails to save and returns false; images already written stay on
// disk.
inline bool writeBaseImages(const QString &folder)
{
    for (const Base &b : TreeBase)
        if (!TestKit::writeSolidBmp(folder + b.path, QSize(16, 16), b.colour))
            return false;
    for (const Base &b : ListBase)
        if (!TestKit::writeSolidBmp(folder + b.path, QSize(32, 32), b.colour))
            return false;
    return true;
}

inline void setText(char *field, std::size_t width, const QString &text)
{
    // The text is converted to GBK bytes by TestKit::gbk before it is placed in the fixed-width
    // field.
    Gbk::setField(field, width, TestKit::gbk(text));
}

inline int addGame(Catalog &c, int32_t id, int32_t version, const QString &name, GameKind kind,
                   const QString &address = QString())
{
    GameEntry g;
    // Zeroing first leaves padding, reserved bytes and text tails at zero, so records built here
    // compare byte for byte.
    std::memset(&g, 0, sizeof g);
    g.id = id;
    g.version = version;
    setText(g.name, sizeof g.name, name);
    setText(g.downloadAddress, sizeof g.downloadAddress, address);
    g.kind = kind;
    c.appendGame(g);
    // The index is taken from gameCount after the append, so it points at the last held record.
    return c.gameCount - 1;
}

inline int addRoom(Catalog &c, int32_t gameId, const QString &name, int32_t launchNumber = 0,
                   const QByteArray &launchText = QByteArray())
{
    RoomEntry r;
    std::memset(&r, 0, sizeof r);
    r.gameId = gameId;
    r.launchNumber = launchNumber;
    setText(r.name, sizeof r.name, name);
    // Launch text goes in as raw bytes with no GBK conversion, unlike the room name.
    Gbk::setField(r.launchText, sizeof r.launchText, launchText);
    c.appendRoom(r);
    return c.roomCount - 1;
}

inline void install(Registry &registry, int32_t id, const QString &version, const QString &gamePath,
                    const QString &gameIcon)
{
    const QString key = installedGameKey(id);
    registry.createKey(key);
    // A null QString skips the value altogether, so tests can leave it absent; an empty but
    // non-null string still writes an empty value.
    if (!version.isNull())
        registry.writeString(key, QStringLiteral("Version"), version);
    if (!gamePath.isNull())
        registry.writeString(key, QStringLiteral("GamePath"), gamePath);
    if (!gameIcon.isNull())
        registry.writeString(key, QStringLiteral("GameIcon"), gameIcon);
}

} // namespace CatalogFixture
