/*
 * Keeps the portal's catalog in fixed arrays and saves or loads it as a cache file: a magic, two
 * little-endian int32 counts at offsets 10 and 14, then the raw game records and the raw room
 * records. Loading reads whatever a short or damaged file holds, padding with zeros, and marks a
 * file it could not fully take as kept, which saving then refuses to overwrite. Only a server
 * catalog that began with resetCatalog releases a kept cache, in catalogArrived, by rewriting it.
 */
#include "catalog/catalog.h"

#include "catalog/cataloglog.h"
#include "files/filemagic.h"
#include "files/savefile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

// Example: a header cut to 16 bytes gives the room count at offset 14 from bytes 14 and 15, with
// the upper two bytes as zero.
int32_t readInt32(const QByteArray &bytes, qsizetype offset)
{
    // Bytes the file does not hold read as zero.
    unsigned char raw[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (offset + i < bytes.size())
            raw[i] = static_cast<unsigned char>(bytes[offset + i]);
    }
    return qFromLittleEndian<int32_t>(raw);
}

// Fills count slots from data at offset; a slot the file holds only part of,
// or none of, is zero beyond the bytes present.
template <typename Record>
void readRecords(const QByteArray &data, qsizetype offset, Record *out, int count)
{
    for (int i = 0; i < count; ++i) {
        auto *slot = reinterpret_cast<char *>(&out[i]);
        std::memset(slot, 0, sizeof(Record));
        const qsizetype start = offset + qsizetype(i) * qsizetype(sizeof(Record));
        if (start >= data.size())
            continue;
        // Example: 250 bytes of data and 100-byte records fill three slots with 100, 100 and 50
        // copied bytes, the rest zero.
        const qsizetype have = std::min<qsizetype>(qsizetype(sizeof(Record)), data.size() - start);
        std::memcpy(slot, data.constData() + start, std::size_t(have));
    }
}

// Negative counts become 0 and counts past capacity become capacity, so the arrays are never
// indexed outside their size.
int clampCount(int32_t count, int capacity)
{
    return std::clamp<int32_t>(count, 0, capacity);
}

} // namespace

void Catalog::resetCatalog()
{
    gameCount = 0;
    roomCount = 0;
    m_begun = true;
}

bool Catalog::catalogArrived(const QString &path)
{
    // The flag is cleared in every case, so a second end without a new reset is not whole.
    const bool whole = std::exchange(m_begun, false);
    if (!whole || m_keptCache.isEmpty() || path != m_keptCache)
        return whole;
    // The server's whole catalog says all the damaged cache could; the
    // damaged file is kept for whoever wants to see what went wrong.
    const QByteArray name = QFile::encodeName(path);
    // link() fails on an existing name, so any older .bad is removed first; the hard link gives
    // the damaged file's bytes a second name.
    const QByteArray bad = name + ".bad";
    ::unlink(bad.constData());
    if (::link(name.constData(), bad.constData()) != 0)
        qCWarning(lcCatalog).noquote() << path << "could not be kept as" << QFile::decodeName(bad);
    // Must be cleared before the save, since saveCatalogCache refuses the kept path.
    m_keptCache.clear();
    if (saveCatalogCache(path))
        qCInfo(lcCatalog).noquote() << path << "replaced by the catalog from the server";
    else
        qCWarning(lcCatalog).noquote() << path << "could not be replaced by the catalog from the server";
    // The result says only whether the catalog was whole; a failed save is only logged.
    return whole;
}

bool Catalog::appendGame(const GameEntry &record)
{
    if (gameCount < 0 || gameCount >= MaxGames)
        return false;
    games[gameCount] = record;
    ++gameCount;
    return true;
}

bool Catalog::appendRoom(const RoomEntry &record)
{
    if (roomCount < 0 || roomCount >= MaxRooms)
        return false;
    rooms[roomCount] = record;
    ++roomCount;
    return true;
}

