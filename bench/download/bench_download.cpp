// The setup download against curl on loopback: a body of the given size
// (1 GB by default) served by the built tavrin-portal from its files folder,
// fetched by HttpDownload and by curl into files on the same disk. Prints
// both throughputs, their ratio, and the client's resident memory above idle
// at its peak during the download (sampled every 20 ms).
//   bench_download [megabytes] [rounds]

#include "install/httpdownload.h"
#include "tests/common/portalprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Resident set of this process, in kB.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qint64 size = megabytes * 1024 * 1024;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));

    TestKit::PortalProcess portal;
    if (!portal.start("{}")) {
        std::fprintf(stderr, "tavrin-portal did not start\n");
        return 1;
    }
    // A sparse file: the disk of the server side costs nothing.
    const QString body = portal.dir.filePath(QStringLiteral("files/down/big.bin"));
    {
        QFile file(body);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(body));
            return 1;
        }
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1/down/big.bin").arg(portal.webPort);
    const QString target = portal.dir.filePath(QStringLiteral("fetched.bin"));

    std::printf("body %lld MB on loopback, %d rounds\n", megabytes, rounds);
    qint64 bestClient = 0, bestCurl = 0;
    std::vector<double> ratios;
    long peakAboveIdle = 0;
    for (int round = 0; round < rounds; ++round) {
        HttpDownload download;
        const long idle = residentKb();
        long peak = idle;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
        sampler.start(20);
        QElapsedTimer clock;
        clock.start();
        const auto result = download.get(address, target);
        const qint64 clientMs = clock.elapsed();
        sampler.stop();
        if (result != HttpDownload::Result::Succeeded || QFileInfo(target).size() != size) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(download.errorString()));
            return 1;
        }
        QFile::remove(target);
        peakAboveIdle = std::max(peakAboveIdle, peak - idle);

        qint64 curlMs = 0;
        if (!curl.isEmpty()) {
            clock.restart();
            QProcess::execute(curl, {QStringLiteral("-s"), QStringLiteral("-o"), target, address});
            curlMs = clock.elapsed();
            QFile::remove(target);
        }
        std::printf("round %d: client %.0f MB/s (%lld ms), curl %.0f MB/s (%lld ms), peak RSS above idle %ld kB\n",
                    round + 1, mbPerSecond(size, clientMs), clientMs, mbPerSecond(size, curlMs), curlMs,
                    peak - idle);
        if (clientMs > 0 && curlMs > 0)
            ratios.push_back(double(curlMs) / double(clientMs));
        bestClient = bestClient == 0 ? clientMs : std::min(bestClient, clientMs);
        bestCurl = bestCurl == 0 ? curlMs : std::min(bestCurl, curlMs);
    }
    std::printf("best: client %.0f MB/s, curl %.0f MB/s, ratio %.2f (goal >= 0.9); peak RSS above idle %ld kB\n",
                mbPerSecond(size, bestClient), mbPerSecond(size, bestCurl),
                bestClient > 0 && bestCurl > 0 ? double(bestCurl) / double(bestClient) : 0.0, peakAboveIdle);
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        std::printf("median of the rounds' ratios (client / curl): %.2f\n", ratios[ratios.size() / 2]);
    return 0;
}
