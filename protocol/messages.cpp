/*
 * Turns ServerFrames into ServerMessage values and back, and checks server addresses before they
 * are opened. decode switches on the frame type and reads each field at its FrameLayout offset,
 * copying catalog records and the account block byte for byte. encode starts each frame from a
 * zeroed blank of the right type and writes the same fields. It writes text through putBytes and
 * putText, which refuse text that GBK cannot hold, that holds a NUL, or that leaves no room for
 * the terminating NUL. addressToOpen stands apart: it turns text into an http or https URL, or
 * gives nothing.
 */
#include "protocol/messages.h"

#include "files/gbk.h"

#include <QRegularExpression>

namespace ServerMessage {

namespace {

const char *field(const ServerFrame &frame, int offset)
{
    return reinterpret_cast<const char *>(frame.at(offset));
}

uint8_t *field(ServerFrame &frame, int offset)
{
    // The body begins at frame offset 3, so offset 3 is body[0]; this is the writable counterpart
    // of the const field().
    return frame.body + (offset - 3);
}

template <class Record>
Record recordOf(const ServerFrame &frame)
{
    // The record starts Record - 3 bytes into the body, so the whole record must end inside it.
    static_assert(sizeof(Record) <= sizeof frame.body - (FrameLayout::Record - 3));
    Record record;
    std::memcpy(&record, frame.at(FrameLayout::Record), sizeof record);
    return record;
}

// Returns false so callers can write "return fail(...)"; error may be null when the caller wants
// no reason.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Writes bytes into a field of width (its NUL included) when they fit.
bool putBytes(ServerFrame &frame, int offset, int width, const QString &what, const QByteArray &bytes, QString *error)
{
    // A NUL inside the text would end the field early and cut the text when it is decoded.
    if (bytes.contains('\0'))
        return fail(error, what + QStringLiteral(" must not contain a NUL character"));
    // width - 1 keeps the last byte as the terminator, which blank() has already zeroed, so only
    // the text bytes are copied.
    if (bytes.size() > width - 1)
        return fail(error, what + QStringLiteral(" is %1 GBK bytes; at most %2 fit").arg(bytes.size()).arg(width - 1));
    std::memcpy(field(frame, offset), bytes.constData(), std::size_t(bytes.size()));
    return true;
}

bool putText(ServerFrame &frame, int offset, int width, const QString &what, const QString &text, QString *error)
{
    const auto bytes = Gbk::encode(text);
    if (!bytes)
        return fail(error, what + QStringLiteral(" has characters that GBK cannot hold"));
    return putBytes(frame, offset, width, what, *bytes, error);
}

ServerFrame blank(FrameType type)
{
    ServerFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = type;
    return frame;
}

} // namespace

LoginResult LoginResult::accepted(qint32 userId)
{
    LoginResult result;
    result.subCode = 1;
    // The id takes the first four bytes of the block in native byte order, the place userId()
    // reads. The rest of the block stays zero.
    std::memcpy(result.accountBlock.data(), &userId, sizeof userId);
    return result;
}

qint32 LoginResult::userId() const
{
    qint32 id;
    std::memcpy(&id, accountBlock.data(), sizeof id);
    return id;
}

std::optional<Any> decode(const ServerFrame &frame)
{
    using namespace FrameLayout;
    switch (frame.type) {
    case FrameType::ClientUpdate:
        // The digest field is always read as a terminated text.
        return ClientUpdate {frame.subCode(), Gbk::fieldBytes(field(frame, UpdateDigest), UpdateDigestSize - 1)};
    case FrameType::PopupNotice:
        return PopupNotice {Gbk::fieldText(field(frame, NoticeText), NoticeFieldSize),
                            Gbk::fieldText(field(frame, NoticeLink), NoticeFieldSize)};
    case FrameType::ShowMessageWindow:
        return MessageWindow {};
    case FrameType::GameEntry:
        return Game {recordOf<GameEntry>(frame)};
    case FrameType::RoomEntry:
        return Room {recordOf<RoomEntry>(frame)};
    case FrameType::LoginResult: {
        LoginResult result;
        result.subCode = frame.subCode();
        // The block is kept whole, not only the user id, so encode writes back exactly the bytes
        // received.
        std::memcpy(result.accountBlock.data(), frame.at(AccountBlock), result.accountBlock.size());
        return result;
    }
    case FrameType::CatalogReset:
        return CatalogReset {};
    case FrameType::CatalogDone:
        return CatalogDone {};
    case FrameType::OpenAddress:
        return OpenAddress {Gbk::fieldText(field(frame, Address), AddressSize)};
    }
    // Types with no message fall through the switch to nothing.
    return std::nullopt;
}

std::optional<QUrl> addressToOpen(const QString &text)
{
    QString address = text.trimmed();
    if (address.isEmpty())
        return std::nullopt;

    // "name:" starts a scheme unless a port number follows ("host:8080/x").
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"));
    if (address.startsWith(QLatin1String("//")))
        address.prepend(QLatin1String("http:"));
    else if (!schemePrefix.match(address).hasMatch())
        address.prepend(QLatin1String("http://"));

    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    // Only the two web schemes pass; "file:" or any other scheme gives nothing.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

std::optional<ServerFrame> encode(const Any &message, QString *error)
{
    using namespace FrameLayout;
    // Every branch of the visit assigns frame from blank() before writing into it.
    ServerFrame frame;
    const bool fits = std::visit(
        [&](const auto &m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ClientUpdate>) {
                frame = blank(FrameType::ClientUpdate);
                frame.body[0] = uint8_t(m.subCode);
                // The digest is already bytes, so it is checked for width and NUL but not
                // re-encoded.
                return putBytes(frame, UpdateDigest, UpdateDigestSize, QStringLiteral("the update digest"), m.digest,
                                error);
            } else if constexpr (std::is_same_v<M, PopupNotice>) {
                frame = blank(FrameType::PopupNotice);
                // && stops at the first field that does not fit, so when both fail, error names
                // the text, not the link.
                return putText(frame, NoticeText, NoticeFieldSize, QStringLiteral("notice text"), m.text, error)
                    && putText(frame, NoticeLink, NoticeFieldSize, QStringLiteral("notice link"), m.link, error);
            } else if constexpr (std::is_same_v<M, MessageWindow>) {
                frame = blank(FrameType::ShowMessageWindow);
                return true;
            } else if constexpr (std::is_same_v<M, Game>) {
                frame = blank(FrameType::GameEntry);
                std::memcpy(field(frame, Record), &m.record, sizeof m.record);
                return true;
            } else if constexpr (std::is_same_v<M, Room>) {
                frame = blank(FrameType::RoomEntry);
                std::memcpy(field(frame, Record), &m.record, sizeof m.record);
                return true;
            } else if constexpr (std::is_same_v<M, LoginResult>) {
                frame = blank(FrameType::LoginResult);
                frame.body[0] = uint8_t(m.subCode);
                std::memcpy(field(frame, AccountBlock), m.accountBlock.data(), m.accountBlock.size());
                return true;
            } else if constexpr (std::is_same_v<M, CatalogReset>) {
                frame = blank(FrameType::CatalogReset);
                return true;
            } else if constexpr (std::is_same_v<M, CatalogDone>) {
                frame = blank(FrameType::CatalogDone);
                return true;
            } else {
                // A new alternative of Any with no branch above fails this static_assert at
                // compile time instead of producing a wrong frame.
                static_assert(std::is_same_v<M, OpenAddress>);
                frame = blank(FrameType::OpenAddress);
                return putText(frame, Address, AddressSize, QStringLiteral("address"), m.address, error);
            }
        },
        message);
    // On failure the partly written frame is dropped.
    if (!fits)
        return std::nullopt;
    return frame;
}

} // namespace ServerMessage
