#pragma once

// The built tavrin-portal, started on free loopback ports for one test. The
// test's CMakeLists names the program in TAVRIN_PORTAL_EXE.

#include "portal/portalports.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#ifndef TAVRIN_PORTAL_EXE
#error "TAVRIN_PORTAL_EXE must name the built tavrin-portal"
#endif

namespace TestKit {

class PortalProcess
{
public:
    quint16 sessionPort = 0;
    quint16 webPort = 0;
    quint16 adminPort = 0;
    QByteArray adminToken;  // read from the token file once the portal listens
    QTemporaryDir dir;
    // Runs in the child before the portal starts (resource limits).
    std::function<void()> childSetup;

    ~PortalProcess() { stop(); }

    // Writes the data file and starts the portal; sessionPort 0 lets it pick.
    bool start(const QByteArray &dataJson, quint16 requestedSessionPort = 0)
    {
        if (!dir.isValid())
            return false;
        QFile data(dir.filePath(QStringLiteral("portal.json")));
        if (!data.open(QIODevice::WriteOnly) || data.write(dataJson) != dataJson.size())
            return false;
        data.close();
        QDir(dir.path()).mkpath(QStringLiteral("files/down"));
        return launch({QStringLiteral("--port"), QString::number(requestedSessionPort), QStringLiteral("--web-port"),
                       QStringLiteral("0"), QStringLiteral("--admin-port"), QStringLiteral("0"),
                       QStringLiteral("--data"), data.fileName(), QStringLiteral("--files"),
                       dir.filePath(QStringLiteral("files"))});
    }

    // Starts the portal with these arguments (and its admin token file in
    // dir unless they name one) and waits for its listening line. Its log
    // goes to the test's own error output, or, with keepLog, waits for readLog.
    bool launch(QStringList arguments, bool keepLog = false)
    {
        if (!arguments.contains(QStringLiteral("--admin-token")))
            arguments << QStringLiteral("--admin-token") << dir.filePath(QStringLiteral("admin.token"));
        const QString tokenFile = arguments.value(arguments.indexOf(QStringLiteral("--admin-token")) + 1);
        m_process.setProgram(QStringLiteral(TAVRIN_PORTAL_EXE));
        m_process.setArguments(arguments);
        if (childSetup)
            m_process.setChildProcessModifier(childSetup);
        m_process.setProcessChannelMode(keepLog ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(500)) {
                if (m_process.state() == QProcess::NotRunning)
                    return false;
                continue;
            }
            while (m_process.canReadLine()) {
                if (const auto ports = parseListeningLine(QString::fromUtf8(m_process.readLine()))) {
                    sessionPort = ports->session;
                    webPort = ports->web;
                    adminPort = ports->admin;
                    QFile token(tokenFile);
                    if (!token.open(QIODevice::ReadOnly))
                        return false;
                    adminToken = token.readAll().trimmed();
                    return true;
                }
            }
        }
        return false;
    }

    // What the portal logged since the last call (launched with keepLog).
    QByteArray readLog() { return m_process.readAllStandardError(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
};

} // namespace TestKit
