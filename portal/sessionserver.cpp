/*
 * Accepts session connections, reads one fixed-size login request from each, checks it, and
 * answers with the catalog frames plus, for a request with credentials, a login result. Failed
 * logins are slowed through m_throttle: a login may be refused outright or have its answer held
 * back by a timer. Only connections whose login succeeded stay open and receive broadcast()
 * frames; others are closed after their answer. State lives in m_connections keyed by socket;
 * forget() is the single path that removes an entry, returns any pending throttle slot and deletes
 * the socket, and a sweep timer drops connections that do not finish their request in time.
 */
#include "portal/sessionserver.h"

#include "files/gbk.h"
#include "portal/listener.h"
#include "portal/portalframes.h"
#include "portal/portallog.h"
#include "protocol/frames.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

QString peerOf(const QTcpSocket *socket)
{
    return socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
}

// Why a request cannot be a client's, or empty when it can.
QString requestFault(const LoginRequest &request)
{
    // Bytes 2 and 36 act as markers of a login request; anything else is dropped without an
    // answer.
    if (request.one2 != 1 || request.one36 != 1)
        return QStringLiteral("not a login request (bytes 2 and 36 must be 1)");
    if (request.hasCredentials > 1)
        return QStringLiteral("credentials flag %1 is neither 0 nor 1").arg(request.hasCredentials);
    return {};
}

} // namespace

SessionServer::SessionServer(QObject *parent)
    : QObject(parent)
    , m_server(new Listener(QStringLiteral("session"), this))
{
    // Many clients reconnect at once after a restart of the portal.
    m_server->setListenBacklogSize(512);
    connect(m_server, &QTcpServer::newConnection, this, &SessionServer::acceptPending);
    // The sweep runs only while some connection has not yet sent a full request; acceptPending
    // starts it and sweepLateRequests stops it.
    m_sweep = new QTimer(this);
    connect(m_sweep, &QTimer::timeout, this, &SessionServer::sweepLateRequests);
}

SessionServer::~SessionServer()
{
    // The sockets are children of this object; keep their signals away from a half-destroyed map.
    for (auto &[socket, connection] : m_connections)
        socket->disconnect(this);
}

bool SessionServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->open(address, port);
}

quint16 SessionServer::port() const
{
    return m_server->serverPort();
}

void SessionServer::setConnectionsPerAddress(int limit)
{
    m_server->setConnectionsPerAddress(limit);
}

void SessionServer::setConnectionLimit(int limit)
{
    m_server->setConnectionLimit(limit);
}

QString SessionServer::errorString() const
{
    return m_server->errorString();
}

// The catalog frames are built once per data set and reused for every answer and reload, not
// rebuilt per client.
void SessionServer::setData(std::shared_ptr<const PortalData> data)
{
    m_data = std::move(data);
    m_catalog = m_data ? PortalFrames::catalog(*m_data) : QByteArray();
}

// Answered and not on its way out: a connection closed after its answer may
// still be flushing it.
bool SessionServer::listening(const QTcpSocket *socket, const Connection &connection)
{
    // A connection answered but already closing, e.g. a failed login still flushing its reply, is
    // neither counted nor sent broadcasts.
    return connection.answered && socket->state() == QAbstractSocket::ConnectedState;
}

// Counts only connections that would receive a broadcast, not those still sending their request or
// waiting on the throttle.
int SessionServer::clientCount() const
{
    int count = 0;
    for (const auto &[socket, connection] : m_connections)
        count += listening(socket, connection) ? 1 : 0;
    return count;
}

