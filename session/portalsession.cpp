/*
 * Runs the player's login over one Connection and keeps an accepted account alive when the
 * connection drops. login and reconnect fill the name, password and digest fields and open the
 * connection. onConnected sends one request and records in m_sent what it carried, so a later
 * LoginResult is matched to what actually went out, not to what was typed since. The handle
 * overloads turn decoded frames into signals. While an account is active, failures and closes by
 * the server arm a random back-off through ReconnectDelay, and reconnect retries with the accepted
 * account. stop() cuts off every connection signal, and changeUser() ends the session.
 */
#include "session/portalsession.h"

#include "files/folderpath.h"
#include "files/gbk.h"
#include "protocol/loginrequest.h"
#include "session/sessionlog.h"
#include "store/md5.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// The GBK bytes of a typed text when they are 1 to maxBytes long. Text that
// GBK cannot represent, or that holds a NUL, could not be sent as typed and
// fails like a text of the wrong length.
std::optional<QByteArray> checkedInput(const QString &text, int maxBytes)
{
    const auto bytes = Gbk::encode(text);
    // Empty input fails as well, so each field must hold at least one byte.
    if (!bytes || bytes->isEmpty() || bytes->size() > maxBytes || bytes->contains('\0'))
        return std::nullopt;
    return bytes;
}

} // namespace

PortalSession::PortalSession(Connection &connection, const AdapterAddressSource &adapter, const PortalConfig &config,
                             QString programFolder)
    : m_connection(connection)
    , m_adapter(adapter)
    , m_config(config)
    , m_programFolder(withTrailingSlash(programFolder))
    , m_reconnectDelay(QRandomGenerator::global()->generate())
{
    connect(&connection, &Connection::connected, this, &PortalSession::onConnected);
    connect(&connection, &Connection::frameReceived, this, &PortalSession::onFrame);
    connect(&connection, &Connection::failed, this, &PortalSession::onConnectionFailed);
    connect(&connection, &Connection::closedByServer, this, &PortalSession::onClosedByServer);
    // Single-shot: each loss arms one attempt, and connectionLost arms the next one.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &PortalSession::reconnect);
}

ReconnectDelay::ReconnectDelay(quint32 seed)
    : m_random(seed)
{
}

int ReconnectDelay::next()
{
    // The first attempt waits FirstMs and each later one doubles it, capped at LongestMs. From the
    // sixth attempt on it takes LongestMs directly, which also keeps the shift small.
    const int base = m_attempt >= 5 ? LongestMs : std::min(LongestMs, FirstMs << m_attempt);
    ++m_attempt;
    const int spread = base / 4;
    // bounded(2 * spread + 1) gives 0..2 * spread, so the wait lies within a quarter of base
    // either way: a base of 4000 gives 3000 to 5000.
    return base - spread + int(m_random.bounded(2 * spread + 1));
}

void PortalSession::takeCredentials(const QByteArray &name, const QByteArray &pass)
{
    Gbk::setField(m_userName, sizeof m_userName, name);
    Gbk::setField(m_password, sizeof m_password, pass);
    uint8_t digest[Md5Size];
    // The digest is taken from the stored field up to its NUL, so it covers exactly the bytes
    // kept, and is written as upper-case hex.
    md5Digest(digest, m_password, int32_t(std::strlen(m_password)));
    hexUpper(m_passwordDigest, digest, Md5Size);
}

void PortalSession::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}

