// The whole client's memory with every browser loaded (the panels, the
// account page after the silent login and the message window), as the
// proportional set size of all its processes; then its wake-ups over an idle
// minute, by thread. Against the built tavrin-portal; needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bin/bench_memory [idle seconds]
#include "bench/clientrun.h"
#include "tests/common/loopback.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cstdio>
#include <map>

namespace {

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process and every descendant.
QList<qint64> processTree(qint64 root)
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

qint64 fieldKb(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Context switches of every thread of the tree, by process and thread name.
std::map<QString, qint64> Switches(qint64 root)
{
    std::map<QString, qint64> counts;
    for (qint64 pid : processTree(root)) {
        const QString process = QString::fromUtf8(readProc(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed());
        const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &task : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QByteArray status = readProc(taskDir + '/' + task + "/status");
            const QString thread = QString::fromUtf8(readProc(taskDir + '/' + task + "/comm").trimmed());
            counts[QStringLiteral("%1 %2 / %3").arg(pid).arg(process, thread)] +=
                fieldKb(status, "voluntary_ctxt_switches") + fieldKb(status, "nonvoluntary_ctxt_switches");
        }
    }
    return counts;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const QString data = qEnvironmentVariableIsSet("TAVRIN_DATA_DIR") ? qEnvironmentVariable("TAVRIN_DATA_DIR")
                                                                        : QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_memory needs a display (xvfb-run)\n", stderr);
        return 1;
    }
    BenchKit::ClientRun run;
    if (!run.prepare(data, true)) {
        std::fputs("could not prepare the run (portal or program folder)\n", stderr);
        return 1;
    }
    run.start();
    if (run.waitFor("/mini/main/") < 0 || run.waitFor("login.aspx") < 0) {
        std::fputs("the main page or the account page never came\n", stderr);
        return 1;
    }
    // Every browser: the message window too.
    TestKit::adminPost(run.portal.adminPort, run.portal.adminToken, QStringLiteral("/message"), "title=bench&text=memory");
    run.waitFor("pop.htm");
    QThread::sleep(5);

    const qint64 root = run.client.processId();
    qint64 pss = 0, rss = 0, own = 0;
    int processes = 0;
    for (qint64 pid : processTree(root)) {
        const QByteArray rollup = readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.isEmpty())
            continue;
        ++processes;
        pss += fieldKb(rollup, "Pss");
        rss += fieldKb(rollup, "Rss");
        own += fieldKb(rollup, "Private_Clean") + fieldKb(rollup, "Private_Dirty");
        std::printf("  %lld %-16s Pss %6lld kB\n", (long long)pid,
                    readProc(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed().constData(),
                    (long long)fieldKb(rollup, "Pss"));
    }
    // Pss shares the libraries' pages among every process that maps them,
    // other programs too: the private part is the steadier figure.
    std::printf("memory with every browser loaded: Pss %.1f MB (private %.1f MB, Rss %.1f MB) in %d processes"
                " (goal <= 150 MB)\n",
                pss / 1024.0, own / 1024.0, rss / 1024.0, processes);

    std::printf("idle for %d s, logged in...\n", idleSeconds);
    std::fflush(stdout);
    const auto before = Switches(root);
    QThread::sleep(idleSeconds);
    const auto after = Switches(root);
    qint64 total = 0;
    for (const auto &[thread, count] : after) {
        const auto it = before.find(thread);
        const qint64 woke = count - (it == before.end() ? 0 : it->second);
        if (woke > 0)
            std::printf("  %6lld  %s\n", (long long)woke, qPrintable(thread));
        total += std::max<qint64>(0, woke);
    }
    std::printf("wake-ups over %d s: %lld in all (%.1f per second)\n", idleSeconds, (long long)total,
                double(total) / idleSeconds);
    run.stop();
    return 0;
}
