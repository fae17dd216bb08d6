// The client as a package installs it: "cmake --install" into a prefix of
// its own that nobody may write to, the portal and the client started from
// there (the client by its menu entry), a player who logs in and quits. The
// client's files must end up in its data folder and nowhere beside the
// program.
#include "catalog/installed.h"
#include "desktop/autostart.h"
#include "files/registry.h"
#include "install/programrunner.h"
#include "install/wineprogramrunner.h"
#include "portal/portalports.h"
#include "tests/common/loopback.h"
#include "tests/common/testkit.h"
#include "tests/common/xwindows.h"
#include "wine/winegameprocess.h"
#include "wine/wineprefix.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifndef CMAKE_PROGRAM
#error "CMAKE_PROGRAM must name cmake and BUILD_TREE the build folder"
#endif

namespace {

// Every entry below folder, links not followed: its kind, size and time.
QMap<QString, QString> snapshot(const QString &folder)
{
    // Keyed by path, each value reads like "file 1024 <msecs>", so two snapshots compare equal
    // only if no entry was added, removed, resized or given a new modification time.
    QMap<QString, QString> entries;
    // Hidden and System are included so dotfiles, sockets and broken links are recorded too;
    // without FollowSymlinks the walk does not descend through linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // isSymLink is tested first so a link to a folder is recorded as "link", not "dir";
        // folders get size 0 because a folder's own size depends on the file system, while its
        // time still changes when entries are added or removed inside it.
        entries.insert(info.filePath(), QStringLiteral("%1 %2 %3")
                                            .arg(info.isSymLink() ? "link" : info.isDir() ? "dir" : "file")
                                            .arg(info.isDir() ? 0 : info.size())
                                            .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    return entries;
}

// The folder itself is listed first, then everything below it; NoSymLinks leaves links out, since
// changing a link's permissions would change its target's.
void setWritable(const QString &folder, bool writable)
{
    const QFileDevice::Permissions write = QFileDevice::WriteOwner | QFileDevice::WriteUser;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    QStringList paths {folder};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths) {
        const QFileDevice::Permissions now = QFile::permissions(path);
        // Revoking clears owner, group and other write bits, but restoring adds back only the
        // owner's, so group or other write permission is not regained.
        QFile::setPermissions(path, writable ? now | write : now & ~(write | QFileDevice::WriteGroup
                                                                     | QFileDevice::WriteOther));
    }
}

// Whether a Qt WebEngine process runs under the process: its browsers'
// module was found and a browser made.
bool webEngineRunsUnder(qint64 pid)
{
    // A breadth-first walk over descendants: /proc lists children per thread, so every task of
    // each process is read, and the list grows while i walks it.
    QList<qint64> tree {pid};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(tree[i]);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray &child : TestKit::readFile(tasks + '/' + task + "/children").split(' '))
                if (!child.trimmed().isEmpty())
                    tree << child.trimmed().toLongLong();
        // i > 0 skips the starting process itself; startsWith copes with comm being cut to 15
        // characters by the kernel.
        if (i > 0 && TestKit::readFile(QStringLiteral("/proc/%1/comm").arg(tree[i])).startsWith("QtWebEngine"))
            return true;
    }
    return false;
}

} // namespace

// Qt runs these slots in their declared order against one installation in m_prefix, which
// initTestCase makes read-only; the login test starts m_portal, and the Wine test reuses it if it
// still runs or starts it itself, so either test can run alone.
class InstalledClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void installsWhereThePackageWants_data();
    void installsWhereThePackageWants();
    void playerLogsInAndQuitsLeavingTheInstallationAlone();
    void windowsDemoGameFromTheInstalledPortal();

