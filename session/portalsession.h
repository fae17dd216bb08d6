#pragma once

#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/records.h"
#include "session/connection.h"
#include "session/portalconfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

class AdapterAddressSource;

// Who started a login: the player is told nothing of the program's own
// (start-up, retry) and every warning and failure of his.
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

// The client's session with the portal server: starting a login (by the
// player or silently by the program), the one LoginRequest per connection,
// the login result, connection errors, the retry until the server has been
// reached once and the restore of a lost session. It follows the
// connection's signals itself and knows no window, dialog or store: what
// the login area shows is its state(), and everything else it has to tell
// comes as signals.
class PortalSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxUserNameBytes = 18;
    static constexpr int MaxPasswordBytes = 16;

    // What the login area shows.
    enum class State {
        LoggedOut,  // the login box is the player's: account panel hidden, login button usable
        LoggingIn,  // the loading page covers the login box; the login button waits
        Unanswered, // the portal answered neither yes nor no: the button is usable, the panel stays
        LoggedIn,   // the account page covers the login box
    };
    Q_ENUM(State)

    // A login as the player typed it, and what the player wants kept of
    // it ("记住用户", "记住密码") once the portal accepts it.
    struct Credentials
    {
        QString userName;
        QString password;
        bool rememberUser = false;
        bool rememberPassword = false;
    };

    enum class LoginStart { Started, BadUserName, BadPassword };

    PortalSession(Connection &connection, const AdapterAddressSource &adapter, const PortalConfig &config,
                  QString programFolder);
    PortalSession(const PortalSession &) = delete;
    PortalSession &operator=(const PortalSession &) = delete;

    // The login action. A player's login with a name of 1 to 18 or a
    // password of 1 to 16 GBK bytes does not start and changes nothing; the
    // program's own starts anyway, without credentials.
    LoginStart login(const Credentials &credentials, LoginTrigger trigger = LoginTrigger::User);
    // Every 60 seconds: a silent login until the connection has been made once.
    void retryLogin(const Credentials &credentials);
    // "换用户": the session ends; the next login goes out on a new connection.
    void changeUser();
    // Logs in again silently with the last successful login's credentials.
    void reconnect();
    // The run is over: nothing the connection reports reaches the session any more.
    void stop();

    // Connection events.
    void onConnected();
    // Frames of types no message has are ignored.
    void onFrame(const ServerFrame &frame);
    void onConnectionFailed();
    // The server ended the connection in order. A login still waiting for
    // its answer will not get one: the login area is uncovered again.
    void onClosedByServer();

    State state() const { return m_state; }
    // The last login was started by the program: the player is told nothing of it.
    bool isAutomaticLogin() const { return m_automaticLogin; }
    // The connection has been made once; never cleared.
    bool isConnected() const { return m_connected; }
    // A login succeeded in this run; never cleared.
    bool isLoggedIn() const { return m_loggedIn; }
    // The account of the last successful login is the player's: games start
    // with it and a lost connection is restored. Cleared by changing user
    // and by a refused login.
    bool isAccountActive() const { return m_accountActive; }
    // The name and digest passed the checks and go out with the next request.
    bool hasCredentials() const { return m_credentialsReady; }
    // stop() has ended the run.
    bool isStopped() const { return m_stopped; }

    // The last login action's name and password (GBK, up to their NUL) and
    // the password's MD5, 32 upper-case digits.
    QByteArray userName() const;
    QByteArray password() const;
    QByteArray passwordDigest() const;
    // The 20 bytes of the name as held: at start the last user of "user.dat".
    QByteArray userNameField() const { return QByteArray(m_userName, sizeof m_userName); }
    void setUserNameField(const QByteArray &field);
    // The 64 bytes of the last successful login result, the user id first.
    QByteArray accountBlock() const { return QByteArray(reinterpret_cast<const char *>(m_accountBlock), sizeof m_accountBlock); }
    qint32 userId() const;
    QUrl accountPageAddress() const;
    // The local page shown while a login is under way.
    QUrl loadingPageAddress() const;

    // A lost session is being restored: a new connection is due or under way.
    bool reconnecting() const { return m_reconnectTimer.isActive() || m_reconnecting; }
    // The wait chosen before the next attempt, or -1 when none is due.
    int reconnectWaitMs() const { return m_reconnectTimer.isActive() ? m_reconnectTimer.interval() : -1; }
    // The player's session is lost and being restored: what the player is
    // shown while it is away, with the time of the next attempt (now while
    // one is under way).
    bool offline() const { return m_accountActive && reconnecting(); }
    QDateTime nextReconnect() const { return m_nextReconnect; }

    // The account games are started with: the last login action's name and
    // password, and whether a login has succeeded.
    struct Account
    {
        bool loggedIn = false;
        QByteArray userName;
        QByteArray password;
    };
    Account currentAccount() const;

signals:
    // Also when the state is entered again (a new login over a running one).
    void stateChanged(PortalSession::State state);
    // Sub-code 1, before the state shows it.
    void loginSucceeded(qint32 userId);
    // A player's login with "记住用户" was accepted: the account is to be
    // remembered as it was sent, its password only when withPassword.
    void accountAccepted(const QByteArray &userName, const QByteArray &password, bool withPassword);
    // Sub-code 0. tellPlayer: the player started it and waits for the answer.
    void loginRefused(bool tellPlayer);
    // The connection failed with no session to restore.
    void connectionFailed(bool tellPlayer);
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
    // What each message of the portal makes the session do.
    void handle(const ServerMessage::ClientUpdate &update);
    void handle(const ServerMessage::PopupNotice &notice);
    void handle(const ServerMessage::MessageWindow &);
    void handle(const ServerMessage::Game &game);
    void handle(const ServerMessage::Room &room);
    void handle(const ServerMessage::LoginResult &result);
    void handle(const ServerMessage::CatalogReset &);
    void handle(const ServerMessage::CatalogDone &);
    void handle(const ServerMessage::OpenAddress &address);

    void setState(State state);
    void commonLoginSteps();
    // The connection of an active account ended: try again after a while.
    void connectionLost();
    // Puts checked name and password bytes into the buffers and computes the digest.
    void takeCredentials(const QByteArray &name, const QByteArray &pass);

    Connection &m_connection;
    const AdapterAddressSource &m_adapter;
    const PortalConfig m_config;
    QString m_programFolder;
    State m_state = State::LoggedOut;
    bool m_automaticLogin = false;
    bool m_connected = false;
    bool m_loggedIn = false;
    bool m_accountActive = false;
    bool m_credentialsReady = false;
    bool m_stopped = false;
    char m_userName[20] {};       // GBK, NUL-terminated; the name of the last login action
    char m_password[20] {};       // GBK, NUL-terminated; game launch passes it on
    char m_passwordDigest[33] {}; // MD5 of the password, 32 upper-case digits
    uint8_t m_accountBlock[64] {};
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
    // The request sent on the open connection, until its answer. A login
    // started meanwhile sends nothing (one request a connection), so an
    // acceptance is of this account, not of what the buffers hold by then.
    struct Sent
    {
        bool withCredentials = false; // else the catalog's request alone
        bool byPlayer = false;        // a login of the player's, to remember
        Remembered account;
    };
    std::optional<Sent> m_sent;
};

Q_DECLARE_METATYPE(GameEntry)
Q_DECLARE_METATYPE(RoomEntry)
