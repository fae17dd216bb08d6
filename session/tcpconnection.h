#pragma once

#include "session/portalsession.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpSocket;
struct PortalConfig;

// The session's non-blocking TCP connection to the portal server. Its
// signals arrive on the thread that owns it; the main window forwards them
// to PortalSession's OnConnected, OnReadyRead,
// OnConnectionFailed and OnClosedByServer.
class TcpConnection : public QObject, public Connection
{
    Q_OBJECT
public:
    TcpConnection(QString host, quint16 port, QObject *parent = nullptr);
    explicit TcpConnection(const PortalConfig &config, QObject *parent = nullptr);
    ~TcpConnection() override;
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // Starts connecting unless a connection is being made or is up. A socket
    // that is closing or was left behind by an error is dropped first, so a
    // later Open always reconnects.
    void Open() override;
    // Looking up the host, connecting or connected.
    bool IsActive() const override;
    qint64 Send(const char *data, qint64 size) override;

    qint64 BytesAvailable() override;
    qint64 Read(char *data, qint64 max) override;

    QAbstractSocket::SocketState state() const;

signals:
    void connected();
    void readyRead();
    // Any failure of the connection, except the server closing it in order.
    void error(QAbstractSocket::SocketError error);
    // The server closed the connection in order.
    void disconnected();

private:
    QTcpSocket *m_socket;
    QString m_host;
    quint16 m_port;
};
