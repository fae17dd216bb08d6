#pragma once

// Stand-ins for the login area, the connection and the network adapter, and a recorder of what frames brought,
// shared by the session's unit and integration tests.

#include "protocol/loginrequest.h"
#include "session/portalsession.h"
#include "tests/common/testkit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstring>

// The portal's answer to a login: the sub-code, the user id, and the rest of
// the account block filled with a pattern of its offsets.
inline ServerFrame loginResultFrame(int8_t subCode, qint32 userId = 0)
{
    ServerFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = FrameType::LoginResult;
    frame.body[0] = uint8_t(subCode);
    std::memcpy(frame.body + 1, &userId, sizeof userId);
    for (int i = 5; i < 65; ++i)
        frame.body[i] = uint8_t(i);
    return frame;
}

// The login area as the session's signals alone would show it, and the
// content of the login box for the logins a test starts.
class FakeSessionWindow
{
public:
    QString userNameTextField;
    QString passwordTextField;
    bool rememberUserField = true;
    bool rememberPasswordField = false;

    bool panelVisible = false;
    QList<QUrl> loaded;        // every address loaded into the account panel
    bool loginButtonEnabled = true;
    int loginButtonChanges = 0;
    int panelChanges = 0;
    int postedLoginFailed = 0; // refusals the player is to be told of
    int connectionFailedBoxes = 0;
    QList<PortalSession::State> states;

    PortalSession::Credentials credentials() const
    {
        return {userNameTextField, passwordTextField, rememberUserField, rememberPasswordField};
    }

    void attach(PortalSession &session)
    {
        QObject::connect(&session, &PortalSession::stateChanged, [this, &session](PortalSession::State state) {
            states << state;
            switch (state) {
            case PortalSession::State::LoggedOut:
                setPanelVisible(false);
                setLoginButtonEnabled(true);
                break;
            case PortalSession::State::LoggingIn:
                setLoginButtonEnabled(false);
                loaded << session.loadingPageAddress();
                setPanelVisible(true);
                break;
            case PortalSession::State::Unanswered:
                setLoginButtonEnabled(true);
                break;
            case PortalSession::State::LoggedIn:
                setPanelVisible(true);
                setLoginButtonEnabled(true);
                break;
            }
        });
        QObject::connect(&session, &PortalSession::loginSucceeded,
                         [this, &session] { loaded << session.accountPageAddress(); });
        QObject::connect(&session, &PortalSession::loginRefused, [this](bool tellPlayer) { postedLoginFailed += tellPlayer; });
        QObject::connect(&session, &PortalSession::connectionFailed,
                         [this](bool tellPlayer) { connectionFailedBoxes += tellPlayer; });
    }

    void setPanelVisible(bool visible)
    {
        panelVisible = visible;
        ++panelChanges;
    }
    void setLoginButtonEnabled(bool enabled)
    {
        loginButtonEnabled = enabled;
        ++loginButtonChanges;
    }
};

// A connection whose events the test makes happen.
class ScriptedConnection : public Connection, private FrameSource
{
public:
    int closes = 0;

    // One read event over what the reads hold now.
    void deliver() { receiveFrom(*this); }
    // A new connection comes up.
    void connectNow() { reportConnected(); }
    // The server ends the connection, in order or by a failure.
    void lose(bool inOrder)
    {
        active = false;
        if (inOrder)
            emit closedByServer();
        else
            emit failed();
    }
    void close() override
    {
        ++closes;
        active = false;
    }

    bool active = false;
    int opens = 0;
    QList<QByteArray> sent;
    QList<QByteArray> reads;   // what each Read returns, in order

    void open() override
    {
        ++opens;
        if (!active)
            active = true;
    }
    bool isActive() const override { return active; }
    qint64 send(const char *data, qint64 size) override
    {
        sent.append(QByteArray(data, size));
        return size;
    }
private:
    qint64 bytesAvailable() override { return reads.isEmpty() ? 0 : reads.first().size(); }
    qint64 read(char *data, qint64 max) override
    {
        if (reads.isEmpty())
            return 0;
        QByteArray &next = reads.first();
        const qint64 n = qMin<qint64>(max, next.size());
        std::memcpy(data, next.constData(), size_t(n));
        next.remove(0, n);
        if (next.isEmpty())
            reads.removeFirst();
        return n;
    }
};

class FixedAdapter : public AdapterAddressSource
{
public:
    std::optional<Address> address = Address{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::optional<Address> firstAdapterAddress() const override { return address; }
};

// Records what the frames made the client do.
class RecordingActions
{
public:
    QList<QByteArray> games;        // the 112 record bytes
    QList<QByteArray> rooms;        // the 48 record bytes
    QList<QByteArray> updates;      // the 33 digest bytes
    QList<QPair<QString, QString>> notices;
    QList<QUrl> addresses;
    int messageWindows = 0;
    int resets = 0;
    int rebuilds = 0;
    int loginResults = 0;
    QList<int> loginSubCodes;      // with the user id of each result
    QList<qint32> loginUserIds;

    void startClientUpdate(const char (&updateMd5)[33]) { updates.append(QByteArray(updateMd5, 33)); }
    void showPopupNotice(const QString &text, const QString &link) { notices.append({text, link}); }
    void showMessageWindow() { ++messageWindows; }
    void appendGame(const GameEntry &record) { games.append(TestKit::bytesOf(&record, 112)); }
    void appendRoom(const RoomEntry &record) { rooms.append(TestKit::bytesOf(&record, 48)); }
    void resetCatalog()
    {
        ++resets;
        games.clear();
        rooms.clear();
    }
    void rebuildCatalogView() { ++rebuilds; }
    void loginResult(int subCode, qint32 userId)
    {
        ++loginResults;
        loginSubCodes.append(subCode);
        loginUserIds.append(userId);
    }
    void openAddress(const QUrl &address) { addresses.append(address); }
};

// What the session's signals tell of the portal's frames, into actions.
inline void recordFrames(PortalSession &session, RecordingActions &actions)
{
    QObject::connect(&session, &PortalSession::clientUpdateAnnounced, [&actions](const QByteArray &md5) {
        char updateMd5[33] {};
        std::memcpy(updateMd5, md5.constData(), size_t(qMin<qsizetype>(md5.size(), 32)));
        actions.startClientUpdate(updateMd5);
    });
    QObject::connect(&session, &PortalSession::noticeReceived,
                     [&actions](const QString &text, const QString &link) { actions.showPopupNotice(text, link); });
    QObject::connect(&session, &PortalSession::messageWindowRequested, [&actions] { actions.showMessageWindow(); });
    QObject::connect(&session, &PortalSession::catalogReset, [&actions] { actions.resetCatalog(); });
    QObject::connect(&session, &PortalSession::gameReceived, [&actions](const GameEntry &record) { actions.appendGame(record); });
    QObject::connect(&session, &PortalSession::roomReceived, [&actions](const RoomEntry &record) { actions.appendRoom(record); });
    QObject::connect(&session, &PortalSession::catalogComplete, [&actions] { actions.rebuildCatalogView(); });
    QObject::connect(&session, &PortalSession::addressReceived, [&actions](const QUrl &address) { actions.openAddress(address); });
}
