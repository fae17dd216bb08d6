#include "session/portalsession.h"

#include "platform/dialogs.h"
#include "platform/gbk.h"
#include "platform/programfolder.h"
#include "session/dispatch.h"
#include "session/sessionlog.h"
#include "protocol/loginrequest.h"
#include "store/accounts.h"
#include "store/md5.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace {

const char16_t *const TipCaption = u"塔凛提示";
const char16_t *const BadUserName = u"请输入正确的用户名。";
const char16_t *const BadPassword = u"请输入正确的密码。";
const char16_t *const LoginFailed = u"登陆失败，请检查用户名和密码是否正确。";
const char16_t *const ConnectCaption = u"信息";
const char16_t *const ConnectFailed = u"连接到服务器失败，可能是网络故障或者是服务器正在维护。";

// The GBK bytes of a box's text when they are 1 to maxBytes long. Text that
// GBK cannot represent, or that holds a NUL, could not be sent as typed and
// fails like a text of the wrong length.
std::optional<QByteArray> checkedInput(const QString &text, int maxBytes)
{
    const auto bytes = Gbk::encode(text);
    if (!bytes || bytes->isEmpty() || bytes->size() > maxBytes || bytes->contains('\0'))
        return std::nullopt;
    return bytes;
}

} // namespace

PortalSession::PortalSession(SessionWindow &window, Connection &connection, Dialogs &dialogs, AccountStore &store,
                             const AdapterAddressSource &adapter, const PortalConfig &config, QString programFolder)
    : m_window(window)
    , m_connection(connection)
    , m_dialogs(dialogs)
    , m_store(store)
    , m_adapter(adapter)
    , m_config(config)
    , m_programFolder(ProgramFolder::withTrailingSlash(programFolder))
    , m_reconnectDelay(QRandomGenerator::global()->generate())
{
    connect(&connection, &Connection::connected, this, &PortalSession::onConnected);
    connect(&connection, &Connection::frameReceived, this, &PortalSession::onFrame);
    connect(&connection, &Connection::failed, this, &PortalSession::onConnectionFailed);
    connect(&connection, &Connection::closedByServer, this, &PortalSession::onClosedByServer);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &PortalSession::reconnect);
}

ReconnectDelay::ReconnectDelay(quint32 seed)
    : m_random(seed)
{
}

int ReconnectDelay::next()
{
    const int base = m_attempt >= 5 ? LongestMs : std::min(LongestMs, FirstMs << m_attempt);
    ++m_attempt;
    const int spread = base / 4;
    return base - spread + int(m_random.bounded(2 * spread + 1));
}

void PortalSession::takeCredentials(const QByteArray &name, const QByteArray &pass)
{
    Gbk::setField(userName, sizeof userName, name);
    Gbk::setField(password, sizeof password, pass);
    uint8_t digest[Md5Size];
    md5Digest(digest, password, int32_t(std::strlen(password)));
    hexUpper(passwordDigest, digest, Md5Size);
}

void PortalSession::login(LoginTrigger trigger)
{
    automaticLogin = trigger == LoginTrigger::Program;
    m_started.reset();
    const auto name = checkedInput(m_window.userNameText(), MaxUserNameBytes);
    const auto pass = checkedInput(m_window.passwordText(), MaxPasswordBytes);
    if (automaticLogin) {
        // Bad saved credentials still open the connection: the catalog comes
        // without a login, and the buffers keep what they held.
        credentialsReady = name && pass;
        m_window.setLoginButtonEnabled(false);
        if (credentialsReady)
            takeCredentials(*name, *pass);
        qCInfo(lcSession) << "logging in by itself," << (credentialsReady ? "with the saved account" : "without an account");
    } else {
        if (!name) {
            qCInfo(lcSession) << "login not started: the user name is not 1 to 18 bytes";
            m_dialogs.message(QString::fromUtf16(TipCaption), QString::fromUtf16(BadUserName), BoxIcon::Warning);
            return;
        }
        if (!pass) {
            qCInfo(lcSession) << "login not started: the password is not 1 to 16 bytes";
            m_dialogs.message(QString::fromUtf16(TipCaption), QString::fromUtf16(BadPassword), BoxIcon::Warning);
            return;
        }
        m_window.setLoginButtonEnabled(false);
        takeCredentials(*name, *pass);
        credentialsReady = true;
        qCInfo(lcSession).noquote() << "the player logs in as" << Gbk::decode(*name);
        // Recorded when the portal accepts it: a mistyped password must not
        // replace the saved one that works, nor a mistyped name join the list.
        Remembered started;
        std::memcpy(started.userName, userName, sizeof userName);
        std::memcpy(started.password, password, sizeof password);
        started.rememberUser = m_window.rememberUser();
        started.rememberPassword = m_window.rememberPassword();
        m_started = started;
    }
    commonLoginSteps();
}

