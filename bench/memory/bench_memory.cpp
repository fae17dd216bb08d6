// The whole client's private memory (Private_Clean + Private_Dirty of every
// process of its tree, and the written part alone) with every browser
// loaded, logged in (the panels, the account page and the message window),
// against one bare QWebEngineView holding the portal's main page; then the
// context switches of the whole tree over an idle span against the bare view
// holding an empty page and against a plain Qt window, with the threads that
// woke. In each round the programs take turns, each going first in turn.
// Against the built tavrin-portal; needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bin/bench_memory [idle seconds] [rounds]
#include "bench/clientrun.h"
#include "tests/common/loopback.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Seconds each program is left alone after it reports being ready, before its memory or context
// switches are read.
constexpr int SettleSeconds = 5;

// Context switches of the tree over the span; the threads that woke go to stdout.
qint64 idleSwitches(qint64 root, int seconds)
{
    // The two snapshots are keyed by thread. A thread missing from the first snapshot counts from
    // zero, and one gone by the second snapshot is not counted at all.
    const auto before = BenchKit::treeSwitches(root);
    QThread::sleep(seconds);
    const auto after = BenchKit::treeSwitches(root);
    qint64 total = 0;
    std::vector<std::pair<qint64, QString>> threads;
    for (const auto &[thread, count] : after) {
        const auto it = before.find(thread);
        const qint64 woke = count - (it == before.end() ? 0 : it->second);
        if (woke > 0)
            threads.emplace_back(woke, thread);
        // A negative difference is neither listed nor added, so the total only sums increases.
        total += std::max<qint64>(0, woke);
    }
    // Reverse sort puts the busiest threads first; equal counts fall back to the thread name, also
    // descending.
    std::sort(threads.rbegin(), threads.rend());
    for (const auto &[woke, thread] : threads)
        std::printf("    %6lld  %s\n", (long long)woke, qPrintable(thread));
    return total;
}