private:
    // Runs "cmake --install" for one component into m_prefix; a timeout or a nonzero exit prints
    // cmake's merged output and returns false.
    bool install(const QString &component);
    // Starts the installed portal and returns true once it prints its listening line, with the
    // chosen ports in m_ports.
    bool startPortal();

    // Owns the prefix and the home folder; everything the tests write lives under it.
    QTemporaryDir m_root;
    QString m_prefix;
    QString m_home;
    // The client's environment, pointing all its XDG places into m_home.
    QProcessEnvironment m_env;
    QProcess m_portal;
    PortalPorts m_ports;
    // The portal's stderr, appended over successive polls so a message split across reads still
    // matches.
    QByteArray m_portalLog;
};

bool InstalledClientTest::install(const QString &component)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(CMAKE_PROGRAM),
                {"--install", BUILD_TREE, "--prefix", m_prefix, "--component", component});
    // Both installs run before write permission is removed below; installing afterwards would
    // fail.
    if (!cmake.waitForFinished(TestKit::scaled(120000)) || cmake.exitCode() != 0) {
        qWarning().noquote() << cmake.readAll();
        return false;
    }
    return true;
}

void InstalledClientTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_prefix = m_root.filePath("prefix");
    m_home = m_root.filePath("home");
    QVERIFY(install("client"));
    QVERIFY(install("portal"));
    // Nobody writes to an installation; root could, which the snapshot catches.
    setWritable(m_prefix, false);

    for (const char *dir : {"data", "config", "run"})
        QVERIFY(QDir(m_home).mkpath(dir));
    // XDG_RUNTIME_DIR must be private to its owner, hence mode 0700.
    QFile::setPermissions(m_home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("XDG_DATA_HOME", m_home + "/data");
    m_env.insert("XDG_CONFIG_HOME", m_home + "/config");
    m_env.insert("XDG_RUNTIME_DIR", m_home + "/run");
    m_env.insert("TAVRINHUB_REGISTRY", m_home + "/config/tavrinhub/registry.reg");
    // The installed bin folder comes first so the desktop entry's Exec resolves to the installed
    // program.
    m_env.insert("PATH", m_prefix + "/bin:" + m_env.value("PATH"));
    // Lets Qt WebEngine start without the Chromium sandbox.
    m_env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Unset so the client uses the default platform on DISPLAY rather than one inherited from the
    // test run; the test finds its X window later.
    m_env.remove("QT_QPA_PLATFORM");
    // The same places for the Autostart and Registry reads below.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TAVRINHUB_REGISTRY"})
        qputenv(name, m_env.value(name).toLocal8Bit());
}

void InstalledClientTest::cleanupTestCase()
{
    // The portal may still run from either of the last two tests.
    if (m_portal.state() != QProcess::NotRunning) {
        m_portal.kill();
        m_portal.waitForFinished(TestKit::scaled(10000));
    }
    // Write permission is given back so QTemporaryDir can delete the tree; removing an entry needs
    // write permission on its folder.
    if (!m_prefix.isEmpty())
        setWritable(m_prefix, true);
}