bool Catalog::saveCatalogCache(const QString &path) const
{
    if (path == m_keptCache)
        return false;
    // Clamped so the counts written always match the number of records written after them.
    const int games_ = clampCount(gameCount, MaxGames);
    const int rooms_ = clampCount(roomCount, MaxRooms);
    QByteArray data;
    data.reserve(CatalogHeaderSize + games_ * qsizetype(sizeof(GameEntry))
                 + rooms_ * qsizetype(sizeof(RoomEntry)));
    data.append(FileMagic, sizeof(FileMagic));
    char counts[8];
    qToLittleEndian(games_, counts);
    qToLittleEndian(rooms_, counts + 4);
    data.append(counts, sizeof(counts));
    // Records are stored as their in-memory bytes, so the file follows the record structs' layout.
    data.append(reinterpret_cast<const char *>(games), qsizetype(games_) * qsizetype(sizeof(GameEntry)));
    data.append(reinterpret_cast<const char *>(rooms), qsizetype(rooms_) * qsizetype(sizeof(RoomEntry)));
    return saveWholeFile(path, data);
}

bool Catalog::loadCatalogCache(const QString &path)
{
    m_keptCache.clear();
    QFile file(path);
    // A missing file returns false with nothing kept and the counts and arrays untouched.
    if (!file.exists())
        return false;
    auto keep = [&](const QString &why) {
        m_keptCache = path;
        qCWarning(lcCatalog).noquote() << path << why << "- it is kept as it is and not written in this run";
    };
    if (!file.open(QIODevice::ReadOnly)) {
        keep(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return false;
    }

    // A file cut short anywhere reads as if padded with zeros.
    const QByteArray header = file.read(CatalogHeaderSize);
    char magic[sizeof(FileMagic)] = {};
    std::memcpy(magic, header.constData(), std::min<std::size_t>(sizeof(magic), std::size_t(header.size())));
    // A header shorter than the magic compares as zero-padded; the reason logged picks a read
    // error first, then emptiness.
    if (std::memcmp(magic, FileMagic, sizeof(FileMagic)) != 0) {
        keep(file.error() != QFileDevice::NoError ? QStringLiteral("cannot be read (%1)").arg(file.errorString())
             : header.isEmpty()                   ? QStringLiteral("is empty")
                                                  : QStringLiteral("is not a catalog cache"));
        return false;
    }

    const int32_t fileGames = readInt32(header, 10);
    const int32_t fileRooms = readInt32(header, 14);
    gameCount = clampCount(fileGames, MaxGames);
    roomCount = clampCount(fileRooms, MaxRooms);

    const QByteArray gameBytes = file.read(qint64(gameCount) * qint64(sizeof(GameEntry)));
    readRecords(gameBytes, 0, games, gameCount);
    // Games past capacity are skipped, not taken for rooms.
    const qint64 roomsStart = CatalogHeaderSize + qint64(std::max<int32_t>(fileGames, 0)) * qint64(sizeof(GameEntry));
    // roomsStart uses the file's own game count, not the clamped one, so games past capacity are
    // skipped rather than read as rooms. A start past the end leaves roomBytes empty and every
    // room slot zero.
    QByteArray roomBytes;
    if (roomsStart <= file.size() && file.seek(roomsStart))
        roomBytes = file.read(qint64(roomCount) * qint64(sizeof(RoomEntry)));
    readRecords(roomBytes, 0, rooms, roomCount);

    // What a rewrite would not give back: the file is left as it is.
    const qint64 wholeSize = CatalogHeaderSize + qint64(fileGames) * qint64(sizeof(GameEntry))
        + qint64(fileRooms) * qint64(sizeof(RoomEntry));
    // Only the first matching check is logged. A kept file is still loaded, so true means the
    // arrays were overwritten.
    if (file.error() != QFileDevice::NoError)
        keep(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    else if (fileGames != gameCount || fileRooms != roomCount)
        keep(QStringLiteral("counts %1 games and %2 rooms, more than fit").arg(fileGames).arg(fileRooms));
    else if (file.size() != wholeSize)
        keep(QStringLiteral("holds %1 bytes where its counts make %2").arg(file.size()).arg(wholeSize));
    return true;
}
