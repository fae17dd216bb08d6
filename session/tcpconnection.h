#pragma once

#include "session/connection.h"

#include <QAbstractSocket>
#include <QString>

class QTcpSocket;
struct PortalConfig;

// The session's non-blocking TCP connection to the portal server. Its
// signals arrive on the thread that owns it.
class TcpConnection : public Connection, private FrameSource
{
    Q_OBJECT

public:
    TcpConnection(QString host, quint16 port, QObject *parent = nullptr);
    explicit TcpConnection(const PortalConfig &config, QObject *parent = nullptr);
    ~TcpConnection() override;
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // A socket that is closing or was left behind by an error is dropped
    // first, so a later Open always reconnects.
    void open() override;
    bool isActive() const override;
    qint64 send(const char *data, qint64 size) override;
    void close() override;

    QAbstractSocket::SocketState state() const;
    // What the last failed() was about.
    QAbstractSocket::SocketError lastError() const { return m_lastError; }

private:
    void keepAlive();
    qint64 bytesAvailable() override;
    qint64 read(char *data, qint64 max) override;

    QTcpSocket *m_socket;
    QString m_host;
    quint16 m_port;
    QAbstractSocket::SocketError m_lastError = QAbstractSocket::UnknownSocketError;
};
