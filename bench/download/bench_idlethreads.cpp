// The background download worker idle with an empty queue: how often its
// thread wakes up in the given time (30 s by default), counted from the
// kernel's context switches of that thread, and of the whole process.
//   bench_idlethreads [seconds]

#include "install/downloadworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

struct Switches
{
    long voluntary = 0;
    long involuntary = 0;
    long total() const { return voluntary + involuntary; }
};

Switches switchesOf(const QString &statusPath)
{
    Switches out;
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            out.voluntary = line.mid(24).trimmed().toLong();
        else if (line.startsWith("nonvoluntary_ctxt_switches:"))
            out.involuntary = line.mid(27).trimmed().toLong();
    }
    return out;
}

// The task of the thread with this name, as "/proc/self/task/TID".
QString taskNamed(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tasks.filePath(tid);
    }
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;

    DownloadWorker worker;
    worker.start();
    QThread::msleep(200);
    const QString task = taskNamed("DownloadWorker");
    if (task.isEmpty()) {
        std::fprintf(stderr, "the worker thread was not found\n");
        return 1;
    }
    const Switches workerBefore = switchesOf(task + QStringLiteral("/status"));
    const Switches processBefore = switchesOf(QStringLiteral("/proc/self/status"));
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const Switches workerAfter = switchesOf(task + QStringLiteral("/status"));
    const Switches processAfter = switchesOf(QStringLiteral("/proc/self/status"));
    std::printf("idle for %d s: worker thread %ld wake-ups (goal 0); main thread %ld context switches\n", seconds,
                workerAfter.total() - workerBefore.total(), processAfter.total() - processBefore.total());
    worker.stop();
    return 0;
}
