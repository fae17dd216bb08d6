#pragma once

// The built tavrinhub as a player starts it, against the built tavrin-portal
// on free loopback ports: a copy of the program in a folder of its own with
// "portal.ini" and, for a logged-in run, "user.dat" remembering "player".
// Its own config, runtime and registry folders keep it apart from any other
// client on the machine. The reference programs it is measured against are
// started the same way and timed by the same lines on their error output.
// Needs a display (run under xvfb-run).

#include "store/accounts.h"
#include "store/passwordcipher.h"
#include "tests/common/portalprocess.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

namespace BenchKit {

inline QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Name:   value kB" field of a /proc file.
inline qint64 procField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The process and every descendant.
inline QList<qint64> processTree(qint64 root)
{
    QList<qint64> all{root};
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString taskDir = QStringLiteral("/proc/%1/task").arg(all[i]);
        for (const QString &task : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray &child : readProc(taskDir + '/' + task + "/children").split(' '))
                if (!child.trimmed().isEmpty())
                    all << child.trimmed().toLongLong();
    }
    return all;
}

// Gone, or a zombie nobody has reaped yet.
inline bool processGone(qint64 pid)
{
    const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return stat.isEmpty() || end < 0 || stat.mid(end + 2, 1) == "Z";
}

// Private memory (Private_Clean + Private_Dirty) of the whole tree, its
// written part and its proportional share, in kB; one line per process goes
// to out when given. The clean part is mostly library pages that no other
// process on the machine maps at the moment: it swings with what else runs
// (another Qt WebEngine program takes tens of MB off it); the written part
// (heap, anonymous pages, relocated data) does not.
struct TreeMemory
{
    qint64 privateKb = 0;
    qint64 dirtyKb = 0;
    qint64 pssKb = 0;
    int processes = 0;
};

inline TreeMemory treeMemory(qint64 root, FILE *out = nullptr)
{
    TreeMemory memory;
    for (qint64 pid : processTree(root)) {
        const QByteArray rollup = readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.isEmpty())
            continue;
        ++memory.processes;
        const qint64 own = procField(rollup, "Private_Clean") + procField(rollup, "Private_Dirty");
        memory.privateKb += own;
        memory.dirtyKb += procField(rollup, "Private_Dirty");
        memory.pssKb += procField(rollup, "Pss");
        if (out)
            std::fprintf(out, "    %lld %-16s private %7.1f MB (written %7.1f MB), Pss %7.1f MB\n", (long long)pid,
                         readProc(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed().constData(), own / 1024.0,
                         procField(rollup, "Private_Dirty") / 1024.0, procField(rollup, "Pss") / 1024.0);
    }
    return memory;
}

// Context switches of every thread of the tree, by process and thread name.
inline std::map<QString, qint64> treeSwitches(qint64 root)
{
    std::map<QString, qint64> counts;
    for (qint64 pid : processTree(root)) {
        const QString process = QString::fromUtf8(readProc(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed());
        const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &task : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QByteArray status = readProc(taskDir + '/' + task + "/status");
            const QString thread = QString::fromUtf8(readProc(taskDir + '/' + task + "/comm").trimmed());
            counts[QStringLiteral("%1 %2 / %3").arg(pid).arg(process, thread)] +=
                procField(status, "voluntary_ctxt_switches") + procField(status, "nonvoluntary_ctxt_switches");
        }
    }
    return counts;
}

// The one-minute load average.
inline QByteArray loadAverage()
{
    return readProc(QStringLiteral("/proc/loadavg")).split(' ').value(0);
}

template<typename T>
T median(std::vector<T> values)
{
    if (values.empty())
        return T(-1);
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A program timed from its start by the lines it writes on its error output.
class TimedRun
{
public:
    QProcess process;

    TimedRun() = default;
    TimedRun(const TimedRun &) = delete;
    TimedRun &operator=(const TimedRun &) = delete;
    ~TimedRun() { stop(); }

    void setUp(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardOutputFile(QProcess::nullDevice());
    }

    void start()
    {
        m_lines.clear();
        m_clock.start();
        process.start();
        process.setReadChannel(QProcess::StandardError);
    }

    qint64 pid() const { return process.processId(); }

    // Milliseconds from the start until the program wrote a line holding the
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
            if (!process.waitForReadyRead(20) && process.state() == QProcess::NotRunning)
                return -1;
            while (process.canReadLine())
                m_lines.append({m_clock.elapsed(), process.readLine()});
        }
    }

    // Ends the program and waits until every process of its tree is gone,
    // so that the next launch starts on a quiet machine.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        const QList<qint64> tree = processTree(pid());
        ::kill(pid_t(pid()), SIGTERM);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        QElapsedTimer waited;
        waited.start();
        const auto allGone = [&tree] { return std::all_of(tree.begin(), tree.end(), processGone); };
        while (!allGone() && waited.elapsed() < 10000)
            QThread::msleep(20);
        for (qint64 pid : tree)
            if (!processGone(pid))
                ::kill(pid_t(pid), SIGKILL);
    }

private:
    QElapsedTimer m_clock;
    QList<std::pair<qint64, QByteArray>> m_lines;
};

class ClientRun : public TimedRun
{
public:
    TestKit::PortalProcess portal;
    QTemporaryDir root;
    QString folder;

    bool prepare(const QString &dataDir, bool loggedIn)
    {
        if (!root.isValid() || !portal.launch({"--port", "0", "--web-port", "0", "--admin-port", "0"}))
            return false;
        for (const char *dir : {"home", "run", "program"})
            QDir(root.path()).mkpath(dir);
        QFile::setPermissions(root.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        folder = root.filePath("program") + '/';
        if (!QFile::copy(TAVRINHUB_PROGRAM, folder + "tavrinhub")
            || !QFile::copy(TAVRINHUB_WEB_MODULE, folder + "tavrinhub-web.so"))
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
        QProcessEnvironment env = environment();
        env.insert("TAVRINHUB_REGISTRY", root.filePath("home/registry.reg"));
        env.insert("QT_LOGGING_RULES", "tavrinhub.app.debug=true;tavrinhub.ui.debug=true");
        setUp(folder + "tavrinhub", {}, env);
        return true;
    }

    // What the client and the reference programs run in: folders of their
    // own, a display, and the web engine's sandbox off for root.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", root.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
        env.remove("QT_QPA_PLATFORM");
        if (::geteuid() == 0)
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return env;
    }

    // The portal web site's address of the path.
    QString webAddress(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(portal.webPort).arg(path);
    }

    // A reference program of bench/reference beside the client's build.
    void setUpReference(TimedRun &reference, const QString &program, const QStringList &arguments = {}) const
    {
        reference.setUp(program, arguments, environment());
    }
};

} // namespace BenchKit
