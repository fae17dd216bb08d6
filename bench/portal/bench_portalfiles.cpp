// A large file from the portal's web site against Debian's nginx serving the
// same file on loopback, curl fetching it from each in turn: the throughput
// and the server's CPU time per gigabyte (from /proc), as ratios to nginx.
// nginx runs as one process with Debian's own choices for static files
// (sendfile on, tcp_nopush on). The file holds real bytes, written once; it
// stays in the page cache, so the disk plays no part.
//   bench_portalfiles [megabytes] [rounds]

#include "bench/nginxserver.h"
#include "tests/common/portalprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// CPU time of a process's threads so far, in seconds (the scheduler's nanoseconds).
double cpuSeconds(qint64 pid)
{
    double sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            sum += double(stat.readAll().split(' ').value(0).toLongLong()) / 1e9;
    }
    return sum;
}

// A field of /proc/PID/status, in kB.
long statusKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct Fetch
{
    double seconds = 0;   // curl's own time for the whole transfer
    qint64 bytes = 0;
    double serverCpu = 0; // seconds
};

Fetch fetch(const QString &curl, const QString &url, qint64 serverPid)
{
    Fetch result;
    const double before = cpuSeconds(serverPid);
    QProcess client;
    client.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                        QStringLiteral("%{size_download} %{time_total}"), url});
    client.waitForFinished(600000);
    const QList<QByteArray> figures = client.readAllStandardOutput().split(' ');
    result.bytes = figures.value(0).toLongLong();
    result.seconds = figures.value(1).toDouble();
    // The server may still be closing the connection.
    QThread::msleep(50);
    result.serverCpu = cpuSeconds(serverPid) - before;
    return result;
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
    if (curl.isEmpty() || BenchKit::NginxServer::program().isEmpty()) {
        std::fprintf(stderr, "needs curl and nginx (Debian's nginx-light or nginx)\n");
        return 1;
    }

    TestKit::PortalProcess portal;
    if (!portal.start("{}")) {
        std::fprintf(stderr, "tavrin-portal did not start\n");
        return 1;
    }
    const QString files = portal.dir.filePath(QStringLiteral("files"));
    const QString body = files + QStringLiteral("/down/big.bin");
    {
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(22).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QFile file(body);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(body));
            return 1;
        }
        for (qint64 written = 0; written < size; written += block.size())
            if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) <= 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(body));
                return 1;
            }
    }

    BenchKit::NginxServer nginx;
    if (!nginx.start(files, portal.dir.filePath(QStringLiteral("nginx")))) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const quint16 nginxPort = nginx.port();

    const QString portalUrl = QStringLiteral("http://127.0.0.1:%1/down/big.bin").arg(portal.webPort);
    const QString nginxUrl = QStringLiteral("http://127.0.0.1:%1/down/big.bin").arg(nginxPort);
    std::printf("%lld MB file on loopback, %d rounds, curl to /dev/null\n", megabytes, rounds);
    // Once each, unmeasured: the page cache and both servers warm.
    fetch(curl, portalUrl, portal.processId());
    fetch(curl, nginxUrl, nginx.processId());
    const long idleRss = statusKb(portal.processId(), "VmRSS:");

    std::vector<double> ourRate, nginxRate, ourCpu, nginxCpu, rateRatio, cpuRatio;
    const double gigabytes = double(size) / (1024.0 * 1024.0 * 1024.0);
    for (int round = 0; round < rounds; ++round) {
        const Fetch ours = fetch(curl, portalUrl, portal.processId());
        const Fetch theirs = fetch(curl, nginxUrl, nginx.processId());
        if (ours.bytes != size || theirs.bytes != size) {
            std::fprintf(stderr, "short body: portal %lld, nginx %lld of %lld bytes\n", ours.bytes, theirs.bytes, size);
            return 1;
        }
        const double a = double(size) / 1e6 / ours.seconds;
        const double b = double(size) / 1e6 / theirs.seconds;
        std::printf("round %d: portal %.0f MB/s, %.3f CPU-s per GB; nginx %.0f MB/s, %.3f CPU-s per GB\n", round + 1, a,
                    ours.serverCpu / gigabytes, b, theirs.serverCpu / gigabytes);
        ourRate.push_back(a);
        nginxRate.push_back(b);
        ourCpu.push_back(ours.serverCpu / gigabytes);
        nginxCpu.push_back(theirs.serverCpu / gigabytes);
        rateRatio.push_back(a / b);
        cpuRatio.push_back(theirs.serverCpu > 0 ? ours.serverCpu / theirs.serverCpu : 0.0);
    }
    std::printf("throughput  portal %.0f MB/s, nginx %.0f MB/s (medians); ratio %.3f (portal / nginx, median of the "
                "rounds' ratios)\n",
                median(ourRate), median(nginxRate), median(rateRatio));
    std::printf("server CPU  portal %.3f s per GB, nginx %.3f s per GB (medians); ratio %.2f (portal / nginx)\n",
                median(ourCpu), median(nginxCpu), median(cpuRatio));
    std::printf("portal memory  %ld kB resident before the rounds, %ld kB after, %ld kB at its peak\n", idleRss,
                statusKb(portal.processId(), "VmRSS:"), statusKb(portal.processId(), "VmHWM:"));
    return 0;
}
