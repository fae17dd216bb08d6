/*
 * Carries the session's bytes over one QTcpSocket to a fixed host and port. open() starts a
 * connection unless one is already being looked up, made or held, and drops any leftover socket
 * first. Once the socket connects, keep-alive probes are switched on before reportConnected()
 * tells the session. Readable data goes to receiveFrom(), with this object passed as its frame
 * source. An orderly close by the server becomes closedByServer(); any other socket error is
 * stored for lastError() and becomes failed().
 */
#include "session/tcpconnection.h"

#include "session/portalconfig.h"

#include <QSignalBlocker>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

TcpConnection::TcpConnection(QString host, quint16 port, QObject *parent)
    : Connection(parent)
    , m_socket(new QTcpSocket(this))
    , m_host(std::move(host))
    , m_port(port)
{
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // The descriptor exists only once connected, so the probes are set here, before the
        // session reacts.
        keepAlive();
        reportConnected();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { receiveFrom(*this); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError socketError) {
        // An orderly close by the server is no failure to report to the user.
        if (socketError == QAbstractSocket::RemoteHostClosedError) {
            emit closedByServer();
            return;
        }
        m_lastError = socketError;
        emit failed();
    });
}

TcpConnection::TcpConnection(const PortalConfig &config, QObject *parent)
    : TcpConnection(config.server, config.port, parent)
{
}

TcpConnection::~TcpConnection()
{
    // Cut loose first, so that nothing abort() emits reaches the lambdas of an object being
    // destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void TcpConnection::keepAlive()
{
    // Without probes a portal that vanished (power, cable, sleep) would
    // only be noticed at the next send, which may never come: the session
    // sends nothing after its login.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(m_socket->socketDescriptor());
    if (fd < 0)
        return;
    // A silent peer is given up after about 30 + 3 × 10 = 60 seconds without a reply.
    const int idleSeconds = 30, intervalSeconds = 10, probes = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void TcpConnection::close()
{
    // A close that was asked for is neither a failure nor a server close, so abort()'s signals are
    // held back.
    const QSignalBlocker quiet(m_socket);
    m_socket->abort();
}

void TcpConnection::open()
{
    // A lookup or connect under way is not restarted by a repeated call.
    if (isActive())
        return;
    // Closing, bound or left over from an error: start afresh.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_socket->connectToHost(m_host, m_port);
}

bool TcpConnection::isActive() const
{
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::ConnectedState:
        return true;
    default:
        return false;
    }
}

qint64 TcpConnection::send(const char *data, qint64 size)
{
    // Data sent before the connection is made, or after it ended, is refused with -1 rather than
    // queued.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    return m_socket->write(data, size);
}

qint64 TcpConnection::bytesAvailable()
{
    return m_socket->bytesAvailable();
}

qint64 TcpConnection::read(char *data, qint64 max)
{
    return m_socket->read(data, max);
}

QAbstractSocket::SocketState TcpConnection::state() const
{
    return m_socket->state();
}