void SessionServer::acceptPending()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Reparenting ties the socket's life to this object; forget() deletes it later.
        socket->setParent(this);
        Connection connection;
        connection.peer = peerOf(socket);
        // Each connection gets its own deadline for a complete request, checked by
        // sweepLateRequests.
        connection.deadline = std::chrono::steady_clock::now() + m_requestTimeout;
        qCDebug(lcPortal) << "session: connection from" << connection.peer;
        m_connections.emplace(socket, std::move(connection));

        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Only connections still in the map are handled; drop() and forget() disconnect the socket
        // first, so their own closes do not come back here.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto found = m_connections.find(socket);
            if (found == m_connections.end())
                return;
            // A client leaving part-way through its request is worth a warning; other disconnects
            // are only debug noise.
            if (!found->second.answered && !found->second.request.isEmpty())
                qCWarning(lcPortal).noquote()
                    << "session:" << found->second.peer << "left after" << found->second.request.size()
                    << "of" << LoginRequestSize << "request bytes";
            else
                qCDebug(lcPortal).noquote() << "session:" << found->second.peer << "disconnected";
            forget(socket);
        });

        // E.g. a request timeout of 8 s gives a sweep every 2 s, so a late connection is dropped
        // at most 2 s after its deadline; very short timeouts are clamped to a 10 ms interval.
        if (!m_sweep->isActive()) {
            // A late request is dropped at most a quarter of its time late.
            m_sweep->start(std::max(std::chrono::milliseconds(10), m_requestTimeout / 4));
        }

        // Bytes may already be waiting.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SessionServer::readFrom(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    // Reading stops once a request is answered or held by the throttle; any bytes arriving then
    // fall through to the check below.
    if (!connection.answered && !connection.waiting) {
        // Reads at most the bytes still missing, so anything sent past the request stays in the
        // socket and is caught as unexpected.
        const qint64 wanted = LoginRequestSize - connection.request.size();
        connection.request += socket->read(wanted);
        if (connection.request.size() < LoginRequestSize)
            return;
        LoginRequest request;
        // The buffer now holds exactly LoginRequestSize bytes, copied into the struct to read its
        // fields.
        std::memcpy(&request, connection.request.constData(), sizeof request);
        const QString fault = requestFault(request);
        if (!fault.isEmpty()) {
            drop(socket, fault);
            return;
        }
        // take() may answer, hold, or drop and forget the connection, so the reference is not used
        // after it.
        take(socket, connection);
    }
    // A client sends one request and then only listens.
    if (m_connections.count(socket) != 0 && socket->bytesAvailable() > 0)
        drop(socket, QStringLiteral("%1 unexpected bytes after the request").arg(socket->bytesAvailable()));
}

// Decides when the request is answered: at once for a catalog-only request or a login the throttle
// lets through now, later for a slowed one, never for one refused outright.
void SessionServer::take(QTcpSocket *socket, Connection &connection)
{
    LoginRequest request;
    std::memcpy(&request, connection.request.constData(), sizeof request);
    // A catalog-only request involves no password, so it skips the throttle.
    if (request.hasCredentials != 1) {
        answer(socket, connection);
        return;
    }
    const QByteArray name = Gbk::fieldBytes(request.userName, sizeof request.userName);
    const QHostAddress address = addressKey(socket->peerAddress());
    const auto now = LoginThrottle::Clock::now();
    // The throttle keys on the address from addressKey and the user name; no result means the wait
    // would be too long.
    const auto login = m_throttle.admit(address, name, now);
    // A refused login is closed with abort(), sending nothing; forget() comes first so the close
    // does not reach the disconnected handler.
    if (!login) {
        m_slowedLog.write(QStringLiteral("session: %1 - login as %2 not taken: too many failed logins, it would wait "
                                         "too long; the connection is closed unanswered")
                              .arg(connection.peer, Gbk::decode(name)));
        forget(socket);
        socket->abort();
        emit connectionDropped(QStringLiteral("too many failed logins"));
        return;
    }
    connection.login = login;
    // A check time already reached answers now; the throttle slot held in connection.login is
    // settled in answer().
    if (login->checkAt <= now) {
        answer(socket, connection);
        return;
    }
    // The whole answer waits, so that its time tells nothing of the password.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(login->checkAt - now);
    m_slowedLog.write(QStringLiteral("session: %1 - login as %2 waits %3 ms (%4 recent failed logins from the address)")
                          .arg(connection.peer, Gbk::decode(name))
                          .arg(wait.count())
                          .arg(m_throttle.addressFailures(address, now)));
    // While waiting, readFrom stops reading and the sweep leaves the connection alone.
    connection.waiting = true;
    // The socket is the timer's context, so the callback does not run once the socket has been
    // deleted; the map and flag check also covers a connection forgotten meanwhile.
    QTimer::singleShot(wait, socket, [this, socket] {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end() || !found->second.waiting)
            return;
        found->second.waiting = false;
        answer(socket, found->second);
    });
}