void InstalledClientTest::installsWhereThePackageWants_data()
{
    QTest::addColumn<QString>("path");
    // One data row per installed file, named by its path below the prefix.
    for (const char *path : {"bin/tavrinhub", "bin/tavrinhub-reg", "bin/tavrin-portal",
                             "share/tavrinhub/img/background.bmp", "share/tavrinhub/pages/error.html",
                             "share/tavrinhub/Sound/button.wav", "share/tavrinhub/wave/popmsg.wav",
                             "share/applications/tavrinhub.desktop", "share/icons/hicolor/48x48/apps/tavrinhub.png",
                             "share/icons/hicolor/256x256/apps/tavrinhub.png",
                             "share/metainfo/net.tavrin.tavrinhub.metainfo.xml", "share/doc/tavrinhub/copyright",
                             "share/man/man1/tavrinhub.1.gz", "share/man/man1/tavrin-portal.1.gz",
                             "share/tavrin-portal/demo-portal.json",
                             "share/tavrin-portal/portal-files/client/screenshot.png",
                             "lib/systemd/system/tavrin-portal.service", "lib/tavrinhub/tavrinhub-start.exe",
                             "lib/tavrinhub/modules/tavrinhub-web.so",
                             "share/tavrin-portal/windemo/setup.exe", "share/tavrin-portal/windemo/setup-x64.exe"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

void InstalledClientTest::installsWhereThePackageWants()
{
    QFETCH(QString, path);
    QVERIFY2(QFileInfo(m_prefix + '/' + path).isFile(), qPrintable(path));
    if (path.startsWith("bin/"))
        QVERIFY(QFileInfo(m_prefix + '/' + path).isExecutable());
    if (path.endsWith(".service")) {
        const QByteArray unit = TestKit::readFile(m_prefix + '/' + path);
        QVERIFY(unit.contains("ExecStart=" + m_prefix.toUtf8() + "/bin/tavrin-portal"));
        // systemd's default of 1,024 handles is a few hundred players.
        const qsizetype at = unit.indexOf("\nLimitNOFILE=");
        QVERIFY2(at >= 0, unit.constData());
        QVERIFY(unit.mid(at + 13, unit.indexOf('\n', at + 1) - at - 13).toInt() >= 65536);
    }
}

bool InstalledClientTest::startPortal()
{
    // The installed portal, with the demo data and web files it finds in its share folder.
    m_portal.setProgram(m_prefix + "/bin/tavrin-portal");
    // Port 0 on all three lets the system pick free ports, which the listening line then reports.
    m_portal.setArguments({"--port", "0", "--web-port", "0", "--admin-port", "0"});
    m_portal.setWorkingDirectory(m_home);
    m_portal.start();
    if (!m_portal.waitForStarted(TestKit::scaled(10000)))
        return false;
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 20 seconds, giving up early if the portal exits; each line read is consumed,
    // so later reads see only newer output.
    while (clock.elapsed() < 20000 && m_portal.state() == QProcess::Running) {
        m_portal.waitForReadyRead(TestKit::scaled(500));
        while (m_portal.canReadLine()) {
            if (const auto ports = parseListeningLine(QString::fromUtf8(m_portal.readLine()))) {
                m_ports = *ports;
                return true;
            }
        }
    }
    return false;
}

void InstalledClientTest::playerLogsInAndQuitsLeavingTheInstallationAlone()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (test.sh starts Xvfb)");
    for (const char *tool : {"xdotool", "openbox"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1").arg(tool)));
    }
    // Started fresh here; the Wine test reuses this portal.
    QVERIFY(startPortal());
    // The portal web site serves the screenshot the metadata names.
    const QUrl screenshot(QStringLiteral("http://127.0.0.1:%1/client/screenshot.png").arg(m_ports.web));
    QCOMPARE(TestKit::httpGet(screenshot).status, 200);

    // The player's own "portal.ini", where an installed client looks first.
    const QString config = m_home + "/config/tavrinhub/";
    QVERIFY(QDir().mkpath(config));
    QVERIFY(TestKit::writeFile(config + "portal.ini", QStringLiteral("[portal]\nport=%1\nweb=127.0.0.1:%2\n")
                                                          .arg(m_ports.session)
                                                          .arg(m_ports.web)
                                                          .toLatin1()));
    // Taken before the client starts, to compare against after it quits.
    const auto installation = snapshot(m_prefix);

    QProcess windowManager;
    windowManager.start("openbox", {});
    QVERIFY(windowManager.waitForStarted());
    // The guards stop the window manager and the client even when a check fails and returns early.
    const auto stopManager = qScopeGuard([&] {
        windowManager.terminate();
        windowManager.waitForFinished(TestKit::scaled(5000));
    });
    // Gives openbox time to manage windows before the client maps its own.
    QTest::qWait(TestKit::scaled(500));

    // Started as the menu starts it: the entry's Exec, found on the PATH.
    const auto exec = Autostart::execArguments(m_prefix + "/share/applications/tavrinhub.desktop");
    QVERIFY(exec && !exec->isEmpty());
    // The lookup is limited to the installed bin folder, and the result must be the installed
    // program.
    const QString program = QStandardPaths::findExecutable(exec->first(), {m_prefix + "/bin"});
    QCOMPARE(program, m_prefix + "/bin/tavrinhub");
    QProcess client;
    client.setProcessEnvironment(m_env);
    client.setWorkingDirectory(m_home);
    // Stderr reaches the test log; stdout is discarded.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(program, exec->mid(1));
    QVERIFY(client.waitForStarted());
    const auto stopClient = qScopeGuard([&] {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(TestKit::scaled(5000));
        }
    });

    QString window;
    // The assignment is repeated on each retry until a window is found, leaving its id in window.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = XWindows::find(QStringLiteral("塔凛e站"), true, 800)).isEmpty(),
                             TestKit::scaled(30000));
    // Waits until a WebEngine process appears below the client, not just the window.
    QTRY_VERIFY_WITH_TIMEOUT(webEngineRunsUnder(client.processId()), TestKit::scaled(20000));
    const QString data = m_home + "/data/tavrinhub";
    // The sounds are named relative to the working folder: the data folder.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(client.processId())).symLinkTarget(), data);

    XWindows::click(window, 380, 125);
    QTest::qWait(TestKit::scaled(400));
    // On to the password by key: a click could reach the window after the
    // keys that follow it.
    XWindows::pressKeys({"ctrl+a", "BackSpace", "p", "l", "a", "y", "e", "r", "Tab", "ctrl+a", "BackSpace"});
    // xdotool types the password with 50 ms between keys.
    QProcess::execute("xdotool", {"type", "--delay", "50", "tavrin123"});
    QTest::qWait(TestKit::scaled(300));
    XWindows::pressKeys({"Return"});
    // Each retry appends new stderr to m_portalLog before searching it.
    QTRY_VERIFY_WITH_TIMEOUT((m_portalLog += m_portal.readAllStandardError()).contains("logged in as player"),
                             TestKit::scaled(20000));

    // "/REGSERVER" from the installation ends the running client as "退出" does.
    QProcess quit;
    quit.setProcessEnvironment(m_env);
    quit.start(program, {"/REGSERVER"});
    // The /REGSERVER process must end, and then the running client must exit normally with code 0.
    QVERIFY(quit.waitForFinished(TestKit::scaled(30000)));
    QVERIFY(client.waitForFinished(TestKit::scaled(30000)));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);

    // Its files in the data folder, the read-only ones linked from the installation.
    for (const char *file : {"gamesvr.tvr", "user.dat", "set.ini"})
        QVERIFY2(QFileInfo(data + '/' + file).isFile(), file);
    // The typed name is saved in user.dat.
    QVERIFY(TestKit::readFile(data + "/user.dat").contains("player"));
    for (const char *dir : {"img", "pages", "Sound", "wave"}) {
        const QFileInfo link(data + '/' + dir);
        QVERIFY2(link.isSymLink(), dir);
        // Each read-only folder must be a link into the installation, not a copy.
        QCOMPARE(link.symLinkTarget(), m_prefix + "/share/tavrinhub/" + dir);
    }
    // Nothing written beside the program, nothing changed in the installation.
    QCOMPARE(snapshot(m_prefix), installation);
    // Registry, autostart entry and portal.ini stay where they always were.
    Registry registry;
    QCOMPARE(registry.value("Software\\Tavrn", "ezpath").text, program);
    QCOMPARE(Autostart::programFile(), program);
    QVERIFY(TestKit::readFile(config + "portal.ini").contains("port="));
}

