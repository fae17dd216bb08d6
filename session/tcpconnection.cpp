#include "session/tcpconnection.h"

#include "platform/portalconfig.h"

#include <QTcpSocket>

TcpConnection::TcpConnection(QString host, quint16 port, QObject *parent)
    : Connection(parent)
    , m_socket(new QTcpSocket(this))
    , m_host(std::move(host))
    , m_port(port)
{
    connect(m_socket, &QTcpSocket::connected, this, &TcpConnection::ReportConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { ReceiveFrom(*this); });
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
    m_socket->disconnect(this);
    m_socket->abort();
}

void TcpConnection::Open()
{
    if (IsActive())
        return;
    // Closing, bound or left over from an error: start afresh.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_socket->connectToHost(m_host, m_port);
}

bool TcpConnection::IsActive() const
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

qint64 TcpConnection::Send(const char *data, qint64 size)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    return m_socket->write(data, size);
}

qint64 TcpConnection::BytesAvailable()
{
    return m_socket->bytesAvailable();
}

qint64 TcpConnection::Read(char *data, qint64 max)
{
    return m_socket->read(data, max);
}

QAbstractSocket::SocketState TcpConnection::state() const
{
    return m_socket->state();
}