// -1 marks a figure not yet measured; each launch fills its own fields, and the struct is reset at
// the start of every round.
struct Round
{
    double clientMb = -1;
    double viewMb = -1;
    double clientDirtyMb = -1;
    double viewDirtyMb = -1;
    qint64 clientSwitches = -1;
    qint64 emptyViewSwitches = -1;
    qint64 plainSwitches = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi turns garbage into 0, and std::max lifts that and any non-positive value to 1.
    const int idleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    const QString data = qEnvironmentVariableIsSet("TAVRIN_DATA_DIR") ? qEnvironmentVariable("TAVRIN_DATA_DIR")
                                                                        : QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_memory needs a display (xvfb-run)\n", stderr);
        return 1;
    }
    BenchKit::ClientRun client;
    if (!client.prepare(data, true)) {
        std::fputs("could not prepare the run (portal or program folder)\n", stderr);
        return 1;
    }
    BenchKit::TimedRun pageView, emptyView, plain;
    client.setUpReference(pageView, QStringLiteral(BENCH_BAREVIEW), {client.webAddress(QStringLiteral("/mini/main/"))});
    client.setUpReference(emptyView, QStringLiteral(BENCH_BAREVIEW));
    client.setUpReference(plain, QStringLiteral(BENCH_PLAINWINDOW));
    // Printed at the start and again at the end, so a run on a busy machine shows in its own
    // output.
    std::printf("load average %s at the start\n", BenchKit::loadAverage().constData());

    Round round;
    bool failed = false;
    // Four launches, one per program: each starts its program, waits for its readiness marker,
    // settles, measures and stops it. On a missing marker it sets failed and still stops the
    // program.
    const std::vector<std::function<void()>> launches{
        [&] {
            client.start();
            // A negative waitFor is treated as the marker never arriving; the main page must
            // appear and then the account page.
            if (client.waitFor("/mini/main/\")") < 0 || client.waitFor("login.aspx") < 0) {
                std::fputs("the client's main page or account page never came\n", stderr);
                failed = true;
                client.stop();
                return;
            }
            // Every browser: the message window too.
            TestKit::adminPost(client.portal.adminPort, client.portal.adminToken, QStringLiteral("/message"),
                               "title=bench&text=memory");
            // This wait's result is not checked, so a message window that never opens does not
            // fail the round.
            client.waitFor("pop.htm");
            QThread::sleep(SettleSeconds);
            std::printf("  client, every browser loaded:\n");
            // The per-process breakdown goes to stdout; the private and written totals are kept in
            // MB (kB / 1024).
            const BenchKit::TreeMemory memory = BenchKit::treeMemory(client.pid(), stdout);
            round.clientMb = memory.privateKb / 1024.0;
            round.clientDirtyMb = memory.dirtyKb / 1024.0;
            std::printf("  client: private %.1f MB (written %.1f MB, Pss %.1f MB) in %d processes; idle %d s, logged in:\n",
                        round.clientMb, round.clientDirtyMb, memory.pssKb / 1024.0, memory.processes, idleSeconds);
            std::fflush(stdout);
            // The idle span starts only after the memory reading, with the client still logged in
            // and every window open.
            round.clientSwitches = idleSwitches(client.pid(), idleSeconds);
            client.stop();
        },
        [&] {
            pageView.start();
            if (pageView.waitFor("page loaded") < 0) {
                std::fputs("the bare web view never loaded the portal's page\n", stderr);
                failed = true;
                pageView.stop();
                return;
            }
            QThread::sleep(SettleSeconds);
            std::printf("  bare web view, the portal's main page:\n");
            const BenchKit::TreeMemory memory = BenchKit::treeMemory(pageView.pid(), stdout);
            round.viewMb = memory.privateKb / 1024.0;
            round.viewDirtyMb = memory.dirtyKb / 1024.0;
            std::printf("  bare web view: private %.1f MB (written %.1f MB, Pss %.1f MB) in %d processes\n", round.viewMb,
                        round.viewDirtyMb, memory.pssKb / 1024.0, memory.processes);
            std::fflush(stdout);
            pageView.stop();
        },
        [&] {
            emptyView.start();
            if (emptyView.waitFor("page loaded") < 0) {
                std::fputs("the bare web view never loaded its empty page\n", stderr);
                failed = true;
                emptyView.stop();
                return;
            }
            QThread::sleep(SettleSeconds);
            std::printf("  bare web view, empty page, idle %d s:\n", idleSeconds);
            std::fflush(stdout);
            round.emptyViewSwitches = idleSwitches(emptyView.pid(), idleSeconds);
            emptyView.stop();
        },
        [&] {
            plain.start();
            if (plain.waitFor("first paint") < 0) {
                std::fputs("the plain window never painted\n", stderr);
                failed = true;
                plain.stop();
                return;
            }
            QThread::sleep(SettleSeconds);
            std::printf("  plain window, idle %d s:\n", idleSeconds);
            std::fflush(stdout);
            round.plainSwitches = idleSwitches(plain.pid(), idleSeconds);
            plain.stop();
        },
    };

    std::vector<double> memoryRatios, clientMbs, viewMbs, dirtyRatios, clientDirtyMbs, viewDirtyMbs, switchRatios;
    std::vector<qint64> clientSwitches, emptyViewSwitches, plainSwitches;
    // The first failed launch ends both loops, and main then returns 1 without printing medians.
    for (int i = 0; i < rounds && !failed; ++i) {
        round = Round();
        std::printf("round %d:\n", i + 1);
        for (size_t k = 0; k < launches.size() && !failed; ++k) {
            // Rotation by (i + k) % 4: round 1 runs launches 0,1,2,3, round 2 runs 1,2,3,0, and so
            // on, so each program goes first once in every four rounds.
            launches[(i + k) % launches.size()]();
            // A 300 ms gap between one program's stop and the next one's start.
            QThread::msleep(300);
        }
        if (failed)
            break;
        std::printf("round %d: private memory %.1f MB against %.1f MB (%.2f), written %.1f MB against %.1f MB (%.2f);"
                    " context switches over %d s idle: %lld against %lld (empty web view), %lld (plain window)\n",
                    i + 1, round.clientMb, round.viewMb, round.clientMb / round.viewMb, round.clientDirtyMb,
                    round.viewDirtyMb, round.clientDirtyMb / round.viewDirtyMb, idleSeconds,
                    (long long)round.clientSwitches, (long long)round.emptyViewSwitches,
                    (long long)round.plainSwitches);
        std::fflush(stdout);
        clientMbs.push_back(round.clientMb);
        viewMbs.push_back(round.viewMb);
        memoryRatios.push_back(round.clientMb / round.viewMb);
        clientDirtyMbs.push_back(round.clientDirtyMb);
        viewDirtyMbs.push_back(round.viewDirtyMb);
        dirtyRatios.push_back(round.clientDirtyMb / round.viewDirtyMb);
        clientSwitches.push_back(round.clientSwitches);
        emptyViewSwitches.push_back(round.emptyViewSwitches);
        plainSwitches.push_back(round.plainSwitches);
        // The empty view's count is clamped to at least 1 to avoid dividing by zero, e.g. 120
        // switches against 0 gives a ratio of 120.
        switchRatios.push_back(double(round.clientSwitches) / std::max<qint64>(1, round.emptyViewSwitches));
    }
    if (failed)
        return 1;
    using BenchKit::median;
    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  private memory, every browser loaded: client %.1f MB, bare web view with the portal's page"
                " %.1f MB; client / web view %.2f (goal <= 1.2)\n",
                median(clientMbs), median(viewMbs), median(memoryRatios));
    std::printf("  of it written: client %.1f MB, bare web view %.1f MB; client / web view %.2f\n",
                median(clientDirtyMbs), median(viewDirtyMbs), median(dirtyRatios));
    std::printf("  context switches over %d s idle, whole tree: client %lld, bare web view with an empty page %lld,"
                " plain window %lld; client / web view %.2f (goal <= 1)\n",
                idleSeconds, (long long)median(clientSwitches), (long long)median(emptyViewSwitches),
                (long long)median(plainSwitches), median(switchRatios));
    // Paired with the reading at the start, to compare the machine's load before and after the
    // rounds.
    std::printf("load average %s at the end\n", BenchKit::loadAverage().constData());
    return 0;
}
