// Launch to the first painted main window of the built tavrinhub, and to the
// portal's main page in front of its placeholder, logged in, against the
// built tavrin-portal. Median of several launches. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bin/bench_startup [runs]
#include "bench/clientrun.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString data = qEnvironmentVariableIsSet("TAVRIN_DATA_DIR") ? qEnvironmentVariable("TAVRIN_DATA_DIR")
                                                                        : QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_startup needs a display (xvfb-run)\n", stderr);
        return 1;
    }
    BenchKit::ClientRun run;
    if (!run.prepare(data, true)) {
        std::fputs("could not prepare the run (portal or program folder)\n", stderr);
        return 1;
    }
    std::vector<qint64> paints, pages;
    for (int i = 0; i < runs; ++i) {
        run.start();
        const qint64 paint = run.waitFor("first paint");
        const qint64 page = run.waitFor("/mini/main/");
        run.stop();
        std::printf("run %d: first paint %lld ms, main page in front %lld ms\n", i + 1, (long long)paint,
                    (long long)page);
        if (paint >= 0)
            paints.push_back(paint);
        if (page >= 0)
            pages.push_back(page);
    }
    std::printf("median of %d: launch to first paint %lld ms (goal <= 300), to the main page %lld ms\n", runs,
                (long long)median(paints), (long long)median(pages));
    return 0;
}
