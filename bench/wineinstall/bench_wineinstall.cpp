// A player's Windows install against the same setup run by hand, with the
// real Wine and the portal's demo game (an NSIS setup from tavrin-portal):
//  - first install: from the player's "yes" to the icon changing, in a
//    fresh prefix, against `wine wineboot --init` then `wine SETUP` and
//    `wineserver -w` by hand in another fresh prefix;
//  - later installs: the same in a prepared prefix, against `wine SETUP` and
//    `wineserver -w` by hand in that prefix; rounds interleaved.
// The 32-bit setup where this system runs 32-bit programs, else the 64-bit one.
// With downloadSeconds, the portal sends each setup slowly enough to take
// about that long, as a large setup on a real line would: the first
// install's prefix is then made while the setup downloads, and the time from
// the download's end to the icon is compared with a later install's.
//   bench_wineinstall [rounds] [downloadSeconds]   (5 rounds by default, at most 7)

#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "files/registry.h"
#include "install/programrunner.h"
#include "install/setupinstaller.h"
#include "install/wineprogramrunner.h"
#include "ui/catalogview.h"
#include "wine/winegameprocess.h"
#include "wine/wineprefix.h"

#include "tests/catalog/catalogfixture.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a program of Wine's to its end with the prefix's environment.
bool runWine(const WinePrefix &prefix, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(prefix.firstRunEnvironment());
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit;
}

// By hand: the setup, then the wait for the prefix's server to write the registry.
double byHand(const WinePrefix &prefix, const QString &setup, bool boot)
{
    QElapsedTimer clock;
    clock.start();
    if (boot)
        runWine(prefix, WinePrefix::wineProgram(), {QStringLiteral("wineboot"), QStringLiteral("--init")});
    runWine(prefix, WinePrefix::wineProgram(), {setup});
    runWine(prefix, WinePrefix::wineServerProgram(), {QStringLiteral("-w")});
    return clock.nsecsElapsed() / 1e9;
}

