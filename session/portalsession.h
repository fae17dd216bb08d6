#pragma once

#include "platform/portalconfig.h"
#include "platform/programfolder.h"
#include "session/framereceiver.h"
#include "session/frames.h"
#include "store/loginbox.h"

#include <QString>
#include <QUrl>

#include <cstdint>

class AccountStore;
class AdapterAddressSource;
class Dialogs;
class FrameActions;

// The main window as the session sees it.
class SessionWindow : public LoginBox
{
public:
    virtual void SetAccountPanelVisible(bool visible) = 0;  // accountPanel
    virtual void LoadAccountPanel(const QUrl &address) = 0; // accountBrowser
    virtual void SetLoginButtonEnabled(bool enabled) = 0;   // button 9
    // Defers the login-failed box until the current event has finished (the
    // window shows PortalSession::MessageText() with caption "塔凛E站").
    virtual void PostLoginFailed() = 0;
};

// The session's TCP connection.
class Connection : public FrameSource
{
public:
    virtual void Open() = 0;              // does nothing while active
    virtual bool IsActive() const = 0;
    virtual qint64 Send(const char *data, qint64 size) = 0;
};

// The client's session with the portal server and the login area's
// behaviour: starting a login (by the user or silently by the program),
// the one LoginRequest per connection, the login result, connection errors
// and the retry until the server has been reached once.
class PortalSession
{
public:
    static constexpr int MaxUserNameBytes = 18;
    static constexpr int MaxPasswordBytes = 16;
    // Virtual key of Enter in the password box; Qt's Key_Return and
    // Key_Enter are taken as Enter too.
    static constexpr int EnterKey = 13;

    PortalSession(SessionWindow &window, Connection &connection, Dialogs &dialogs, AccountStore &store,
                  const AdapterAddressSource &adapter, const PortalConfig &config,
                  QString programFolder = ProgramFolder::path());
    PortalSession(const PortalSession &) = delete;
    PortalSession &operator=(const PortalSession &) = delete;

    // Set by the caller before DoLogin: true when the program starts the
    // login (start-up, timer), and then no box is ever shown.
    bool automaticLogin = false;
    bool connected = false;        // the connection has been made once; never cleared
    bool loggedIn = false;         // a login succeeded in this run; never cleared
    bool credentialsReady = false; // userName and passwordDigest passed the checks
    bool passwordTyped = false;    // the password box holds what the user typed

    char userName[20] {};          // GBK, NUL-terminated; also the last user of "user.dat"
    char password[20] {};          // GBK, NUL-terminated; game launch passes it on
    char passwordDigest[33] {};    // MD5 of the password, 32 upper-case digits
    uint8_t accountBlock[64] {};   // from the last successful login result; user id first
    char messageBuffer[128] {};    // GBK text of the login-failed box

    FrameReceiver receiver;

    // The login action; automaticLogin says who started it.
    void DoLogin();

    // Connection events.
    void OnConnected();
    // Whole frames go to actions, except the login result, which the
    // session handles itself (actions.LoginResult is never called here).
    void OnReadyRead(FrameActions &actions);
    void OnConnectionFailed();
    // The server ended the connection in order. A login still waiting for
    // its answer will not get one: the login area is uncovered again.
    void OnClosedByServer();

    // A type 8 frame.
    void LoginResult(const ServerFrame &frame);

    // Every 60 seconds: a silent login until the connection has been made once.
    void RetryLogin();

    // Loads the account page into the account panel; visibility unchanged.
    void ShowAccountPage();
    QUrl AccountPageAddress() const;
    // The user id of the account block, signed.
    qint32 UserId() const;
    // The text of the login-failed box.
    QString MessageText() const;
    // The local page shown while a login is under way.
    QUrl LoadingPageAddress() const;

    // Password box (passwordEdit) and user name box (userNameBox).
    void OnPasswordKey(int key);
    void OnPasswordClicked();
    void OnUserNamePicked();
    void OnUserNameEdited();

private:
    void CommonLoginSteps();
    // Puts checked name and password bytes into the buffers and computes the digest.
    void TakeCredentials(const QByteArray &name, const QByteArray &pass);

    SessionWindow &m_window;
    Connection &m_connection;
    Dialogs &m_dialogs;
    AccountStore &m_store;
    const AdapterAddressSource &m_adapter;
    const PortalConfig m_config;
    QString m_programFolder;
    // A login has been started and neither its result nor an error came.
    bool m_awaitingAnswer = false;
};