void SessionServer::answer(QTcpSocket *socket, Connection &connection)
{
    LoginRequest request;
    std::memcpy(&request, connection.request.constData(), sizeof request);
    // Marked answered and the buffer cleared before anything else, so a drop below and later reads
    // see it as done.
    connection.answered = true;
    connection.request.clear();

    // Without data there is nothing to send; the connection is closed rather than given an empty
    // reply.
    if (!m_data) {
        drop(socket, QStringLiteral("the portal has no data"));
        return;
    }
    // Every reply starts with the catalog; only a request with credentials adds a login result.
    QByteArray reply = m_catalog;
    QString userName;
    bool success = false;
    const bool hasCredentials = request.hasCredentials == 1;
    if (hasCredentials) {
        const QByteArray name = Gbk::fieldBytes(request.userName, sizeof request.userName);
        const QByteArray digest = Gbk::fieldBytes(request.passwordDigest, sizeof request.passwordDigest);
        userName = Gbk::decode(name);
        const PortalAccount *account = m_data->accountByName(name);
        // The digest from the request is compared with the stored one ignoring case, so upper- and
        // lower-case hex both match; an unknown name fails.
        success = account && digest.compare(account->digest, Qt::CaseInsensitive) == 0;
        // Reports the outcome to the throttle exactly once; reset() keeps forget() from abandoning
        // a slot already finished.
        if (connection.login) {
            m_throttle.finish(*connection.login, success, LoginThrottle::Clock::now());
            connection.login.reset();
        }
        // success implies account is non-null, so account->id is read only when it exists; a
        // failure sends user id 0.
        reply += PortalFrames::loginResult(success, success ? account->id : 0);
        // One string rather than a stream of pieces: a crowd logs a line each.
        if (success)
            qCInfo(lcPortal).noquote() << QStringLiteral("session: ") + connection.peer + QStringLiteral(" logged in as ")
                    + userName + QStringLiteral(" id ") + QString::number(account->id);
        else
            m_refusedLog.write(QStringLiteral("session: %1 login refused for %2")
                                   .arg(connection.peer, account ? userName : userName + QStringLiteral(" (no such user)")));
    } else {
        qCInfo(lcPortal).noquote() << QStringLiteral("session: ") + connection.peer
                + QStringLiteral(" catalog only, no credentials");
    }
    socket->write(reply);
    // Only a logged-in session stays for pushed frames. Closing the others
    // is what lets the client's next login go out on a new connection: it
    // sends one request per connection.
    if (!success)
        socket->disconnectFromHost();
    emit requestAnswered(userName, hasCredentials, success);
}

// Writes to every connection that counts as listening, then drops those whose unsent backlog
// exceeds m_backlogLimit; the returned count leaves them out, e.g. 10 written with 2 stalled
// returns 8.
int SessionServer::broadcast(const QByteArray &frames)
{
    int count = 0;
    QList<QTcpSocket *> stalled;
    for (auto &[socket, connection] : m_connections) {
        if (!listening(socket, connection))
            continue;
        socket->write(frames);
        ++count;
        if (socket->bytesToWrite() > m_backlogLimit)
            stalled.append(socket);
    }
    // Drops happen after the loop because drop() erases from m_connections, which must not change
    // while it is being iterated.
    for (QTcpSocket *socket : stalled)
        drop(socket, QStringLiteral("it does not read what is sent (%1 bytes waiting)").arg(socket->bytesToWrite()));
    return count - int(stalled.size());
}

// Logs the reason, forgets the connection and aborts it at once, discarding unsent bytes; forget()
// goes first so the abort's disconnect signal no longer reaches this object.
void SessionServer::drop(QTcpSocket *socket, const QString &reason)
{
    const auto found = m_connections.find(socket);
    // The socket may already be gone from the map, so the peer is then formatted afresh.
    const QString peer = found != m_connections.end() ? found->second.peer : peerOf(socket);
    m_dropLog.write(QStringLiteral("session: closed %1 - %2").arg(peer, reason));
    forget(socket);
    socket->abort();
    emit connectionDropped(reason);
}

void SessionServer::sweepLateRequests()
{
    const auto now = std::chrono::steady_clock::now();
    QList<QTcpSocket *> late;
    bool waiting = false;
    for (const auto &[socket, connection] : m_connections) {
        // Answered or throttle-held connections have no deadline to keep.
        if (connection.answered || connection.waiting)
            continue;
        if (now >= connection.deadline)
            late.append(socket);
        else
            waiting = true;
    }
    // Late sockets are collected first and dropped after the loop, since drop() erases map
    // entries.
    for (QTcpSocket *socket : std::as_const(late))
        drop(socket, QStringLiteral("no complete request within %1 ms").arg(m_requestTimeout.count()));
    // With no connection left waiting for its request the timer stops; the next accepted
    // connection starts it again.
    if (!waiting)
        m_sweep->stop();
}

// Calling it for a socket not in the map does nothing, so repeated calls from drop, the
// disconnected handler and the throttle path are harmless.
void SessionServer::forget(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    // A login still held by the throttle gives its slot back unreported, since it was never
    // checked.
    if (found->second.login)
        m_throttle.abandon(*found->second.login);
    m_connections.erase(found);
    socket->disconnect(this);
    // deleteLater rather than delete, because this often runs inside one of the socket's own
    // signals.
    socket->deleteLater();
}
