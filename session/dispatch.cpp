/*
 * Carries out one server frame on a FrameActions object and holds the rule for addresses sent by
 * the server. dispatchFrame reads fields at their FrameLayout offsets and calls the single action
 * that matches the type. An update is passed on only for sub-codes above 1, and an address only
 * when addressFromServer accepts it. addressFromServer cuts GBK bytes at their first NUL and
 * decodes them. addressFromText then adds a missing scheme and keeps only http and https URLs that
 * have a host.
 */
#include "session/dispatch.h"

#include "files/gbk.h"

#include <QRegularExpression>

#include <cstring>

namespace {

QString fieldText(const ServerFrame &frame, int offset, int width)
{
    return Gbk::fieldText(reinterpret_cast<const char *>(frame.at(offset)), std::size_t(width));
}

// The record that starts at the frame's offset 3, byte for byte.
template <class Record>
Record recordOf(const ServerFrame &frame)
{
    // The record is copied from frame offset 3 onward, so its size is checked against the body.
    static_assert(sizeof(Record) <= sizeof frame.body);
    Record record;
    std::memcpy(&record, frame.at(FrameLayout::Record), sizeof record);
    return record;
}

} // namespace

void dispatchFrame(const ServerFrame &frame, FrameActions &actions)
{
    using namespace FrameLayout;
    switch (frame.type) {
    case FrameType::ClientUpdate:
        // Sub-codes 0 and 1 announce nothing and are dropped here.
        if (frame.subCode() > 1) {
            // Always a terminated text: at most 32 digits, the rest zero.
            char updateMd5[UpdateDigestSize] = {};
            Gbk::setField(updateMd5, sizeof updateMd5,
                          Gbk::fieldBytes(reinterpret_cast<const char *>(frame.at(UpdateDigest)), UpdateDigestSize - 1));
            actions.startClientUpdate(updateMd5);
        }
        break;
    case FrameType::PopupNotice:
        actions.showPopupNotice(fieldText(frame, NoticeText, NoticeFieldSize),
                                fieldText(frame, NoticeLink, NoticeFieldSize));
        break;
    case FrameType::ShowMessageWindow:
        actions.showMessageWindow();
        break;
    case FrameType::GameEntry:
        actions.appendGame(recordOf<GameEntry>(frame));
        break;
    case FrameType::RoomEntry:
        actions.appendRoom(recordOf<RoomEntry>(frame));
        break;
    case FrameType::LoginResult:
        actions.loginResult(frame);
        break;
    case FrameType::CatalogReset:
        actions.resetCatalog();
        break;
    case FrameType::CatalogDone:
        actions.rebuildCatalogView();
        break;
    case FrameType::OpenAddress:
        // Bytes are taken up to the first NUL within AddressSize; a field with no NUL gives all
        // AddressSize bytes.
        if (auto address = addressFromServer(
                Gbk::fieldBytes(reinterpret_cast<const char *>(frame.at(Address)), AddressSize)))
            actions.openAddress(*address);
        break;
    default:
        break; // 0, 4, 5, 12..127 and every negative type
    }
}

std::optional<QUrl> addressFromServer(const QByteArray &gbkText)
{
    // Cuts again at the first NUL, so a caller may pass a whole padded field and only the text
    // before the padding is decoded.
    const QByteArray bytes = Gbk::fieldBytes(gbkText.constData(), std::size_t(gbkText.size()));
    return addressFromText(Gbk::decode(bytes));
}

std::optional<QUrl> addressFromText(const QString &text)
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
    // StrictMode refuses malformed text, and a URL with no host is refused too.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    // Anything but http or https, "file:" included, gives nothing.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}
