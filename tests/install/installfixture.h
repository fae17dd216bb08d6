#pragma once

// What the install tests share: the built tavrin-portal with a catalog of
// demo games, a raw HTTP server that answers with canned bytes (for bodies
// that break off, servers that stall and redirects), and a program runner
// that records instead of running.

#include "install/programrunner.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace InstallFixture {

inline const QByteArray PortalJson = R"({
  "accounts": [ { "name": "player", "password": "tavrin123", "id": 10001 } ],
  "games": [
    { "id": 7, "version": 2, "name": "五子棋", "downloadAddress": "/down/setup/7.sh", "kind": 3 },
    { "id": -3, "version": 1, "name": "负号", "downloadAddress": "/down/setup/-3.sh", "kind": 3 },
    { "id": 8, "version": 1, "name": "无此文件", "downloadAddress": "/down/setup/missing.sh", "kind": 3 },
    { "id": 9, "version": 1, "name": "视窗程序", "downloadAddress": "/down/setup/9.exe", "kind": 3 }
  ],
  "rooms": [ { "gameId": 7, "launchNumber": 701, "name": "五子棋大厅", "launchText": "127.0.0.1:7701" },
             { "gameId": -3, "launchNumber": 31, "name": "负号房", "launchText": "127.0.0.1:7031" } ]
})";

inline QString portalAddress(const TestKit::PortalProcess &portal, const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(portal.webPort).arg(path);
}

// Admin call; true on HTTP 200.
inline bool admin(const TestKit::PortalProcess &portal, const QString &path, const QByteArray &form = {})
{
    return TestKit::adminPost(portal.adminPort, portal.adminToken, path, form).status == 200;
}

// Writes a file below the portal's files folder.
inline bool portalFile(TestKit::PortalProcess &portal, const QString &relative, const QByteArray &bytes)
{
    const QString path = portal.dir.filePath(QStringLiteral("files/") + relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers every request with the same bytes; closes after them unless
// keepOpen (a server that stalls).
class CannedHttpServer : public QObject
{
public:
    QByteArray response;
    // The answers to the first requests, in turn; response answers the rest.
    QList<QByteArray> answers;
    bool keepOpen = false;
    int requests = 0;
    QList<QByteArray> heads; // each request's line and headers

    bool listen()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_requests[socket] += socket->readAll();
                    if (!m_requests[socket].contains("\r\n\r\n"))
                        return;
                    ++requests;
                    heads << m_requests.take(socket);
                    socket->write(requests <= answers.size() ? answers[requests - 1] : response);
                    if (keepOpen)
                        return;
                    // A request the client sends on the closing connection
                    // (not yet aware of the close) is not answered, as by a
                    // real server: the client sends it again on a new one.
                    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                    socket->disconnectFromHost();
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString address(const QString &path = QStringLiteral("/file")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

// Records the programs it is asked to start; starts nothing.
class RecordingRunner : public ProgramRunner
{
public:
    QStringList waited;
    QList<QStringList> waitedArguments;
    QStringList windowsLines; // Windows command lines run
    QStringList detached;
    QList<QProcessEnvironment> environments;
    bool startable = true;
    int exitCode = 0; // of each program that ends
    int lastExitCode() const override { return exitCode; }

    int preparedAhead = 0; // times a Windows program was announced
    int cancels = 0;

    // Ends each program at once, as a program that could not be started does.
    void run(const QString &program, const QStringList &arguments, const QString &,
             const QProcessEnvironment &environment, Events events) override
    {
        waited << program;
        waitedArguments << arguments;
        environments << environment;
        end(events);
    }
    void runWindowsCommandLine(const QString &commandLine, const QString &, const QProcessEnvironment &environment,
                               Events events) override
    {
        windowsLines << commandLine;
        environments << environment;
        end(events);
    }
    void prepareAhead() override { ++preparedAhead; }
    void cancel() override { ++cancels; }
    bool startDetached(const QString &program, const QString &) override
    {
        detached << program;
        return startable;
    }

private:
    void end(Events &events)
    {
        if (startable && events.started)
            events.started();
        if (events.ended)
            events.ended(startable ? Outcome::Ended : Outcome::NotStarted);
    }
};

} // namespace InstallFixture