PortalSession::LoginStart PortalSession::login(const Credentials &credentials, LoginTrigger trigger)
{
    // A stopped session does nothing but still reports Started.
    if (m_stopped)
        return LoginStart::Started;
    m_automaticLogin = trigger == LoginTrigger::Program;
    // Drops a player login recorded earlier; only this call may leave one to be matched in
    // onConnected.
    m_started.reset();
    const auto name = checkedInput(credentials.userName, MaxUserNameBytes);
    const auto pass = checkedInput(credentials.password, MaxPasswordBytes);
    if (m_automaticLogin) {
        // Bad saved credentials still open the connection: the catalog comes
        // without a login, and the buffers keep what they held.
        m_credentialsReady = name && pass;
        if (m_credentialsReady)
            takeCredentials(*name, *pass);
        qCInfo(lcSession) << "logging in by itself," << (m_credentialsReady ? "with the saved account" : "without an account");
    } else {
        // The name is checked before the password, so bad input in both reports BadUserName.
        if (!name) {
            qCInfo(lcSession) << "login not started: the user name is not 1 to 18 bytes";
            return LoginStart::BadUserName;
        }
        if (!pass) {
            qCInfo(lcSession) << "login not started: the password is not 1 to 16 bytes";
            return LoginStart::BadPassword;
        }
        takeCredentials(*name, *pass);
        m_credentialsReady = true;
        qCInfo(lcSession).noquote() << "the player logs in as" << Gbk::decode(*name);
        // Recorded when the portal accepts it: a mistyped password must not
        // replace the saved one that works, nor a mistyped name join the list.
        Remembered started;
        std::memcpy(started.userName, m_userName, sizeof m_userName);
        std::memcpy(started.password, m_password, sizeof m_password);
        started.rememberUser = credentials.rememberUser;
        started.rememberPassword = credentials.rememberPassword;
        m_started = started;
    }
    commonLoginSteps();
    return LoginStart::Started;
}

void PortalSession::commonLoginSteps()
{
    setState(State::LoggingIn);
    m_awaitingAnswer = true;
    if (m_connection.isActive()) {
        if (m_sent && !m_sent->withCredentials && m_credentialsReady) {
            // The catalog's connection takes no second request: left open, the
            // portal would close it and the login would be lost unsaid.
            qCInfo(lcSession) << "the open connection carries no login: a new one carries this one";
            // close() emits no signal, so the record of the old request is cleared here before
            // open() below starts a new connection.
            m_sent.reset();
            m_connection.close();
        } else {
            // open() below starts a connection only when none is active, so the answer to the
            // request already out is the one handled.
            qCInfo(lcSession) << "the connection is up already: no new request goes out";
        }
    }
    m_connection.open();
}

QUrl PortalSession::loadingPageAddress() const
{
    return QUrl::fromLocalFile(m_programFolder + QStringLiteral("pages/loading.html"));
}

void PortalSession::setUserNameField(const QByteArray &field)
{
    std::memset(m_userName, 0, sizeof m_userName);
    // At most the field's width is copied and the last byte is forced to NUL: a 25-byte field
    // keeps its first 19 bytes.
    std::memcpy(m_userName, field.constData(), std::min<std::size_t>(sizeof m_userName, std::size_t(field.size())));
    m_userName[sizeof m_userName - 1] = '\0';
}

QByteArray PortalSession::userName() const
{
    return Gbk::fieldBytes(m_userName, sizeof m_userName);
}

QByteArray PortalSession::password() const
{
    return Gbk::fieldBytes(m_password, sizeof m_password);
}

QByteArray PortalSession::passwordDigest() const
{
    return Gbk::fieldBytes(m_passwordDigest, sizeof m_passwordDigest);
}

void PortalSession::onConnected()
{
    if (m_stopped)
        return;
    m_connected = true;
    // m_loggedIn, set by an earlier accepted login, goes into the request's loggedIn byte.
    const LoginRequest request = buildLoginRequest(m_adapter, m_loggedIn, m_credentialsReady, m_userName, m_passwordDigest);
    // The answer is to what goes out now.
    Sent sent;
    sent.withCredentials = m_credentialsReady;
    if (m_credentialsReady) {
        std::memcpy(sent.account.userName, m_userName, sizeof m_userName);
        std::memcpy(sent.account.password, m_password, sizeof m_password);
    }
    // The request counts as the player's only when the fields still hold the exact name and
    // password login() recorded. A program login or reconnect that refilled them is never
    // remembered.
    if (!m_automaticLogin && m_credentialsReady && m_started
        && std::memcmp(m_started->userName, m_userName, sizeof m_userName) == 0
        && std::memcmp(m_started->password, m_password, sizeof m_password) == 0) {
        sent.byPlayer = true;
        sent.account = *m_started;
    }
    // m_started is used up here, so it matches at most one request.
    m_started.reset();
    m_sent = sent;
    qCInfo(lcSession) << "connected; login request sent" << (m_credentialsReady ? "with" : "without") << "credentials";
    m_connection.send(reinterpret_cast<const char *>(&request), LoginRequestSize);
}

