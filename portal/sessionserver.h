#pragma once

#include "portal/loginthrottle.h"
#include "portal/loglimit.h"
#include "portal/portaldata.h"

#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

class Listener;
class QTcpSocket;
class QTimer;

// The portal's session port. Every connection sends one 128-byte
// LoginRequest (in as many pieces as it likes); the server answers with the
// catalog and, when it carried credentials, the login result. A logged-in
// connection is kept for frames pushed later; any other is closed once the
// answer is out. A connection that sends anything else is closed on its own;
// the others are not disturbed.
class SessionServer : public QObject
{
    Q_OBJECT
public:
    explicit SessionServer(QObject *parent = nullptr);
    ~SessionServer() override;
    SessionServer(const SessionServer &) = delete;
    SessionServer &operator=(const SessionServer &) = delete;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    // Accounts and catalog for the requests that arrive from now on.
    void setData(std::shared_ptr<const PortalData> data);

    // Writes frames to every client that has been answered and is still
    // connected; returns how many.
    int broadcast(const QByteArray &frames);
    // Clients answered and still connected.
    int clientCount() const;
    // Every open connection, answered or not.
    int connectionCount() const { return int(m_connections.size()); }

    // A connection gets this long to deliver its request.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    // Connections one address may hold at once (0: any number), and the port
    // in all (0: any number).
    void setConnectionsPerAddress(int limit);
    void setConnectionLimit(int limit);
    // How failed logins slow down the next ones; for the requests from now on.
    void setLoginLimits(const LoginLimits &limits) { m_throttle = LoginThrottle(limits); }
    // A client that lets more than this many bytes pile up unread is dropped.
    void setBacklogLimit(qint64 bytes) { m_backlogLimit = bytes; }

signals:
    // A request was answered; success is the login result when it had credentials.
    void requestAnswered(const QString &userName, bool hadCredentials, bool success);
    // A connection was closed by the server, with the reason.
    void connectionDropped(const QString &reason);

private:
    struct Connection
    {
        QByteArray request;
        // Until then the request must be complete.
        std::chrono::steady_clock::time_point deadline;
        bool answered = false;
        QString peer;
        // A login taken by the throttle, until it is checked.
        std::optional<LoginThrottle::Ticket> login;
        bool waiting = false;  // for its check
    };

    static bool listening(const QTcpSocket *socket, const Connection &connection);
    void acceptPending();
    void readFrom(QTcpSocket *socket);
    void take(QTcpSocket *socket, Connection &connection);
    void answer(QTcpSocket *socket, Connection &connection);
    void drop(QTcpSocket *socket, const QString &reason);
    void forget(QTcpSocket *socket);
    // Drops the connections whose request is late; runs only while some wait.
    void sweepLateRequests();

    Listener *m_server;
    std::unordered_map<QTcpSocket *, Connection> m_connections;
    std::shared_ptr<const PortalData> m_data;
    QByteArray m_catalog;
    std::chrono::milliseconds m_requestTimeout{30000};
    // One timer for every request under way, not one a connection: a crowd
    // of logins would otherwise make and start a timer each.
    QTimer *m_sweep = nullptr;
    qint64 m_backlogLimit = 4 * 1024 * 1024;
    LoginThrottle m_throttle;
    // What a flood repeats: closed connections, refused and slowed logins.
    LimitedLog m_dropLog{QtWarningMsg, QStringLiteral("session: %1 more connections closed")};
    LimitedLog m_refusedLog{QtInfoMsg, QStringLiteral("session: %1 more logins refused")};
    LimitedLog m_slowedLog{QtWarningMsg, QStringLiteral("session: %1 more logins slowed down or not taken")};
};
