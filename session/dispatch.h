#pragma once

#include "protocol/frames.h"
#include "protocol/records.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What the frames of the server make the client do. The main window carries
// these out with the other subsystems; tests record them.
class FrameActions
{
public:
    virtual ~FrameActions() = default;
    // Type 1 with a sub-code above 1: the digest text, NUL-padded to 33 bytes.
    virtual void startClientUpdate(const char (&updateMd5)[33]) = 0;
    // Type 2: a new popup notice with its text and link.
    virtual void showPopupNotice(const QString &text, const QString &link) = 0;
    // Type 3.
    virtual void showMessageWindow() = 0;
    // Types 6 and 7: the records exactly as received.
    virtual void appendGame(const GameEntry &record) = 0;
    virtual void appendRoom(const RoomEntry &record) = 0;
    // Types 9 and 10.
    virtual void resetCatalog() = 0;
    virtual void rebuildCatalogView() = 0;
    // Type 8, the whole frame.
    virtual void loginResult(const ServerFrame &frame) = 0;
    // Type 11 (and nothing else): an address that passed AddressFromServer.
    virtual void openAddress(const QUrl &address) = 0;
};

// Acts on one frame by its type; unknown and negative types are ignored.
void dispatchFrame(const ServerFrame &frame, FrameActions &actions);

// The address a server frame may have opened: GBK text up to its NUL; no
// scheme gets "http://"; only http and https with a host are allowed, so the
// server can never make the client run a local file or program.
std::optional<QUrl> addressFromServer(const QByteArray &gbkText);

// The same rule for an address already decoded (the link of a popup notice).
std::optional<QUrl> addressFromText(const QString &text);