QByteArray fetch(const QString &address)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = std::clamp(argc > 1 ? atoi(argv[1]) : 5, 1, 7);
    const int downloadSeconds = argc > 2 ? std::max(0, atoi(argv[2])) : 0;
    if (WinePrefix::wineProgram().isEmpty()) {
        std::fprintf(stderr, "Wine is not installed\n");
        return 1;
    }
    const QString helper = findWineStartHelper(QCoreApplication::applicationDirPath());
    const WineInstallation &wine = WineInstallation::current();
    const bool x86 = wine.runs32BitPrograms();
    const char *suffix = x86 ? "" : ".x64";
    std::printf("setup: the demo's %s NSIS setup%s\n", x86 ? "32-bit" : "64-bit",
                x86 ? "" : " (this system cannot run 32-bit programs)");

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    TestKit::PortalProcess portal;
    if (!portal.launch({"--port", "0", "--web-port", "0", "--admin-port", "0"})) {
        std::fprintf(stderr, "tavrin-portal did not start\n");
        return 1;
    }
    auto address = [&](int id) {
        return QStringLiteral("http://127.0.0.1:%1/down/setup/%2%3.exe").arg(portal.webPort).arg(id).arg(suffix);
    };

    const QString folder = home.filePath("client") + '/';
    CatalogFixture::writeBaseImages(folder);
    Catalog catalog;
    for (int id = 1; id <= 8; ++id)
        CatalogFixture::addGame(catalog, id, 1, QStringLiteral("游戏%1").arg(id), GameKind::Both, address(id));
    const Registry registry(home.filePath("registry.reg"));
    const WinePrefix prefix(home.filePath("data/tavrinhub/wine"), helper);
    const InstalledGames installed(registry, prefix);
    TestKit::RecordingDialogs dialogs;
    dialogs.answer = true;
    CatalogView view(nullptr, catalog, installed, dialogs, folder);
    view.rebuildCatalogView();
    LocalProgramRunner local;
    HeadlessDownloadView window;
    WineProgramRunner runner(local, prefix);
    SetupInstaller installer({folder, registry.filePath(), QUrl(), {}, {}}, dialogs, runner);
    installer.setView(&window);
    QObject::connect(&installer, &SetupInstaller::installIconsChanged, [&view] { view.refreshInstallIcons(); });

    // Where the time of an install goes: its download, the wait after it
    // (the prefix being made), and the setup with the registry's writing.
    struct Phases
    {
        double download = 0, waitAfter = 0, setup = 0;
    } phases;
    QElapsedTimer phaseClock;
    double downloadEnded = 0;
    QObject::connect(&installer, &SetupInstaller::jobStateChanged, [&](const QString &, InstallJob::State state) {
        const double now = phaseClock.nsecsElapsed() / 1e9;
        if (state == InstallJob::State::Downloading) {
            phaseClock.start();
        } else if (downloadEnded == 0 && state != InstallJob::State::Waiting) {
            downloadEnded = now;
            phases.download = now;
        }
        if (state == InstallJob::State::RunningSetup)
            phases.waitAfter = now - downloadEnded;
        if (state == InstallJob::State::Done || state == InstallJob::State::Failed)
            phases.setup = now - downloadEnded - phases.waitAfter;
    });

    // From "yes" (answered at once) to the game's own icon in the tree.
    auto install = [&](int id) {
        phases = {};
        downloadEnded = 0;
        QElapsedTimer clock;
        clock.start();
        QEventLoop ended;
        const auto connection = QObject::connect(&installer, &SetupInstaller::installEnded, &ended, &QEventLoop::quit);
        installer.installGame(id, address(id));
        ended.exec();
        QObject::disconnect(connection);
        const double seconds = clock.nsecsElapsed() / 1e9;
        const bool changed =
            CatalogView::imageIndexOf(view.tree->topLevelItem(id - 1)) >= int(CatalogImage::TreeFirstOwn);
        if (!changed)
            std::fprintf(stderr, "game %d: the icon did not change\n", id);
        return seconds;
    };

    // The reference's own setup files: the same bytes for other ids.
    auto setupFile = [&](int id) {
        const QString path = home.filePath(QStringLiteral("hand/%1.exe").arg(id));
        QDir().mkpath(home.filePath("hand"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(fetch(address(id)));
        return path;
    };

    const WinePrefix handPrefix(home.filePath("hand-prefix"));
    const QString firstSetup = setupFile(1);
    const double firstHand = byHand(handPrefix, firstSetup, true);
    if (downloadSeconds > 0) {
        const qint64 rate = std::max<qint64>(1, QFileInfo(firstSetup).size() / downloadSeconds);
        TestKit::adminPost(portal.adminPort, portal.adminToken, QStringLiteral("/throttle"),
                           "rate=" + QByteArray::number(rate));
        std::printf("setups sent at %lld bytes/s (%lld bytes: about %d s)\n", rate, QFileInfo(firstSetup).size(),
                    downloadSeconds);
    }
    const double firstClient = install(1);
    const Phases first = phases;
    std::printf("first install: client %.2f s, by hand (wineboot + setup + wineserver -w) %.2f s, ratio %.2f\n",
                firstClient, firstHand, firstClient / firstHand);
    std::printf("  download %.2f s, then waiting for the prefix %.2f s, setup and registry %.2f s\n", first.download,
                first.waitAfter, first.setup);
    std::fflush(stdout);
    std::vector<double> laterAfterDownload;

    std::vector<double> client, hand;
    for (int round = 0; round < rounds; ++round) {
        const int id = 2 + round;
        hand.push_back(byHand(handPrefix, setupFile(id), false));
        client.push_back(install(id));
        laterAfterDownload.push_back(phases.waitAfter + phases.setup);
        std::printf("round %d: client %.2f s, by hand %.2f s; download %.2f s, then %.2f s + %.2f s\n", round + 1,
                    client.back(), hand.back(), phases.download, phases.waitAfter, phases.setup);
        std::fflush(stdout);
    }
    std::printf("later installs: median client %.2f s, by hand %.2f s, ratio %.2f over %d rounds\n", median(client),
                median(hand), median(client) / median(hand), rounds);
    std::printf("download end to installed: first install %.2f s, later installs %.2f s (median): %+.2f s\n",
                first.waitAfter + first.setup, median(laterAfterDownload),
                first.waitAfter + first.setup - median(laterAfterDownload));
    runWine(prefix, WinePrefix::wineServerProgram(), {QStringLiteral("-k")});
    runWine(handPrefix, WinePrefix::wineServerProgram(), {QStringLiteral("-k")});
    return 0;
}
