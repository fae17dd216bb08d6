#pragma once

#include "platform/portalconfig.h"
#include "platform/programfolder.h"
#include "protocol/frames.h"
#include "protocol/records.h"
#include "session/connection.h"
#include "session/dispatch.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

class AccountStore;
class AdapterAddressSource;
class Dialogs;

// Who started a login: the program itself (start-up, retry) shows no boxes;
// the player sees every warning and failure.
enum class LoginTrigger { Program, User };

// The waits between attempts to restore a lost session: about 2 s, doubling
// up to 60 s, each drawn within a quarter either side so that the clients
// of a restarted portal do not all come back at the same moment.
class ReconnectDelay
{
public:
    static constexpr int FirstMs = 2000;
    static constexpr int LongestMs = 60000;

    explicit ReconnectDelay(quint32 seed);
    int next();
    void reset() { m_attempt = 0; }

private:
    int m_attempt = 0;
    QRandomGenerator m_random;
};

// The main window as the session sees it: the login box (user name box,
// password box, the two check boxes) and the account panel over it.
class SessionWindow
{
public:
    virtual ~SessionWindow() = default;

    virtual QString userNameText() const = 0;
    virtual void setUserNameText(const QString &text) = 0;
    virtual void clearUserNames() = 0;
    virtual void addUserName(const QString &name) = 0;
    // Removes the item with this text, when the list holds it.
    virtual void removeUserName(const QString &name) = 0;

    virtual QString passwordText() const = 0;
    virtual void setPasswordText(const QString &text) = 0;
    virtual void selectAllPassword() = 0;

    // "记住用户" and "记住密码".
    virtual bool rememberUser() const = 0;
    virtual bool rememberPassword() const = 0;

    virtual void setAccountPanelVisible(bool visible) = 0;
    virtual void loadAccountPanel(const QUrl &address) = 0;
    virtual void setLoginButtonEnabled(bool enabled) = 0;
    // Defers the login-failed box until the current event has finished (the
    // window shows PortalSession::messageText() with caption "塔凛E站").
    virtual void postLoginFailed() = 0;
};

// The client's session with the portal server and the login area's
// behaviour: starting a login (by the user or silently by the program),
// the one LoginRequest per connection, the login result, connection errors
// and the retry until the server has been reached once. It follows the
// connection's signals itself and tells what the other frames bring by its
// signals.
class PortalSession : public QObject, private FrameActions
{
    Q_OBJECT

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

    // The last login was started by the program: no box is shown for it.
    bool automaticLogin = false;
    bool connected = false;        // the connection has been made once; never cleared
    bool loggedIn = false;         // a login succeeded in this run; never cleared
    // The account of the last successful login is the player's: games start
    // with it and a lost connection is restored. Cleared by changing user
    // and by a refused login.
    bool accountActive = false;
    bool credentialsReady = false; // userName and passwordDigest passed the checks
    bool passwordTyped = false;    // the password box holds what the user typed

    char userName[20] {};          // GBK, NUL-terminated; the name of the last login action
    // The last user of "user.dat": read at start, then the name of each
    // login the portal accepts, so that a name it refused is not the one
    // the next start logs in with.
    char lastUser[20] {};
    char password[20] {};          // GBK, NUL-terminated; game launch passes it on
    char passwordDigest[33] {};    // MD5 of the password, 32 upper-case digits
    uint8_t accountBlock[64] {};   // from the last successful login result; user id first
    char messageBuffer[128] {};    // GBK text of the login-failed box

    // The login action.
    void login(LoginTrigger trigger);

    // Connection events.
    void onConnected();
    void onFrame(const ServerFrame &frame);
    void onConnectionFailed();
    // The server ended the connection in order. A login still waiting for
    // its answer will not get one: the login area is uncovered again.
    void onClosedByServer();

    // A type 8 frame.
    void onLoginResult(const ServerFrame &frame);

    // Every 60 seconds: a silent login until the connection has been made once.
    void retryLogin();

