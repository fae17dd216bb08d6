#pragma once

// The built tavrinhub as a player starts it, against the built tavrin-portal
// on free loopback ports: a copy of the program in a folder of its own with
// "portal.ini" and, for a logged-in run, "user.dat" remembering "player".
// Its own config, runtime and registry folders keep it apart from any other
// client on the machine. Needs a display (run under xvfb-run).

#include "store/accounts.h"
#include "store/passwordcipher.h"
#include "tests/common/portalprocess.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace BenchKit {

class ClientRun
{
public:
    TestKit::PortalProcess portal;
    QTemporaryDir root;
    QString folder;
    QProcess client;

    ~ClientRun() { stop(); }

    bool prepare(const QString &dataDir, bool loggedIn)
    {
        if (!root.isValid() || !portal.launch({"--port", "0", "--web-port", "0", "--admin-port", "0"}))
            return false;
        for (const char *dir : {"home", "run", "program"})
            QDir(root.path()).mkpath(dir);
        QFile::setPermissions(root.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        folder = root.filePath("program") + '/';
        if (!QFile::copy(TAVRINHUB_PROGRAM, folder + "tavrinhub"))
            return false;
        for (const char *dir : {"img", "pages", "Sound", "wave"})
            QFile::link(dataDir + '/' + dir, folder + dir);
        TestKit::writeFile(folder + "portal.ini", QStringLiteral("[portal]\nserver=127.0.0.1\nport=%1\nweb=127.0.0.1:%2\n")
                                                      .arg(portal.sessionPort)
                                                      .arg(portal.webPort)
                                                      .toLatin1());
        if (loggedIn) {
            SavedAccount account {};
            account.passwordSaved = 1;
            std::strcpy(account.userName, "player");
            std::strcpy(account.passwordText, "tavrin123");
            encipherPassword(account.passwordText);
            QByteArray file("TAVR1.0.1\0", 10);
            QByteArray lastUser(20, '\0');
            lastUser.replace(0, 6, "player");
            file += lastUser + TestKit::le32(1) + TestKit::bytesOf(account);
            TestKit::writeFile(folder + "user.dat", file);
            TestKit::writeFile(folder + "set.ini", "[option]\r\nsaveuser=1\r\nsavepwd=1\r\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", root.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
        env.insert("TAVRINHUB_REGISTRY", root.filePath("home/registry.reg"));
        env.insert("QT_LOGGING_RULES", "tavrinhub.app.debug=true;tavrinhub.ui.debug=true");
        env.remove("QT_QPA_PLATFORM");
        if (::geteuid() == 0)
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        client.setProcessEnvironment(env);
        client.setProgram(folder + "tavrinhub");
        client.setProcessChannelMode(QProcess::SeparateChannels);
        return true;
    }

    void start()
    {
        m_lines.clear();
        m_clock.start();
        client.start();
        client.setReadChannel(QProcess::StandardError);
    }

    // Milliseconds from the start until the client logged a line holding the
    // text, or -1 when it did not within the time-out.
    qint64 waitFor(const QByteArray &text, int timeoutMs = 30000)
    {
        QElapsedTimer waited;
        waited.start();
        qsizetype checked = 0;
        for (;;) {
            for (; checked < m_lines.size(); ++checked)
                if (m_lines[checked].second.contains(text))
                    return m_lines[checked].first;
            if (waited.elapsed() > timeoutMs)
                return -1;
            if (!client.waitForReadyRead(20) && client.state() == QProcess::NotRunning)
                return -1;
            while (client.canReadLine())
                m_lines.append({m_clock.elapsed(), client.readLine()});
        }
    }

    void stop()
    {
        if (client.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(client.processId()), SIGTERM);
        if (!client.waitForFinished(20000)) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

private:
    QElapsedTimer m_clock;
    QList<std::pair<qint64, QByteArray>> m_lines;
};

} // namespace BenchKit
