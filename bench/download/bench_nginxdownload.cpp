// A large setup from Debian's nginx on loopback, fetched by the client's
// download (bench_fetch, one process per download) and by curl in turn,
// each into a file on the same disk: wall time, CPU time and peak memory of
// the whole process, as ratios to curl. The client syncs the file to the
// disk before renaming it, which curl does not; a third figure is curl
// followed by the same sync, to say what that promise costs. Last, what a
// break costs: the client is killed half way and started again, and the
// second run's time and the bytes nginx sent it are set against a whole
// download's.
//   bench_nginxdownload [megabytes] [rounds]

#include "bench/nginxserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Run
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
};

// Runs a program to its end: its wall time, its CPU time and its peak
// resident memory from the kernel's own account (wait4).
Run runProgram(const QStringList &command)
{
    std::vector<QByteArray> bytes;
    for (const QString &part : command)
        bytes.push_back(QFile::encodeName(part));
    std::vector<char *> argv;
    for (QByteArray &part : bytes)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    Run run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKb = usage.ru_maxrss;
    return run;
}

double syncSeconds(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return clock.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 1024;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    const qint64 size = megabytes * 1024 * 1024;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    const QString fetch = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_fetch");
    if (curl.isEmpty() || BenchKit::NginxServer::program().isEmpty() || !QFile::exists(fetch)) {
        std::fprintf(stderr, "needs curl, nginx and bench_fetch beside this program\n");
        return 1;
    }
    // Beside the build, not in /tmp (often memory): the disk is part of it.
    QTemporaryDir work(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_nginxdownload-XXXXXX"));
    const QString root = work.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    {
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(20).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QFile file(root + QStringLiteral("/big.bin"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    {
        QFile tiny(root + QStringLiteral("/tiny.bin"));
        tiny.open(QIODevice::WriteOnly);
        tiny.write("x");
    }
    BenchKit::NginxServer nginx;
    if (!nginx.start(root, work.filePath(QStringLiteral("nginx")))) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(nginx.port());
    const QString ours = work.filePath(QStringLiteral("ours.bin"));
    const QString theirs = work.filePath(QStringLiteral("curl.bin"));
    const auto oursRun = [&] {
        QFile::remove(ours);
        return runProgram({fetch, url, ours});
    };
    const auto curlRun = [&] {
        QFile::remove(theirs);
        return runProgram({curl, QStringLiteral("-s"), QStringLiteral("-o"), theirs, url});
    };
    std::printf("%lld MB from nginx on loopback into %s, %d rounds, each going first in turn\n", megabytes,
                qPrintable(work.path()), rounds);
    oursRun();
    curlRun();
    // The same program fetching one byte: what it holds before any body.
    const Run idle = runProgram({fetch, QStringLiteral("http://127.0.0.1:%1/tiny.bin").arg(nginx.port()),
                                 work.filePath(QStringLiteral("tiny.bin"))});

    std::vector<double> oursTime, curlTime, syncedTime, ratio, syncedRatio, cpuRatio, oursPeak, curlPeak;
    for (int round = 0; round < rounds; ++round) {
        Run a, b;
        if (round % 2 == 0) {
            a = oursRun();
            b = curlRun();
        } else {
            b = curlRun();
            a = oursRun();
        }
        const double synced = b.seconds + syncSeconds(theirs);
        if (!a.ok || !b.ok || QFileInfo(ours).size() != size || QFileInfo(theirs).size() != size) {
            std::fprintf(stderr, "a download failed\n");
            return 1;
        }
        std::printf("round %d: ours %.2f s (%.2f CPU-s, %ld kB peak), curl %.2f s (%.2f CPU-s, %ld kB), curl + sync "
                    "%.2f s\n",
                    round + 1, a.seconds, a.cpuSeconds, a.peakKb, b.seconds, b.cpuSeconds, b.peakKb, synced);
        std::fflush(stdout);
        oursTime.push_back(a.seconds);
        curlTime.push_back(b.seconds);
        syncedTime.push_back(synced);
        ratio.push_back(b.seconds / a.seconds);
        syncedRatio.push_back(synced / a.seconds);
        cpuRatio.push_back(b.cpuSeconds > 0 ? a.cpuSeconds / b.cpuSeconds : 0);
        oursPeak.push_back(a.peakKb);
        curlPeak.push_back(b.peakKb);
    }
    std::printf("throughput against curl %.2f, against curl + sync %.2f (medians of the rounds' ratios; "
                "above 1 is faster)\n",
                median(ratio), median(syncedRatio));
    std::printf("median wall time: ours %.2f s, curl %.2f s, curl + sync %.2f s; CPU time ours / curl %.2f\n",
                median(oursTime), median(curlTime), median(syncedTime), median(cpuRatio));
    std::printf("peak memory of the process: ours %.1f MB, curl %.1f MB (medians); ours %.1f MB above its "
                "peak for a one-byte file\n",
                median(oursPeak) / 1024, median(curlPeak) / 1024, (median(oursPeak) - idle.peakKb) / 1024);

    // A break half way: killed once the part holds half the file.
    QFile::remove(ours);
    const QString part = ours + QStringLiteral(".part");
    pid_t pid = 0;
    std::vector<QByteArray> args{QFile::encodeName(fetch), url.toUtf8(), QFile::encodeName(ours)};
    char *argvKilled[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    if (posix_spawn(&pid, argvKilled[0], nullptr, nullptr, argvKilled, environ) != 0)
        return 1;
    while (QFileInfo(part).size() < size / 2)
        ::usleep(1000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const qint64 kept = QFileInfo(part).size();
    const Run continued = runProgram({fetch, url, ours});
    const QByteArray logged = nginx.lastRequest();
    const qint64 sent = logged.split(' ').value(1).toLongLong();
    if (!continued.ok || QFileInfo(ours).size() != size) {
        std::fprintf(stderr, "the continued download failed\n");
        return 1;
    }
    std::printf("continued after a kill at %.0f%%: %.2f s (%.2f of a whole download's median), nginx sent %lld "
                "bytes (%.2f of the file; its log: %s)\n",
                100.0 * double(kept) / double(size), continued.seconds, continued.seconds / median(oursTime),
                sent, double(sent) / double(size), logged.constData());
    return 0;
}
