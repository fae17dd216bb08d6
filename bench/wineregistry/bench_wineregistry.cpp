// The installed-games lookup over a large Wine registry: a generated
// "user.reg" of the given size (the games' keys at its end, as a prefix that
// has seen many programs has them), looked up the way a double-click and a
// catalog rebuild do. Reference, same run: reading the file's bytes alone.
// Reports the time of the first lookup, of the lookups after it, and the
// resident memory the client keeps once the lookups are done.
//   bench_wineregistry [megabytes] [lookups]   (64 and 20 by default)
#include "catalog/installed.h"
#include "files/registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// VmRSS (resident now) or VmHWM (resident at the peak) in kB.
long statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The peak starts again from what is resident now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Keys as wine writes them: a time, a class line now and then, values of every kind.
QByteArray userReg(qint64 bytes)
{
    QByteArray out("WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n");
    out.reserve(bytes + 4096);
    for (int k = 0; out.size() < bytes; ++k) {
        out += "\n[Software\\\\Classes\\\\CLSID\\\\{" + QByteArray::number(k, 16).rightJustified(8, '0')
            + "-0000-0000-C000-000000000046}\\\\InprocServer32] 1700000000\n#time=1d9c4f1a2b3c4d5\n";
        out += "@=\"C:\\\\windows\\\\system32\\\\ole32.dll\"\n\"ThreadingModel\"=\"Both\"\n";
        out += "\"Flags\"=dword:00000" + QByteArray::number(k % 4096, 16).rightJustified(3, '0') + "\n";
        if (k % 4 == 0)
            out += "\"Data\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n"
                   "  18,19,1a,1b,1c,1d,1e,1f\n";
    }
    for (int id = 1; id <= 100; ++id)
        out += "\n[Software\\\\Tavrn\\\\InstalledGame\\\\" + QByteArray::number(id)
            + "] 1700000000\n\"GamePath\"=\"C:\\\\Games\\\\" + QByteArray::number(id) + "\\\\game.exe\"\n\"Version\"=\"3\"\n";
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const int lookups = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("wine"));
    QDir().mkpath(prefix + QStringLiteral("/drive_c/Games"));
    QDir().mkpath(prefix + QStringLiteral("/dosdevices"));
    QFile::link(QStringLiteral("../drive_c"), prefix + QStringLiteral("/dosdevices/c:"));
    {
        QFile file(prefix + QStringLiteral("/user.reg"));
        // A little under the size, as the reader refuses files above 64 MB.
        if (!file.open(QIODevice::WriteOnly) || file.write(userReg(megabytes * 1000 * 1000 - 100000)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    const qint64 size = QFileInfo(prefix + QStringLiteral("/user.reg")).size();

    // The reference: the bytes alone, best of 3.
    double readMs = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        QFile file(prefix + QStringLiteral("/user.reg"));
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        readMs = std::min(readMs, clock.nsecsElapsed() / 1e6);
        if (bytes.size() != size)
            return 1;
    }

    const long idleKb = statusKb("VmRSS");
    resetPeak();
    const Registry registry(dir.filePath(QStringLiteral("registry.reg")));
    const InstalledGames games(registry, WinePrefix(prefix));
    std::vector<double> times;
    for (int i = 0; i < lookups; ++i) {
        QElapsedTimer clock;
        clock.start();
        int32_t version = 0;
        const QString path = games.lookup(1 + i % 100, version);
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (path.isEmpty() || version != 3) {
            std::fprintf(stderr, "lookup %d found nothing\n", i);
            return 1;
        }
    }
    const long afterKb = statusKb("VmRSS");
    const long peakKb = statusKb("VmHWM");
    const std::vector<double> later(times.begin() + 1, times.end());
    std::printf("user.reg %.1f MB; reading its bytes %.1f ms\n", size / 1e6, readMs);
    std::printf("first lookup %.1f ms (%.2f of the read), later lookups median %.3f ms (%.4f of the read)\n",
                times[0], times[0] / readMs, median(later), median(later) / readMs);
    std::printf("resident above idle: %ld kB at the peak, %ld kB after %d lookups\n", peakKb - idleKb,
                afterKb - idleKb, lookups);
    return 0;
}