    // "换用户": the session ends; the next login goes out on a new connection.
    void changeUser();
    // A lost session is being restored: a new connection is due or under way.
    bool reconnecting() const { return m_reconnectTimer.isActive() || m_reconnecting; }
    // The wait chosen before the next attempt, or -1 when none is due.
    int reconnectWaitMs() const { return m_reconnectTimer.isActive() ? m_reconnectTimer.interval() : -1; }
    // Logs in again silently with the last successful login's credentials.
    void reconnect();
    // The player's session is lost and being restored: what the player is
    // shown while it is away, with the time of the next attempt (now while
    // one is under way).
    bool offline() const { return accountActive && reconnecting(); }
    QDateTime nextReconnect() const { return m_nextReconnect; }

    // Loads the account page into the account panel; visibility unchanged.
    void showAccountPage();
    QUrl accountPageAddress() const;
    // The user id of the account block, signed.
    qint32 userId() const;
    // The text of the login-failed box.
    QString messageText() const;
    // The local page shown while a login is under way.
    QUrl loadingPageAddress() const;

    // The account games are started with: the last login action's name and
    // password, and whether a login has succeeded.
    struct Account
    {
        bool loggedIn = false;
        QByteArray userName;
        QByteArray password;
    };
    Account currentAccount() const;

    // The password box and the user name box.
    void onPasswordKey(int key);
    void onPasswordClicked();
    void onUserNamePicked();
    void onUserNameEdited();

signals:
    // offline() or nextReconnect() changed.
    void connectionStateChanged();

    // What the portal's frames bring, as they arrive.
    void clientUpdateAnnounced(const QByteArray &md5);
    void noticeReceived(const QString &text, const QString &link);
    void messageWindowRequested();
    // A new catalog: reset, then its records, then complete.
    void catalogReset();
    void gameReceived(const GameEntry &record);
    void roomReceived(const RoomEntry &record);
    void catalogComplete();
    // An address the portal asks to open, already found safe.
    void addressReceived(const QUrl &address);

private:
    // FrameActions
    void startClientUpdate(const char (&updateMd5)[33]) override;
    void showPopupNotice(const QString &text, const QString &link) override;
    void showMessageWindow() override;
    void appendGame(const GameEntry &record) override;
    void appendRoom(const RoomEntry &record) override;
    void resetCatalog() override;
    void rebuildCatalogView() override;
    void loginResult(const ServerFrame &frame) override;
    void openAddress(const QUrl &address) override;

    void commonLoginSteps();
    // The password of a saved account named as the user name box says.
    void fillSavedPassword();
    // The connection of an active account ended: try again after a while.
    void connectionLost();
    // Puts checked name and password bytes into the buffers and computes the digest.
    void takeCredentials(const QByteArray &name, const QByteArray &pass);

    SessionWindow &m_window;
    Connection &m_connection;
    Dialogs &m_dialogs;
    AccountStore &m_store;
    const AdapterAddressSource &m_adapter;
    const PortalConfig m_config;
    QString m_programFolder;
    // A login has been started and neither its result nor an error came.
    bool m_awaitingAnswer = false;
    // The login under way restores a lost session.
    bool m_reconnecting = false;
    QTimer m_reconnectTimer;
    QDateTime m_nextReconnect;
    ReconnectDelay m_reconnectDelay;
    // The credentials of the last successful login, for restoring it.
    QByteArray m_activeUserName;
    QByteArray m_activePassword;

    // A login started by the player is remembered once the portal accepts
    // it, with the check boxes as they were when it was started.
    struct Remembered
    {
        char userName[20] {};
        char password[20] {};
        bool rememberUser = false;
        bool rememberPassword = false;
    };
    // The player's login being started, until its request goes out.
    std::optional<Remembered> m_started;
    // The account of the request sent on this connection, until its answer.
    std::optional<Remembered> m_sent;
};

Q_DECLARE_METATYPE(GameEntry)
Q_DECLARE_METATYPE(RoomEntry)
