// "gamesvr.tvr" as the client reads it at start: any file loads within the
// arrays, and the catalog saved from it loads back the same.

#include "catalog/catalog.h"
#include "fuzz/fuzzkit.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzKit::scratchFile("gamesvr.tvr");
    const QString again = FuzzKit::scratchFile("gamesvr-again.tvr");
    FuzzKit::writeFile(path, FuzzKit::bytes(data, size));

    auto catalog = std::make_unique<Catalog>();
    if (!catalog->loadCatalogCache(path))
        return 0;
    FUZZ_CHECK(catalog->gameCount >= 0 && catalog->gameCount <= MaxGames);
    FUZZ_CHECK(catalog->roomCount >= 0 && catalog->roomCount <= MaxRooms);
    FUZZ_CHECK(catalog->saveCatalogCache(again));

    auto reloaded = std::make_unique<Catalog>();
    FUZZ_CHECK(reloaded->loadCatalogCache(again));
    FUZZ_CHECK(reloaded->gameCount == catalog->gameCount && reloaded->roomCount == catalog->roomCount);
    FUZZ_CHECK(std::memcmp(reloaded->games, catalog->games, sizeof(GameEntry) * size_t(catalog->gameCount)) == 0);
    FUZZ_CHECK(std::memcmp(reloaded->rooms, catalog->rooms, sizeof(RoomEntry) * size_t(catalog->roomCount)) == 0);
    return 0;
}
