// One setup download as a whole process: the address into the file, as the
// client fetches it, so that it can be timed from outside against another
// program fetching the same address (curl -o FILE ADDRESS).
//   bench_fetch ADDRESS FILE
// Exit status 0 when the whole body arrived.

#include "install/httpdownload.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_fetch ADDRESS FILE\n");
        return 2;
    }
    HttpDownload download;
    if (download.get(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])) != HttpDownload::Result::Succeeded) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(download.errorString()));
        return 1;
    }
    return 0;
}
