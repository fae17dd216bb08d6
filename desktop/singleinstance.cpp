#include "desktop/singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

// Wire format: the client sends the message number as 4 bytes, little-endian;
// the instance answers with the same 4 bytes once its handler has returned.

namespace {

constexpr int MessageSize = 4;
constexpr int IdleClientMs = 5000; // a client that says nothing is dropped

QByteArray encodeMessage(int message)
{
    QByteArray bytes(MessageSize, Qt::Uninitialized);
    qToLittleEndian<qint32>(message, bytes.data());
    return bytes;
}

// Where the socket file lives; QLocalServer puts plain names in the temp folder.
QString socketPath(const QString &name)
{
    return QDir::isAbsolutePath(name) ? name : QDir::tempPath() + QLatin1Char('/') + name;
}

} // namespace

QString SingleInstance::socketName(const QString &title)
{
    // The title hashed keeps the name short and a valid file name; the user
    // id and the per-user runtime folder keep users apart.
    const QByteArray hash = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString name = QStringLiteral("tavrinhub-%1-%2").arg(QString::fromLatin1(hash)).arg(uint(::getuid()));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = QDir::isAbsolutePath(runtime) && QDir(runtime).exists() ? runtime : QDir::tempPath();
    return folder + QLatin1Char('/') + name;
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen()
{
    if (m_server && m_server->isListening())
        return true;

    // Two copies started at the same moment must not both take the name.
    QLockFile lock(socketPath(m_serverName) + QLatin1String(".lock"));
    if (!lock.tryLock(5000))
        return false;

    {
        QLocalSocket probe;
        probe.connectToServer(m_serverName);
        if (probe.waitForConnected(2000)) {
            probe.abort();
            return false; // another instance answers
        }
    }
    // Nobody answers: whatever socket file is left belongs to a crashed run.
    QLocalServer::removeServer(m_serverName);

    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    return m_server->listen(m_serverName);
}

void SingleInstance::accept()
{
    while (QLocalSocket *client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readRequest(client); });
        QTimer::singleShot(IdleClientMs, client, [client] {
            if (!client->property("answered").toBool()) {
                client->abort();
                client->deleteLater();
            }
        });
        if (client->bytesAvailable() > 0)
            readRequest(client);
    }
}

void SingleInstance::readRequest(QLocalSocket *client)
{
    if (client->property("answered").toBool()) {
        client->readAll(); // one request per connection
        return;
    }
    if (client->bytesAvailable() < MessageSize)
        return;
    const QByteArray bytes = client->read(MessageSize);
    const int message = qFromLittleEndian<qint32>(bytes.constData());
    if (message != int(InstanceMessage::ShowWindow) && message != int(InstanceMessage::Quit)) {
        client->abort(); // garbage: no acknowledgement
        client->deleteLater();
        return;
    }
    client->setProperty("answered", true);

    // The handler may destroy this object (quitting does); the client must
    // outlive it to carry the acknowledgement.
    QPointer<SingleInstance> self(this);
    QLocalServer *server = m_server;
    client->setParent(nullptr);
    emit messageReceived(InstanceMessage(message));
    if (self)
        client->setParent(server);
    client->write(bytes);
    client->flush();
    client->disconnectFromServer();
}

bool SingleInstance::send(InstanceMessage message, const QString &serverName, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    const QByteArray request = encodeMessage(int(message));
    if (socket.write(request) != MessageSize)
        return false;
    socket.flush();
    while (socket.bytesAvailable() < MessageSize) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.read(MessageSize) == request;
}
