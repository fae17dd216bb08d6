// Launch to the first painted main window of the built tavrinhub, logged in,
// against a plain Qt window of the same size and against one bare
// QWebEngineView, and launch to the portal's main page in front of its
// placeholder against the bare view's launch to the same page committed.
// The three programs take turns in each round, each going first in turn,
// after one launch of each that is not counted. Medians of the rounds'
// ratios and of the times. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bin/bench_startup [rounds]
#include "bench/clientrun.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Round
{
    qint64 clientPaint = -1;
    qint64 clientPage = -1;
    qint64 plainPaint = -1;
    qint64 viewPaint = -1;
    qint64 viewPage = -1;

    bool complete() const
    {
        return clientPaint >= 0 && clientPage >= 0 && plainPaint >= 0 && viewPaint >= 0 && viewPage >= 0;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString data = qEnvironmentVariableIsSet("TAVRIN_DATA_DIR") ? qEnvironmentVariable("TAVRIN_DATA_DIR")
                                                                        : QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_startup needs a display (xvfb-run)\n", stderr);
        return 1;
    }
    BenchKit::ClientRun client;
    if (!client.prepare(data, true)) {
        std::fputs("could not prepare the run (portal or program folder)\n", stderr);
        return 1;
    }
    BenchKit::TimedRun plain, view;
    client.setUpReference(plain, QStringLiteral(BENCH_PLAINWINDOW));
    client.setUpReference(view, QStringLiteral(BENCH_BAREVIEW), {client.webAddress(QStringLiteral("/mini/main/"))});
    std::printf("load average %s at the start\n", BenchKit::loadAverage().constData());

    Round round;
    const std::vector<std::function<void()>> launches{
        [&] {
            client.start();
            round.clientPaint = client.waitFor("first paint of the main window");
            round.clientPage = client.waitFor("/mini/main/\")");
            client.stop();
        },
        [&] {
            plain.start();
            round.plainPaint = plain.waitFor("first paint");
            plain.stop();
        },
        [&] {
            view.start();
            round.viewPaint = view.waitFor("first paint");
            round.viewPage = view.waitFor("page committed: http");
            view.stop();
        },
    };
    // Settle between launches: the last one's processes are gone already.
    const auto pause = [] { QThread::msleep(300); };
    for (const auto &launch : launches) {
        launch();
        pause();
    }

    std::vector<double> toPlain, toView, pageToView;
    std::vector<qint64> clientPaints, clientPages, plainPaints, viewPaints, viewPages;
    for (int i = 0; i < rounds; ++i) {
        round = Round();
        for (size_t k = 0; k < launches.size(); ++k) {
            launches[(i + k) % launches.size()]();
            pause();
        }
        std::printf("round %d: client %lld ms to its first paint, %lld ms to the main page in front;"
                    " plain window %lld ms; web view %lld ms to its first paint, %lld ms to the page committed\n",
                    i + 1, (long long)round.clientPaint, (long long)round.clientPage, (long long)round.plainPaint,
                    (long long)round.viewPaint, (long long)round.viewPage);
        std::fflush(stdout);
        if (!round.complete())
            continue;
        clientPaints.push_back(round.clientPaint);
        clientPages.push_back(round.clientPage);
        plainPaints.push_back(round.plainPaint);
        viewPaints.push_back(round.viewPaint);
        viewPages.push_back(round.viewPage);
        toPlain.push_back(double(round.clientPaint) / std::max<qint64>(1, round.plainPaint));
        toView.push_back(double(round.clientPaint) / std::max<qint64>(1, round.viewPaint));
        pageToView.push_back(double(round.clientPage) / std::max<qint64>(1, round.viewPage));
    }
    using BenchKit::median;
    std::printf("medians of %zu complete rounds of %d:\n", toPlain.size(), rounds);
    std::printf("  launch to first paint: client %lld ms, plain window %lld ms, web view %lld ms;"
                " client / plain window %.2f (goal <= 1.3), client / web view %.2f\n",
                (long long)median(clientPaints), (long long)median(plainPaints), (long long)median(viewPaints),
                median(toPlain), median(toView));
    std::printf("  launch to the main page: client %lld ms (in front), web view %lld ms (committed);"
                " client / web view %.2f\n",
                (long long)median(clientPages), (long long)median(viewPages), median(pageToView));
    std::printf("load average %s at the end\n", BenchKit::loadAverage().constData());
    return 0;
}
