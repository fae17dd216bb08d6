#pragma once

#include "protocol/frames.h"
#include "protocol/records.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <cstring>
#include <optional>
#include <variant>

// What a ServerFrame says, as values: the portal encodes them, the client
// decodes them, and neither touches offsets of its own.
namespace ServerMessage {

// Type 1. The client acts on sub-codes above 1 only.
struct ClientUpdate
{
    int8_t subCode = 2;
    QByteArray digest;  // up to 32 characters (the MD5 of the new client in hex)

    bool announcesUpdate() const { return subCode > 1; }
    bool operator==(const ClientUpdate &) const = default;
};

// Type 2: text and link, each at most 59 GBK bytes.
struct PopupNotice
{
    QString text;
    QString link;
    bool operator==(const PopupNotice &) const = default;
};

// Type 3.
struct MessageWindow
{
    bool operator==(const MessageWindow &) const = default;
};

// Types 6 and 7: the records byte for byte.
struct Game
{
    GameEntry record {};
    bool operator==(const Game &other) const { return std::memcmp(&record, &other.record, sizeof record) == 0; }
};

struct Room
{
    RoomEntry record {};
    bool operator==(const Room &other) const { return std::memcmp(&record, &other.record, sizeof record) == 0; }
};

// Type 8: sub-code 1 is a login, anything else a refusal; the account block
// is kept whole (the user id is its first four bytes).
struct LoginResult
{
    int8_t subCode = 0;
    std::array<uint8_t, FrameLayout::AccountBlockSize> accountBlock {};

    static LoginResult accepted(qint32 userId);
    static LoginResult refused() { return {}; }
    bool succeeded() const { return subCode == 1; }
    qint32 userId() const;
    bool operator==(const LoginResult &) const = default;
};

// Types 9 and 10.
struct CatalogReset
{
    bool operator==(const CatalogReset &) const = default;
};

struct CatalogDone
{
    bool operator==(const CatalogDone &) const = default;
};

// Type 11: at most 119 GBK bytes. Not checked here (the portal may send
// anything): the client opens only what addressToOpen() lets through.
struct OpenAddress
{
    QString address;
    bool operator==(const OpenAddress &) const = default;
};

using Any = std::variant<ClientUpdate, PopupNotice, MessageWindow, Game, Room, LoginResult, CatalogReset,
                         CatalogDone, OpenAddress>;

// The message of a frame; nothing for the types no message has (0, 4, 5,
// 12 and above, negative).
std::optional<Any> decode(const ServerFrame &frame);

// The address an address from the server stands for, when the client may
// open it: no scheme gets "http://"; only http and https with a host pass, so
// the server can never make the client run a local file or program. For the
// address of type 11 and the link of a notice alike.
std::optional<QUrl> addressToOpen(const QString &text);

// The frame of a message, every byte not set zero; nothing, with the reason
// in error, when a text does not fit its field or GBK cannot hold it.
std::optional<ServerFrame> encode(const Any &message, QString *error = nullptr);

} // namespace ServerMessage