// 塔凛飞车 from the installed portal's share folder, installed in a Wine
// prefix and started through the installed client's start helper.
void InstalledClientTest::windowsDemoGameFromTheInstalledPortal()
{
    if (WinePrefix::wineProgram().isEmpty())
        QSKIP("Wine is not installed; ./test.sh installs it");
    // Reuses the portal left by the login test, or starts it when this test runs alone.
    if (m_portal.state() != QProcess::Running)
        QVERIFY(startPortal());
    const WineInstallation &wine = WineInstallation::current();
    // The 32-bit setup, as the portal's games are, where this system runs 32-bit programs.
    const bool x86 = wine.runs32BitPrograms();
    // Game 8's setup, with the ".x64" suffix when 32-bit programs cannot run here.
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/down/setup/8%2.exe").arg(m_ports.web).arg(x86 ? "" : ".x64"));
    const TestKit::HttpReply setup = TestKit::httpGet(address);
    QCOMPARE(setup.status, 200);
    // "MZ" starts every Windows executable; "Nullsoft" marks an NSIS setup.
    QVERIFY(setup.body.startsWith("MZ"));
    QVERIFY(setup.body.contains("Nullsoft"));
    const QString setupFile = m_home + "/Setup/8.exe";
    QVERIFY(QDir().mkpath(m_home + "/Setup") && TestKit::writeFile(setupFile, setup.body));

    // The helper is looked up from the installed bin folder and must be the one under
    // lib/tavrinhub.
    const QString helper = findWineStartHelper(m_prefix + "/bin");
    QCOMPARE(helper, m_prefix + "/lib/tavrinhub/tavrinhub-start.exe");
    // Redirected before defaultPath is read, so the prefix is made inside the temporary home.
    const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_home + "/data").toLocal8Bit());
    const WinePrefix prefix(WinePrefix::defaultPath(), helper);
    // On exit, wineserver -k ends the prefix's server and -w waits for it to go, so nothing keeps
    // the prefix busy; then both variables are restored.
    const auto restore = qScopeGuard([&] {
        for (const char *argument : {"-k", "-w"}) {
            QProcess server;
            server.setProcessEnvironment(prefix.environment());
            server.start(WinePrefix::wineServerProgram(), {QString::fromLatin1(argument)});
            server.waitForFinished(30000);
        }
        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
    });
    LocalProgramRunner local;
    WineProgramRunner runner(local, prefix);
    // Set by the ended callback; QTRY keeps the event loop running while it waits up to four
    // minutes.
    std::optional<ProgramRunner::Outcome> outcome;
    ProgramRunner::Events events;
    events.ended = [&](ProgramRunner::Outcome ended) { outcome = ended; };
    // The setup runs in m_home with the prefix's environment, so it installs into that prefix.
    runner.run(setupFile, {}, m_home, prefix.environment(), std::move(events));
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 240000);
    QCOMPARE(*outcome, ProgramRunner::Outcome::Ended);

    const Registry registry;
    const InstalledGames installed(registry, prefix);
    int32_t version = 0;
    // The path and version the setup registered for game 8; an empty path means it was not
    // registered.
    const QString game = installed.lookup(8, version);
    QVERIFY2(QFileInfo(game).isFile(), qPrintable(game));
    QCOMPARE(version, 1);
    WineGameProcess starter(prefix);
    // The same arguments a room start passes: NetWork, name, password, launch text and number.
    QVERIFY(starter.startGame(game, {"NetWork", "player", "tavrin123", "127.0.0.1:7801", "801"}, m_home));
    const QString log = QFileInfo(game).absolutePath() + "/launches.log";
    // "end" closes one launch record in the log, so the code page line is only checked once a
    // whole record has been written.
    QTRY_VERIFY_WITH_TIMEOUT(TestKit::readFile(log).contains("end\n"), 60000);
    QVERIFY(TestKit::readFile(log).contains("codepage=936\n"));
}

// No QApplication is needed; windows, keys and clicks all go through outside processes.
QTEST_GUILESS_MAIN(InstalledClientTest)
#include "tst_installed.moc"
