/*
 * Turns server messages into the raw bytes sent to the client; each message is one frame of
 * ServerFrameSize bytes, copied as it lies in memory. Messages carrying no caller text go through
 * frameBytes, which yields an empty array if encoding fails. Those with caller text go through
 * checkedBytes and pass the encoder's error on. fromHex builds a frame from hex digits and pads it
 * with zero bytes to full size.
 */
#include "portal/portalframes.h"

#include "portal/portaldata.h"
#include "protocol/messages.h"

namespace {

// For messages without text, which always fit.
QByteArray frameBytes(const ServerMessage::Any &message)
{
    const auto frame = ServerMessage::encode(message);
    return frame ? PortalFrames::bytes(*frame) : QByteArray();
}

std::optional<QByteArray> checkedBytes(const ServerMessage::Any &message, QString *error)
{
    const auto frame = ServerMessage::encode(message, error);
    if (!frame)
        return std::nullopt;
    return PortalFrames::bytes(*frame);
}

} // namespace

namespace PortalFrames {

QByteArray bytes(const ServerFrame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(&frame), ServerFrameSize);
}

QByteArray catalog(const PortalData &data)
{
    QByteArray out;
    // The reset and done frames plus one per game and room: 3 games and 4 rooms make 9 frames.
    out.reserve(ServerFrameSize * (2 + data.games.size() + data.rooms.size()));
    out += frameBytes(ServerMessage::CatalogReset {});
    for (const GameEntry &game : data.games)
        out += frameBytes(ServerMessage::Game {game});
    for (const RoomEntry &room : data.rooms)
        out += frameBytes(ServerMessage::Room {room});
    out += frameBytes(ServerMessage::CatalogDone {});
    return out;
}

QByteArray loginResult(bool success, qint32 userId)
{
    return frameBytes(success ? ServerMessage::LoginResult::accepted(userId) : ServerMessage::LoginResult::refused());
}

std::optional<QByteArray> notice(const QString &text, const QString &link, QString *error)
{
    return checkedBytes(ServerMessage::PopupNotice {text, link}, error);
}

QByteArray messageWindow()
{
    return frameBytes(ServerMessage::MessageWindow {});
}

std::optional<QByteArray> openAddress(const QString &address, QString *error)
{
    return checkedBytes(ServerMessage::OpenAddress {address}, error);
}

std::optional<QByteArray> clientUpdate(const QByteArray &digestHex, QString *error)
{
    // The round trip through fromHex and toHex matches the lower-cased input only when all 32
    // characters are hex digits; upper case is accepted.
    if (digestHex.size() != 32 || QByteArray::fromHex(digestHex).toHex() != digestHex.toLower()) {
        if (error)
            *error = QStringLiteral("the update digest must be 32 hexadecimal digits");
        return std::nullopt;
    }
    return checkedBytes(ServerMessage::ClientUpdate {2, digestHex}, error);
}

std::optional<QByteArray> fromHex(const QByteArray &hex, QString *error)
{
    const QByteArray trimmed = hex.trimmed();
    const QByteArray raw = QByteArray::fromHex(trimmed);
    // Empty text, an odd count of digits or any non-hex character makes the round trip differ or
    // fails outright, as with "abc".
    if (trimmed.isEmpty() || trimmed.size() % 2 != 0 || raw.toHex() != trimmed.toLower()) {
        if (error)
            *error = QStringLiteral("the frame must be given as hexadecimal digits, two per byte");
        return std::nullopt;
    }
    if (raw.size() > ServerFrameSize) {
        if (error)
            *error = QStringLiteral("the frame is %1 bytes; a frame has %2").arg(raw.size()).arg(ServerFrameSize);
        return std::nullopt;
    }
    QByteArray frame = raw;
    // Shorter input is padded with zero bytes: 10 given bytes are followed by ServerFrameSize
    // minus 10 zeros.
    frame.append(ServerFrameSize - raw.size(), '\0');
    return frame;
}

} // namespace PortalFrames
