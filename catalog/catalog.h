#pragma once

#include "protocol/records.h"

#include <QString>

#include <cstdint>

// The portal's catalog as the main window holds it: fixed slots of raw
// records with their counts. Views and launch refer to slots by index, so a
// new catalog is written into the same slots and the views are rebuilt.
class Catalog
{
public:
    Catalog() = default;
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    GameEntry games[MaxGames] {};
    int32_t gameCount = 0;
    RoomEntry rooms[MaxRooms] {};
    int32_t roomCount = 0;

    // Both counts to 0; record bytes stay until overwritten. The server
    // begins each catalog it sends with this.
    void resetCatalog();
    // The server ended a catalog. True when it is a whole one (it began with
    // ResetCatalog). A whole one replaces a cache the last load kept at
    // once; the damaged file stays beside it, once, as "<path>.bad".
    bool catalogArrived(const QString &path);
    // Copies the record into the next slot; false (and dropped) when the
    // array is full.
    bool appendGame(const GameEntry &record);
    bool appendRoom(const RoomEntry &record);

    // Writes the cache atomically: an old cache survives a failed save. A
    // cache the last load kept (see CacheKept) is not written over: false.
    bool saveCatalogCache(const QString &path) const;
    // True when the file was accepted and the arrays now hold its catalog;
    // the caller then rebuilds the views. A missing or foreign file leaves
    // the catalog as it was.
    bool loadCatalogCache(const QString &path);
    // The file of the last load exists but could not be read, or not all of
    // it (foreign, cut short, counts out of range): it stays as it is until
    // a whole catalog has arrived from the server, and the log said so once.
    bool cacheKept() const { return !m_keptCache.isEmpty(); }

private:
    QString m_keptCache;
    bool m_begun = false; // a catalog from the server has begun and not yet ended
};

// The magic and the two counts.
inline constexpr int CatalogHeaderSize = 18;
