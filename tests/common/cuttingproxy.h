#pragma once

// A TCP proxy on a loopback port in front of a web server: it passes each
// connection through and records what went by, and can break off the first
// connections after a set number of bytes of the answer, as a network that
// drops a download half way does.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace TestKit {

class CuttingProxy : public QObject
{
public:
    qint64 cutAfter = -1;   // bytes of the answer the cut connections get; -1: none
    int cutConnections = 1; // how many connections, from the first, are cut
    QList<QByteArray> requests;  // each connection's request, as sent
    QList<QByteArray> heads;     // each answer's status line and headers
    QList<qint64> bodyBytes;     // each answer's body bytes passed on

    bool listen(quint16 targetPort)
    {
        m_target = targetPort;
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                pass(client);
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    QString address(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

private:
    void pass(QTcpSocket *client)
    {
        const int index = int(requests.size());
        requests << QByteArray();
        heads << QByteArray();
        bodyBytes << 0;
        client->setParent(this);
        auto *upstream = new QTcpSocket(client);
        auto *pending = new QByteArray;
        auto *passed = new qint64(0);
        QObject::connect(client, &QObject::destroyed, [pending, passed] {
            delete pending;
            delete passed;
        });
        const bool cut = cutAfter >= 0 && index < cutConnections;
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, pending, index] {
            const QByteArray bytes = client->readAll();
            requests[index] += bytes;
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(bytes);
            else
                *pending += bytes;
        });
        QObject::connect(upstream, &QTcpSocket::connected, this, [upstream, pending] {
            upstream->write(*pending);
            pending->clear();
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream, passed, index, cut] {
            QByteArray bytes = upstream->readAll();
            bool close = false;
            if (cut && *passed + bytes.size() >= cutAfter) {
                bytes.truncate(cutAfter - *passed);
                close = true;
            }
            *passed += bytes.size();
            QByteArray &head = heads[index];
            qsizetype bodyFrom = 0;
            if (!head.endsWith("\r\n\r\n")) {
                const QByteArray seen = head + bytes;
                const qsizetype end = seen.indexOf("\r\n\r\n");
                if (end < 0) {
                    head = seen;
                    bodyFrom = bytes.size();
                } else {
                    head = seen.left(end + 4);
                    bodyFrom = bytes.size() - (seen.size() - head.size());
                }
            }
            bodyBytes[index] += bytes.size() - bodyFrom;
            client->write(bytes);
            if (close) {
                upstream->abort();
                client->disconnectFromHost();
            }
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->abort(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target = 0;
};

} // namespace TestKit
