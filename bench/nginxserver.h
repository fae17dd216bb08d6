#pragma once

// Debian's nginx serving a folder on a free loopback port, as one process
// with Debian's own choices for static files (sendfile on, tcp_nopush on):
// the real server the benchmarks measure against.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace BenchKit {

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class NginxServer
{
public:
    ~NginxServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    static QString program()
    {
        return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }

    // Serves root; workDir holds its configuration, logs and temporary
    // folders. False when it does not answer within 10 s.
    bool start(const QString &root, const QString &workDir)
    {
        m_accessLog = workDir + QStringLiteral("/logs/access.log");
        QDir().mkpath(workDir + QStringLiteral("/logs"));
        m_port = freePort();
        const QByteArray dir = workDir.toUtf8();
        QByteArray config = "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + dir
            + "/logs/error.log;\npid " + dir + "/nginx.pid;\nevents {}\nhttp {\n"
            + "  log_format sent '$status $body_bytes_sent \"$http_range\"';\n  access_log " + dir
            + "/logs/access.log sent;\n"
            + "  sendfile on;\n  tcp_nopush on;\n";
        for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            config += "  " + QByteArray(temp) + "_temp_path " + dir + ";\n";
        config += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_port) + ";\n    root " + root.toUtf8()
            + ";\n  }\n}\n";
        QFile configFile(workDir + QStringLiteral("/nginx.conf"));
        if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size())
            return false;
        configFile.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program(), {QStringLiteral("-c"), configFile.fileName(), QStringLiteral("-p"), workDir});
        m_process.waitForStarted();
        QElapsedTimer waited;
        waited.start();
        while (m_process.state() == QProcess::Running && waited.elapsed() < 10000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    quint16 port() const { return m_port; }
    // The last request's status, body bytes sent and Range header, as logged.
    QByteArray lastRequest() const
    {
        QFile log(m_accessLog);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        return lines.isEmpty() ? QByteArray() : lines.last();
    }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_accessLog;
    quint16 m_port = 0;
};

} // namespace BenchKit
