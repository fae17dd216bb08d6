/*
 * Test doubles for the session. FakeSessionWindow keeps every window input in a public field for
 * the test to set (user name, password, check boxes) and records every window output (panel
 * visibility, loaded addresses, button state) as values or call counts. FixedAdapter returns
 * whatever its address field holds, so a test can set it to nullopt to model a machine with no
 * adapter. RecordingActions stores a copy of the arguments of each frame action, and recordFrames
 * routes PortalSession's signals into those same actions, so integration tests read the session's
 * output the same way dispatch tests do. The lambdas in recordFrames hold the actions object by
 * reference, so it must outlive every signal the session emits after the call.
 */
#pragma once

// Stand-ins for the main window, the network adapter and the frame actions,
// shared by the session's unit and integration tests.

#include "platform/adapteraddress.h"
#include "session/dispatch.h"
#include "session/portalsession.h"
#include "tests/common/testkit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstring>

class FakeSessionWindow : public SessionWindow
{
public:
    QString userNameTextField;
    QStringList userNames;
    QString passwordTextField;
    // Counts calls only; the fake keeps no selection state.
    int selectAllCount = 0;
    // Defaults: remember user checked, remember password unchecked, until a test changes them.
    bool rememberUserField = true;
    bool rememberPasswordField = false;

    bool panelVisible = false;
    QList<QUrl> loaded;        // every address loaded into the account panel
    bool loginButtonEnabled = true;
    // Counts every call, including one that sets the value the button already had.
    int loginButtonChanges = 0;
    // Each postLoginFailed call adds one, so a test can tell one failure report from several.
    int postedLoginFailed = 0;
    // Incremented on every setAccountPanelVisible call, whatever the value.
    int panelChanges = 0;

    QString userNameText() const override { return userNameTextField; }
    void setUserNameText(const QString &text) override { userNameTextField = text; }
    void clearUserNames() override { userNames.clear(); }
    void addUserName(const QString &name) override { userNames.append(name); }
    void removeUserName(const QString &name) override { userNames.removeOne(name); }

    QString passwordText() const override { return passwordTextField; }
    void setPasswordText(const QString &text) override { passwordTextField = text; }
    void selectAllPassword() override { ++selectAllCount; }

    bool rememberUser() const override { return rememberUserField; }
    bool rememberPassword() const override { return rememberPasswordField; }

    void setAccountPanelVisible(bool visible) override
    {
        panelVisible = visible;
        ++panelChanges;
    }
    void loadAccountPanel(const QUrl &address) override { loaded.append(address); }
    void setLoginButtonEnabled(bool enabled) override
    {
        loginButtonEnabled = enabled;
        ++loginButtonChanges;
    }
    void postLoginFailed() override { ++postedLoginFailed; }
};

class FixedAdapter : public AdapterAddressSource
{
public:
    // The address returned when the test leaves this field alone; setting it to std::nullopt makes
    // firstAdapterAddress report no adapter.
    std::optional<Address> address = Address{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::optional<Address> firstAdapterAddress() const override { return address; }
};

// Records what the frames made the client do.
class RecordingActions : public FrameActions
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

    void startClientUpdate(const char (&updateMd5)[33]) override { updates.append(QByteArray(updateMd5, 33)); }
    void showPopupNotice(const QString &text, const QString &link) override { notices.append({text, link}); }
    void showMessageWindow() override { ++messageWindows; }
    void appendGame(const GameEntry &record) override
    {
        // Copies the first 112 bytes of the record as raw memory, so the test compares exactly
        // what the client was handed.
        games.append(TestKit::bytesOf(&record, 112));
    }
    void appendRoom(const RoomEntry &record) override
    {
        // Same as appendGame, with the 48-byte room record.
        rooms.append(TestKit::bytesOf(&record, 48));
    }
    void resetCatalog() override
    {
        // Clearing both lists, as well as counting, means games and rooms hold only what arrived
        // since the last reset.
        ++resets;
        games.clear();
        rooms.clear();
    }
    void rebuildCatalogView() override { ++rebuilds; }
    void loginResult(const ServerFrame &frame) override
    {
        ++loginResults;
        loginSubCodes.append(frame.subCode());
        // memcpy reads the 32-bit id from the frame's bytes at FrameLayout::AccountBlock without
        // an aligned pointer; the value keeps the machine's byte order.
        qint32 id;
        std::memcpy(&id, frame.at(FrameLayout::AccountBlock), sizeof id);
        loginUserIds.append(id);
    }
    void openAddress(const QUrl &address) override { addresses.append(address); }
};

// What the session's signals tell of the portal's frames, into actions.
inline void recordFrames(PortalSession &session, RecordingActions &actions)
{
    QObject::connect(&session, &PortalSession::clientUpdateAnnounced, [&actions](const QByteArray &md5) {
        // Zeroed 33-byte buffer: copying at most 32 bytes always leaves the last byte zero. A
        // 40-byte input copies 32 bytes; a 10-byte input copies 10 and the rest stay zero.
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
