// The time a first Windows install spends preparing the client's Wine
// prefix: each run makes a fresh prefix in a temporary folder, as the first
// Windows setup of a player does (wineboot, then the wait for the prefix's
// server to write its registry), and reports the time, the prefix's size on
// disk and the time a second preparation of the same prefix takes.
//   bench_wineprefix [runs]   (3 by default)

#include "wine/wineprefix.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

qint64 diskBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    if (WinePrefix::wineProgram().isEmpty()) {
        std::fprintf(stderr, "Wine is not installed (sudo apt install wine)\n");
        return 1;
    }

    std::vector<double> first;
    std::vector<double> again;
    qint64 bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        // Wine links the player's folders to $HOME; keep them in here.
        qputenv("HOME", home.path().toLocal8Bit());
        const WinePrefix prefix(home.filePath("data/tavrinhub/wine"));
        QElapsedTimer clock;
        clock.start();
        const WinePrefix::Outcome made = prefix.prepare();
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!made.ok()) {
            std::fprintf(stderr, "run %d failed: %s\n", run + 1, qPrintable(made.error));
            return 1;
        }
        clock.restart();
        prefix.prepare();
        again.push_back(clock.nsecsElapsed() / 1e9);
        first.push_back(seconds);
        bytes = diskBytes(prefix.path());
        std::printf("run %d: prepared in %.2f s, %.1f MB\n", run + 1, seconds, bytes / 1e6);
        std::fflush(stdout);
    }
    std::sort(first.begin(), first.end());
    std::sort(again.begin(), again.end());
    std::printf("fresh prefix: median %.2f s, min %.2f s, max %.2f s over %d runs; %.1f MB on disk\n",
                first[first.size() / 2], first.front(), first.back(), runs, bytes / 1e6);
    std::printf("prepared prefix: median %.4f s\n", again[again.size() / 2]);
    return 0;
}
