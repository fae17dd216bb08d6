#include "portal/portalframes.h"

#include "platform/gbk.h"
#include "portal/portaldata.h"

#include <cstring>

namespace {

ServerFrame blank(FrameType type)
{
    ServerFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = type;
    return frame;
}

uint8_t *at(ServerFrame &frame, int offset)
{
    return frame.body + (offset - 3);
}

// GBK bytes of text that fit a field of width (NUL included), or nothing.
std::optional<QByteArray> fieldText(const QString &what, const QString &text, int width,
                                    QString *error)
{
    const auto bytes = Gbk::encode(text);
    if (!bytes) {
        if (error)
            *error = what + QStringLiteral(" has characters that GBK cannot hold");
        return std::nullopt;
    }
    if (bytes->contains('\0')) {
        if (error)
            *error = what + QStringLiteral(" must not contain a NUL character");
        return std::nullopt;
    }
    if (bytes->size() > width - 1) {
        if (error)
            *error = what + QStringLiteral(" is %1 GBK bytes; at most %2 fit")
                                .arg(bytes->size()).arg(width - 1);
        return std::nullopt;
    }
    return bytes;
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
    out.reserve(ServerFrameSize * (2 + data.games.size() + data.rooms.size()));
    out += bytes(blank(FrameType::CatalogReset));
    for (const GameEntry &game : data.games) {
        ServerFrame frame = blank(FrameType::GameEntry);
        std::memcpy(at(frame, FrameLayout::Record), &game, sizeof game);
        out += bytes(frame);
    }
    for (const RoomEntry &room : data.rooms) {
        ServerFrame frame = blank(FrameType::RoomEntry);
        std::memcpy(at(frame, FrameLayout::Record), &room, sizeof room);
        out += bytes(frame);
    }
    out += bytes(blank(FrameType::CatalogDone));
    return out;
}

QByteArray loginResult(bool success, qint32 userId)
{
    ServerFrame frame = blank(FrameType::LoginResult);
    frame.body[0] = success ? 1 : 0;
    if (success)
        std::memcpy(at(frame, FrameLayout::AccountBlock), &userId, sizeof userId);
    return bytes(frame);
}

std::optional<QByteArray> notice(const QString &text, const QString &link, QString *error)
{
    const auto textBytes = fieldText(QStringLiteral("notice text"), text,
                                     FrameLayout::NoticeFieldSize, error);
    if (!textBytes)
        return std::nullopt;
    const auto linkBytes = fieldText(QStringLiteral("notice link"), link,
                                     FrameLayout::NoticeFieldSize, error);
    if (!linkBytes)
        return std::nullopt;
    ServerFrame frame = blank(FrameType::PopupNotice);
    std::memcpy(at(frame, FrameLayout::NoticeText), textBytes->constData(), textBytes->size());
    std::memcpy(at(frame, FrameLayout::NoticeLink), linkBytes->constData(), linkBytes->size());
    return bytes(frame);
}

QByteArray messageWindow()
{
    return bytes(blank(FrameType::ShowMessageWindow));
}

std::optional<QByteArray> openAddress(const QString &address, QString *error)
{
    const auto addressBytes = fieldText(QStringLiteral("address"), address,
                                        FrameLayout::AddressSize, error);
    if (!addressBytes)
        return std::nullopt;
    ServerFrame frame = blank(FrameType::OpenAddress);
    std::memcpy(at(frame, FrameLayout::Address), addressBytes->constData(), addressBytes->size());
    return bytes(frame);
}

std::optional<QByteArray> clientUpdate(const QByteArray &digestHex, QString *error)
{
    if (digestHex.size() != 32 || QByteArray::fromHex(digestHex).toHex() != digestHex.toLower()) {
        if (error)
            *error = QStringLiteral("the update digest must be 32 hexadecimal digits");
        return std::nullopt;
    }
    ServerFrame frame = blank(FrameType::ClientUpdate);
    frame.body[0] = 2;
    std::memcpy(at(frame, FrameLayout::UpdateDigest), digestHex.constData(), 32);
    return bytes(frame);
}

std::optional<QByteArray> fromHex(const QByteArray &hex, QString *error)
{
    const QByteArray trimmed = hex.trimmed();
    const QByteArray raw = QByteArray::fromHex(trimmed);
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
    frame.append(ServerFrameSize - raw.size(), '\0');
    return frame;
}

} // namespace PortalFrames