void PortalSession::onFrame(const ServerFrame &frame)
{
    if (m_stopped)
        return;
    // Frames with no message decode to nothing and are dropped; each message type reaches its own
    // handle overload.
    if (const auto message = ServerMessage::decode(frame))
        std::visit([this](const auto &m) { handle(m); }, *message);
}

void PortalSession::handle(const ServerMessage::ClientUpdate &update)
{
    if (!update.announcesUpdate())
        return;
    qCInfo(lcSession).noquote() << "the portal announces a new client, MD5" << update.digest;
    emit clientUpdateAnnounced(update.digest);
}

void PortalSession::handle(const ServerMessage::PopupNotice &notice)
{
    emit noticeReceived(notice.text, notice.link);
}

void PortalSession::handle(const ServerMessage::MessageWindow &)
{
    emit messageWindowRequested();
}

void PortalSession::handle(const ServerMessage::Game &game)
{
    emit gameReceived(game.record);
}

void PortalSession::handle(const ServerMessage::Room &room)
{
    emit roomReceived(room.record);
}

void PortalSession::handle(const ServerMessage::CatalogReset &)
{
    emit catalogReset();
}

void PortalSession::handle(const ServerMessage::CatalogDone &)
{
    qCInfo(lcSession) << "the portal has sent its catalog";
    emit catalogComplete();
}

void PortalSession::handle(const ServerMessage::OpenAddress &address)
{
    // Addresses that are not http or https with a host are dropped without a signal.
    if (const auto url = ServerMessage::addressToOpen(address.address))
        emit addressReceived(*url);
}

void PortalSession::handle(const ServerMessage::LoginResult &result)
{
    const int8_t subCode = result.subCode;
    qCInfo(lcSession) << "login result" << subCode << (m_reconnecting ? "(restoring the session)" : "");
    // Taken before the flag is cleared, so the refusal and state signals below still know that
    // this answer ended a restore.
    const bool restoring = m_reconnecting;
    m_reconnecting = false;
    // Taken and cleared at once, so a second result with no new request finds nothing sent and
    // remembers nothing.
    const std::optional<Sent> sent = std::exchange(m_sent, std::nullopt);
    m_awaitingAnswer = false;
    if (subCode == 1) {
        if (sent && sent->withCredentials) {
            const Remembered &account = sent->account;
            const QByteArray name = Gbk::fieldBytes(account.userName, sizeof account.userName);
            const QByteArray password = Gbk::fieldBytes(account.password, sizeof account.password);
            // The player may have started another login that refilled the fields after this
            // request went out. The portal accepted the account that was sent, so the fields
            // return to it.
            if (name != userName() || password != this->password()) {
                qCInfo(lcSession) << "the portal accepted the login that was sent, not the one started after it";
                takeCredentials(name, password);
            }
            // Only a login the player started, with rememberUser set, is passed on to be saved.
            if (sent->byPlayer && account.rememberUser)
                emit accountAccepted(name, password, account.rememberPassword);
        }
        m_loggedIn = true;
        m_accountActive = true;
        // These copies outlive later edits of the fields; reconnect refills the fields from them.
        m_activeUserName = userName();
        m_activePassword = password();
        // The next loss starts the back-off again from its first wait.
        m_reconnectDelay.reset();
        static_assert(sizeof m_accountBlock == sizeof result.accountBlock);
        std::memcpy(m_accountBlock, result.accountBlock.data(), sizeof m_accountBlock);
        emit loginSucceeded(userId());
        setState(State::LoggedIn);
    } else if (subCode == 0) {
        // A refused login, the restoring one too: the login box is the
        // player's again, and nothing more is tried with that password.
        m_accountActive = false;
        // True only for a login the player started, never for one the program or a restore
        // started.
        emit loginRefused(!m_automaticLogin && !restoring);
        setState(State::LoggedOut);
    } else if (m_state == State::LoggingIn) {
        setState(State::Unanswered);
    }
    if (restoring)
        emit connectionStateChanged();
}

