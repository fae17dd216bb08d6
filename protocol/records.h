#pragma once

#include <bit>
#include <cstdint>

// Catalog records exactly as the portal sends them and as "gamesvr.tvr"
// keeps them: raw little-endian bytes, GBK text NUL-terminated in its width.
static_assert(std::endian::native == std::endian::little,
              "records are raw little-endian dumps");

enum class GameKind : int8_t { Tree = 1, List = 2, Both = 3 };

#pragma pack(push, 1)

struct GameEntry
{
    int32_t id;                // names the registry key and the setup file
    int32_t version;           // latest version; a lower installed one is outdated
    char name[20];
    char downloadAddress[80];  // setup program
    GameKind kind;             // other values: hidden
    uint8_t reserved[3];       // kept as received
};

struct RoomEntry
{
    int32_t gameId;
    int32_t launchNumber;      // last argument of the game's command line
    char name[20];
    char launchText[20];       // third argument of the game's command line
};

#pragma pack(pop)

static_assert(sizeof(GameEntry) == 112);
static_assert(sizeof(RoomEntry) == 48);

constexpr int MaxGames = 100;
constexpr int MaxRooms = 500;
