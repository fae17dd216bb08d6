#pragma once

#include <bit>
#include <cstdint>

// The two frames of the portal session. No length fields: the client sends
// one 128-byte LoginRequest per connection, the server answers with any
// number of 129-byte ServerFrames back to back.
static_assert(std::endian::native == std::endian::little,
              "frames are raw little-endian bytes");

enum class FrameType : int8_t {
    ClientUpdate = 1,
    PopupNotice = 2,
    ShowMessageWindow = 3,
    GameEntry = 6,
    RoomEntry = 7,
    LoginResult = 8,
    CatalogReset = 9,
    CatalogDone = 10,
    OpenAddress = 11,
};

#pragma pack(push, 1)

struct LoginRequest
{
    uint8_t zero0;
    uint8_t zero1;
    uint8_t one2;              // always 1
    uint8_t loggedIn;          // a login already succeeded in this run
    uint8_t zero4[32];
    uint8_t one36;             // always 1
    uint8_t zero37[3];
    char adapterAddress[13];   // 12 hex digits and NUL, or all zero
    uint8_t zero53[5];
    uint8_t hasCredentials;
    uint8_t zero59;
    char userName[20];
    char passwordDigest[33];   // MD5 of the password, 32 upper-case digits
    uint8_t zero113[15];
};

struct ServerFrame
{
    FrameType type;
    uint8_t unused[2];
    uint8_t body[126];         // frame offset 3 onwards

    // Byte at a frame offset (3..128).
    const uint8_t *at(int offset) const { return body + (offset - 3); }
    // Sub-code of types 1 and 8, a signed byte at offset 3.
    int8_t subCode() const { return int8_t(body[0]); }
};

#pragma pack(pop)

static_assert(sizeof(LoginRequest) == 128);
static_assert(sizeof(ServerFrame) == 129);

// Field offsets within a ServerFrame.
namespace FrameLayout {
constexpr int UpdateDigest = 4, UpdateDigestSize = 33;
constexpr int NoticeText = 4, NoticeLink = 64, NoticeFieldSize = 60;
constexpr int Record = 3;
constexpr int AccountBlock = 4, AccountBlockSize = 64;
constexpr int Address = 3, AddressSize = 120;
} // namespace FrameLayout

constexpr int ServerFrameSize = int(sizeof(ServerFrame));
constexpr int LoginRequestSize = int(sizeof(LoginRequest));