void PortalSession::commonLoginSteps()
{
    m_window.loadAccountPanel(loadingPageAddress());
    m_window.setAccountPanelVisible(true);
    m_awaitingAnswer = true;
    if (m_connection.isActive())
        qCInfo(lcSession) << "the connection is up already: no new request goes out";
    m_connection.open();
}

QUrl PortalSession::loadingPageAddress() const
{
    return QUrl::fromLocalFile(m_programFolder + QStringLiteral("pages/loading.html"));
}

void PortalSession::onConnected()
{
    connected = true;
    m_window.setAccountPanelVisible(true);
    const LoginRequest request = buildLoginRequest(m_adapter, loggedIn, credentialsReady, userName, passwordDigest);
    // The answer is to what goes out now.
    m_sent.reset();
    if (!automaticLogin && credentialsReady && m_started
        && std::memcmp(m_started->userName, userName, sizeof userName) == 0
        && std::memcmp(m_started->password, password, sizeof password) == 0)
        m_sent = m_started;
    m_started.reset();
    qCInfo(lcSession) << "connected; login request sent" << (credentialsReady ? "with" : "without") << "credentials";
    m_connection.send(reinterpret_cast<const char *>(&request), LoginRequestSize);
}

void PortalSession::onFrame(const ServerFrame &frame)
{
    dispatchFrame(frame, *this);
}

void PortalSession::startClientUpdate(const char (&updateMd5)[33])
{
    const QByteArray md5(updateMd5, int(qstrnlen(updateMd5, sizeof updateMd5)));
    qCInfo(lcSession).noquote() << "the portal announces a new client, MD5" << md5;
    emit clientUpdateAnnounced(md5);
}

void PortalSession::showPopupNotice(const QString &text, const QString &link)
{
    emit noticeReceived(text, link);
}

void PortalSession::showMessageWindow()
{
    emit messageWindowRequested();
}

void PortalSession::appendGame(const GameEntry &record)
{
    emit gameReceived(record);
}

void PortalSession::appendRoom(const RoomEntry &record)
{
    emit roomReceived(record);
}

void PortalSession::resetCatalog()
{
    emit catalogReset();
}

void PortalSession::rebuildCatalogView()
{
    qCInfo(lcSession) << "the portal has sent its catalog";
    emit catalogComplete();
}

void PortalSession::loginResult(const ServerFrame &frame)
{
    onLoginResult(frame);
}

void PortalSession::openAddress(const QUrl &address)
{
    emit addressReceived(address);
}

void PortalSession::onLoginResult(const ServerFrame &frame)
{
    const int8_t subCode = frame.subCode();
    qCInfo(lcSession) << "login result" << subCode << (m_reconnecting ? "(restoring the session)" : "");
    const bool restoring = m_reconnecting;
    m_reconnecting = false;
    const std::optional<Remembered> sent = std::exchange(m_sent, std::nullopt);
    if (subCode == 1 && sent && sent->rememberUser) {
        const QByteArray name = Gbk::fieldBytes(sent->userName, sizeof sent->userName);
        if (m_store.remember(name, Gbk::fieldBytes(sent->password, sizeof sent->password), sent->rememberPassword))
            m_window.addUserName(Gbk::decode(name));
    }
    if (subCode == 1) {
        std::memcpy(lastUser, userName, sizeof lastUser);
        loggedIn = true;
        accountActive = true;
        m_activeUserName = Gbk::fieldBytes(userName, sizeof userName);
        m_activePassword = Gbk::fieldBytes(password, sizeof password);
        m_reconnectDelay.reset();
        std::memcpy(accountBlock, frame.at(FrameLayout::AccountBlock), sizeof accountBlock);
        showAccountPage();
        m_window.setAccountPanelVisible(true);
    } else if (subCode == 0) {
        // A refused login, the restoring one too: the login box is the
        // player's again, and nothing more is tried with that password.
        accountActive = false;
        if (!automaticLogin && !restoring) {
            std::memset(messageBuffer, 0, sizeof messageBuffer);
            Gbk::setField(messageBuffer, sizeof messageBuffer, *Gbk::encode(QString::fromUtf16(LoginFailed)));
            m_window.postLoginFailed();
        }
        m_window.setAccountPanelVisible(false);
    }
    m_awaitingAnswer = false;
    m_window.setLoginButtonEnabled(true);
    if (restoring)
        emit connectionStateChanged();
}