void PortalSession::onConnectionFailed()
{
    if (m_stopped)
        return;
    qCInfo(lcSession) << "the connection failed";
    m_sent.reset();
    // With an active account a failure does not log out; a reconnect is scheduled instead.
    if (m_accountActive) {
        connectionLost();
        return;
    }
    m_awaitingAnswer = false;
    setState(State::LoggedOut);
    emit connectionFailed(!m_automaticLogin);
}

void PortalSession::onClosedByServer()
{
    if (m_stopped)
        return;
    qCInfo(lcSession) << "the portal closed the connection";
    m_sent.reset();
    if (m_accountActive) {
        connectionLost();
        return;
    }
    // Left waiting, the loading page would cover the login box and the login
    // button stay disabled for the rest of the run.
    if (!m_awaitingAnswer)
        return;
    m_awaitingAnswer = false;
    setState(State::LoggedOut);
}

void PortalSession::retryLogin(const Credentials &credentials)
{
    // Does nothing once a connection has been made or while one is being made.
    if (m_connected || m_connection.isActive())
        return;
    login(credentials, LoginTrigger::Program);
}

PortalSession::Account PortalSession::currentAccount() const
{
    if (!m_accountActive)
        return Account{false, userName(), password()};
    return Account{true, m_activeUserName, m_activePassword};
}

void PortalSession::connectionLost()
{
    // The account page and the account stay: to the player the hall is
    // still there while it comes back.
    m_awaitingAnswer = false;
    m_reconnecting = false;
    // Each loss without a successful login in between lengthens the wait.
    const int wait = m_reconnectDelay.next();
    m_reconnectTimer.start(wait);
    m_nextReconnect = QDateTime::currentDateTime().addMSecs(wait);
    qCInfo(lcSession) << "the session is lost; next attempt in" << wait << "ms";
    emit connectionStateChanged();
}

void PortalSession::reconnect()
{
    // Stopped here as well, since reconnect may also be called directly.
    m_reconnectTimer.stop();
    if (m_stopped || !m_accountActive || m_connection.isActive())
        return;
    m_automaticLogin = true;
    // Refills from the accepted account, not from whatever the fields hold now.
    takeCredentials(m_activeUserName, m_activePassword);
    m_credentialsReady = true;
    m_reconnecting = true;
    m_awaitingAnswer = true;
    m_nextReconnect = QDateTime::currentDateTime();
    qCInfo(lcSession) << "restoring the session";
    emit connectionStateChanged();
    m_connection.open();
}

void PortalSession::changeUser()
{
    if (m_stopped)
        return;
    qCInfo(lcSession) << "change user: the session ends";
    // Taken before the account flags below are cleared, so it reflects the state before the
    // change.
    const bool wasOffline = offline();
    m_started.reset();
    m_sent.reset();
    m_reconnectTimer.stop();
    m_reconnecting = false;
    m_awaitingAnswer = false;
    m_accountActive = false;
    if (wasOffline)
        emit connectionStateChanged();
    // close() emits no signal, so the state is set here.
    m_connection.close();
    setState(State::LoggedOut);
}

void PortalSession::stop()
{
    m_stopped = true;
    m_reconnectTimer.stop();
    // Removes every connection from the Connection's signals to this session; the m_stopped checks
    // turn away later calls to login, reconnect and changeUser.
    disconnect(&m_connection, nullptr, this, nullptr);
}

qint32 PortalSession::userId() const
{
    qint32 id;
    // The user id is the first four bytes of the account block in native byte order, as
    // LoginResult::userId reads it.
    std::memcpy(&id, m_accountBlock, sizeof id);
    return id;
}

QUrl PortalSession::accountPageAddress() const
{
    // The query carries the password digest, not the password, together with the id from the last
    // accepted login.
    return QUrl(m_config.webAddress(QStringLiteral("/mini/main/login.aspx")) + QStringLiteral("?uid=")
                + QString::number(userId()) + QStringLiteral("&pwd=") + QString::fromLatin1(passwordDigest()));
}