void PortalSession::onConnectionFailed()
{
    qCInfo(lcSession) << "the connection failed";
    m_sent.reset();
    if (accountActive) {
        connectionLost();
        return;
    }
    m_awaitingAnswer = false;
    m_window.setLoginButtonEnabled(true);
    m_window.setAccountPanelVisible(false);
    if (!automaticLogin)
        m_dialogs.message(QString::fromUtf16(ConnectCaption), QString::fromUtf16(ConnectFailed), BoxIcon::Warning);
}

void PortalSession::onClosedByServer()
{
    qCInfo(lcSession) << "the portal closed the connection";
    m_sent.reset();
    if (accountActive) {
        connectionLost();
        return;
    }
    // Left waiting, the loading page would cover the login box and the login
    // button stay disabled for the rest of the run.
    if (!m_awaitingAnswer)
        return;
    m_awaitingAnswer = false;
    m_window.setLoginButtonEnabled(true);
    m_window.setAccountPanelVisible(false);
}

void PortalSession::retryLogin()
{
    if (connected || m_connection.isActive())
        return;
    login(LoginTrigger::Program);
}

PortalSession::Account PortalSession::currentAccount() const
{
    if (!accountActive)
        return Account{false, Gbk::fieldBytes(userName, sizeof userName), Gbk::fieldBytes(password, sizeof password)};
    return Account{true, m_activeUserName, m_activePassword};
}

void PortalSession::connectionLost()
{
    // The account page and the account stay: to the player the hall is
    // still there while it comes back.
    m_awaitingAnswer = false;
    m_reconnecting = false;
    const int wait = m_reconnectDelay.next();
    m_reconnectTimer.start(wait);
    m_nextReconnect = QDateTime::currentDateTime().addMSecs(wait);
    qCInfo(lcSession) << "the session is lost; next attempt in" << wait << "ms";
    emit connectionStateChanged();
}

void PortalSession::reconnect()
{
    m_reconnectTimer.stop();
    if (!accountActive || m_connection.isActive())
        return;
    automaticLogin = true;
    takeCredentials(m_activeUserName, m_activePassword);
    credentialsReady = true;
    m_reconnecting = true;
    m_awaitingAnswer = true;
    m_nextReconnect = QDateTime::currentDateTime();
    qCInfo(lcSession) << "restoring the session";
    emit connectionStateChanged();
    m_connection.open();
}

void PortalSession::changeUser()
{
    qCInfo(lcSession) << "change user: the session ends";
    const bool wasOffline = offline();
    m_started.reset();
    m_sent.reset();
    m_reconnectTimer.stop();
    m_reconnecting = false;
    m_awaitingAnswer = false;
    accountActive = false;
    if (wasOffline)
        emit connectionStateChanged();
    m_connection.close();
    m_window.setAccountPanelVisible(false);
    m_window.setLoginButtonEnabled(true);
}

qint32 PortalSession::userId() const
{
    qint32 id;
    std::memcpy(&id, accountBlock, sizeof id);
    return id;
}

QUrl PortalSession::accountPageAddress() const
{
    const QByteArray digest = Gbk::fieldBytes(passwordDigest, sizeof passwordDigest);
    return QUrl(m_config.webAddress(QStringLiteral("/mini/main/login.aspx")) + QStringLiteral("?uid=")
                + QString::number(userId()) + QStringLiteral("&pwd=") + QString::fromLatin1(digest));
}

void PortalSession::showAccountPage()
{
    m_window.loadAccountPanel(accountPageAddress());
}

QString PortalSession::messageText() const
{
    return Gbk::fieldText(messageBuffer, sizeof messageBuffer);
}

void PortalSession::onPasswordKey(int key)
{
    if (key == EnterKey || key == Qt::Key_Return || key == Qt::Key_Enter)
        login(LoginTrigger::User);
    // The first key replaces a remembered password rather than extending it.
    if (!passwordTyped) {
        passwordTyped = true;
        m_window.setPasswordText(QString());
    }
}

void PortalSession::onPasswordClicked()
{
    if (!passwordTyped)
        m_window.selectAllPassword();
}

void PortalSession::fillSavedPassword()
{
    if (const auto saved = m_store.passwordFor(m_window.userNameText()))
        m_window.setPasswordText(*saved);
}

void PortalSession::onUserNamePicked()
{
    fillSavedPassword();
    passwordTyped = false;
}

void PortalSession::onUserNameEdited()
{
    m_window.setPasswordText(QString());
    fillSavedPassword();
    passwordTyped = false;
}
