// The install and update flow against the built tavrin-portal: prompts,
// the Setup folder, the download, the setup program and the refresh.
#include "catalog/installed.h"
#include "files/registry.h"
#include "install/httpdownload.h"
#include "install/setupinstaller.h"
#include "tests/common/cuttingproxy.h"
#include "tests/common/recordingdialogs.h"
#include "tests/install/installfixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace InstallFixture;
using TestKit::PortalProcess;
using TestKit::RecordingDialogs;

namespace {

// Each constant is a full box text the installer must show; the tests compare whole strings, so
// any change to the installer's wording must be made here too.
const QString Busy = QStringLiteral("正在下载，请稍后");
const QString DownloadFailed = QStringLiteral("自动更新游戏失败，请至游戏官方网站下载");
const QString CannotStart = QStringLiteral("启动游戏安装程序失败");
const QString InstallQuestion = QStringLiteral("你尚未安装此游戏，要下载安装么？");
const QString UpdateQuestion = QStringLiteral("该游戏已经有了更新版本，您要更新安装么？");

} // namespace

// Each test builds one installer through makeInstaller, inside a fresh temporary folder made by
// init; cleanup destroys it, and the next init then replaces the folder.
class SetupInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installRunsTheDemoSetup();
    void demoGameUninstalls();
    void uninstallOutcomes_data();
    void uninstallOutcomes();
    void setupFileNames_data();
    void setupFileNames();
    void declined_data();
    void declined();
    void updateAccepted();
    void failuresRunNoSetup_data();
    void failuresRunNoSetup();
    void unwritableSetupFolder();
    void leftoverSetupFileIsDeleted();
    void setupProgramCannotStart_data();
    void setupProgramCannotStart();
    void setupEndingWithAnErrorIsAFailure();
    void windowsSetupWithoutWine();
    void cancelRunsNoSetup_data();
    void cancelRunsNoSetup();
    void continuesThePartOfAnEarlierRun();
    void sameGameIsRefusedWhileBusy();
    void queueOfThreeWithOneCancelled_data();
    void queueOfThreeWithOneCancelled();
    void eventsFlowWhileSetupRuns();

private:
    // Replaces any earlier installer, so the reference it returns stays valid only until cleanup
    // or the next call.
    SetupInstaller &makeInstaller(ProgramRunner &runner);
    // Until the installer has nothing under way or waiting.
    static bool settled(const SetupInstaller &installer)
    {
        // Both conditions are needed: between two queued downloads busy() can be false while games
        // still wait. qWaitFor keeps the event loop running and returns false after 30000 ms,
        // which fails the QVERIFY around it.
        return QTest::qWaitFor([&] { return !installer.busy() && installer.queued() == 0; }, 30000);
    }
    // What an update that cannot be carried out starts instead.
    std::function<void()> startInstalled()
    {
        // Tests read m_startedInstalled as 0 or 1 to tell whether a failed update fell back to
        // starting the installed game.
        return [this] { ++m_startedInstalled; };
    }
    int m_startedInstalled = 0;
    // m_folder ends in a slash, so id 7 gives ".../program/Setup/7.exe" and id -3 gives
    // ".../program/Setup/-3.exe". The name ends in .exe even when the download was a .sh.
    QString setupPath(int id) const { return m_folder + "Setup/" + QString::number(id) + ".exe"; }
    QString address(const QString &path) const { return portalAddress(m_portal, path); }

    // Started once in initTestCase and shared by every test, so portal settings changed through
    // admin must be put back: init resets the throttle, and updateAccepted restores the version.
    PortalProcess m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_registryPath;
    // Records every box shown; answer is the reply given to each question while it is set.
    RecordingDialogs m_dialogs;
    // A runner that records command lines, waited programs and environments instead of running
    // anything; startable and exitCode choose how a run turns out.
    RecordingRunner m_recorder;
    // Runs the downloaded programs for real, for the tests that need a real install.
    LocalProgramRunner m_local;
    // Collects the addresses the installer asks to open, through parts.openAddress.
    QList<QUrl> m_opened;
    std::unique_ptr<SetupInstaller> m_installer;
};

void SetupInstallerTest::initTestCase()
{
    QVERIFY(m_portal.start(PortalJson));
    // Served once for every test: the only setup whose content starts with "MZ", used by
    // windowsSetupWithoutWine.
    QVERIFY(portalFile(m_portal, "down/setup/9.exe", "MZ\x90\0 a Windows setup"));
}

void SetupInstallerTest::init()
{
    // A new folder for each test, so no Setup folder, registry or installed game carries over from
    // an earlier test.
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->path() + "/program/";
    QVERIFY(QDir().mkpath(m_folder));
    m_registryPath = m_dir->filePath("registry.reg");
    // The demo setups install below the data folder and find the registry tool on PATH.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath("data")));
    // The link places the registry tool in the program folder, which setupFileNames shows at the
    // front of the setup's PATH.
    QVERIFY(QFile::link(QStringLiteral(TAVRIN_REG_DIR "/tavrinhub-reg"), m_folder + "tavrinhub-reg"));
    m_dialogs.boxes.clear();
    m_dialogs.answer = true;
    // Resets startable and exitCode, which several tests change, together with everything
    // recorded.
    m_recorder = RecordingRunner();
    m_opened.clear();
    m_startedInstalled = 0;
    // Tests that slow the portal set their own rate; this puts back the rate every other test
    // relies on.
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
}

void SetupInstallerTest::cleanup()
{
    // Destroying the installer here means it never outlives the folder, dialogs and runner it was
    // given.
    m_installer.reset();
}

SetupInstaller &SetupInstallerTest::makeInstaller(ProgramRunner &runner)
{
    SetupInstaller::Parts parts;
    parts.programFolder = m_folder;
    parts.registryPath = m_registryPath;
    parts.homePage = QUrl(address("/"));
    parts.openAddress = [this](const QUrl &url) { m_opened << url; };
    // Only id 7 has a name, so tests on other ids see empty names in the view, in signals and in
    // box texts.
    parts.gameName = [](int32_t id) { return id == 7 ? QStringLiteral("五子棋") : QString(); };
    // The dialogs and the runner are test members, so both outlive the installer.
    m_installer = std::make_unique<SetupInstaller>(parts, m_dialogs, runner);
    return *m_installer;
}

void SetupInstallerTest::installRunsTheDemoSetup()
{
    SetupInstaller &installer = makeInstaller(m_local);
    QSignalSpy refreshed(&installer, &SetupInstaller::installIconsChanged);
    QSignalSpy progress(&installer, &SetupInstaller::downloadProgress);
    QSignalSpy ended(&installer, &SetupInstaller::installEnded);
    // Every text the window is given.
    struct StatusView : HeadlessDownloadView
    {
        QStringList statuses;
        void setStatus(const QString &text) override
        {
            statuses << text;
            HeadlessDownloadView::setStatus(text);
        }
        void setProgress(int64_t received, int64_t total) override
        {
            HeadlessDownloadView::setProgress(received, total);
            // Appends the status the base class holds after the progress update, which is why the
            // last recorded status is the download-finished text and not the starting one.
            statuses << status;
        }
    } view;
    installer.setView(&view);
    const QStringList &statuses = view.statuses;

    // m_local runs the served 7.sh for real; it installs under the XDG_DATA_HOME set in init and
    // writes to the registry through the linked tool.
    installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));

    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("信息"));
    QCOMPARE(m_dialogs.boxes[0].text, InstallQuestion);
    QCOMPARE(refreshed.count(), 1);
    QVERIFY(installer.view().isFinished());
    QCOMPARE(installer.view().setupPath(), setupPath(7));
    QVERIFY(statuses.first().startsWith(QStringLiteral("开始下载")));
    QVERIFY(statuses.last().startsWith(QStringLiteral("已经下载")));
    QCOMPARE(static_cast<HeadlessDownloadView &>(installer.view()).gameName, QStringLiteral("五子棋"));
    // Saved as Setup/7.exe even though the address ends in .sh, and marked executable so it can be
    // run.
    QVERIFY(QFileInfo(setupPath(7)).isExecutable());
    // What the tray and the desktop's notifications are told.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last()[0].toString(), QStringLiteral("五子棋"));
    // The last progress signal has received equal to total, both equal to the size of the finished
    // file.
    QCOMPARE(progress.last()[1].toLongLong(), QFileInfo(setupPath(7)).size());
    QCOMPARE(progress.last()[2].toLongLong(), QFileInfo(setupPath(7)).size());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][0].toString(), QStringLiteral("五子棋"));
    QCOMPARE(ended[0][1].value<SetupInstaller::Outcome>(), SetupInstaller::Outcome::Installed);

    Registry registry(m_registryPath);
    int32_t version = 0;
    const QString game = lookupInstalledGame(registry, 7, version);
    // 2 is the version the portal serves by default; updateAccepted raises it to 3.
    QCOMPARE(version, 2);
    QCOMPARE(game, m_dir->filePath("data/tavrin-games/7/game.sh"));
    QVERIFY(QFileInfo(game).isExecutable());
    const InstalledIcon icon = readInstalledIcon(registry, 7);
    QCOMPARE(icon.gameIcon, m_dir->filePath("data/tavrin-games/7/icon.bmp"));
    const QByteArray bmp = readFile(icon.gameIcon);
    QVERIFY(bmp.startsWith("BM"));
    // 54 + 32 * 32 * 3 = 3126 bytes: a 54-byte header plus 32 by 32 pixels at three bytes each.
    QCOMPARE(bmp.size(), 54 + 32 * 32 * 3);
    QVERIFY(!installer.busy());
}

// The Linux demo game's setup records its uninstaller; 卸载 runs it.
void SetupInstallerTest::demoGameUninstalls()
{
    SetupInstaller &installer = makeInstaller(m_local);
    installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    Registry registry(m_registryPath);
    const InstalledGames installed(registry);
    const QString folder = installed.gameFolder(7);
    // Install first, then uninstall, so the folder and uninstaller checked here are the ones the
    // demo setup really wrote.
    QCOMPARE(folder, m_dir->filePath("data/tavrin-games/7"));
    const auto uninstaller = installed.findUninstaller(7);
    QVERIFY(uninstaller);
    QCOMPARE(uninstaller->commandLine, folder + "/uninstall.sh");

    // Uninstalling emits installedGamesChanged; the spy is created after the install so the
    // install's own signals are not counted.
    QSignalSpy rebuilt(&installer, &SetupInstaller::installedGamesChanged);
    m_dialogs.boxes.clear();
    installer.uninstallGame(QStringLiteral("五子棋"), uninstaller);
    QVERIFY(settled(installer));
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("信息"));
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("确定要卸载“五子棋”吗？"));
    QCOMPARE(rebuilt.count(), 1);
    int32_t version = 0;
    // The real uninstall script removed both the registry entry and the game folder.
    QCOMPARE(lookupInstalledGame(registry, 7, version), QString());
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!installer.busy());
}

void SetupInstallerTest::uninstallOutcomes_data()
{
    // registered decides whether a command is passed at all, windows picks its kind, answer is the
    // reply to the question, startable decides whether the runner manages to start it.
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("startable");
    QTest::addColumn<QStringList>("texts"); // the boxes, in order
    QTest::addColumn<bool>("ran");

    const QString ask = QStringLiteral("确定要卸载“飞车”吗？");
    // With no command the player is not asked; one notice is shown and nothing is run.
    QTest::newRow("none registered") << false << false << true << true
                                     << QStringList{QStringLiteral("没有找到“飞车”的卸载程序，没有删除任何文件。")} << false;
    QTest::newRow("declined") << true << true << false << true << QStringList{ask} << false;
    QTest::newRow("windows") << true << true << true << true << QStringList{ask} << true;
    QTest::newRow("local") << true << false << true << true << QStringList{ask} << true;
    // The command is still handed to the runner (ran is true); with startable false the list gets
    // gets no rebuild, and a second box reports the failure.
    QTest::newRow("cannot start") << true << true << true << false
                                  << QStringList{ask, QStringLiteral("启动“飞车”的卸载程序失败")} << true;
}

void SetupInstallerTest::uninstallOutcomes()
{
    QFETCH(bool, registered);
    QFETCH(bool, windows);
    QFETCH(bool, answer);
    QFETCH(bool, startable);
    QFETCH(QStringList, texts);
    QFETCH(bool, ran);

    m_recorder.startable = startable;
    m_dialogs.answer = answer;
    SetupInstaller &installer = makeInstaller(m_recorder);
    QSignalSpy rebuilt(&installer, &SetupInstaller::installedGamesChanged);
    std::optional<UninstallCommand> command;
    // Left as nullopt when unregistered, which is the none-registered case.
    if (registered)
        command = UninstallCommand{windows, windows ? QStringLiteral("\"C:\\Games\\x\\unins000.exe\" /S")
                                                    : QStringLiteral("/opt/x/uninstall.sh")};
    installer.uninstallGame(QStringLiteral("飞车"), command);
    QVERIFY(settled(installer));

    QStringList shown;
    for (const auto &box : m_dialogs.boxes)
        shown << box.text;
    QCOMPARE(shown, texts);
    // Windows command lines go to windowsLines and others to waited. In the windows row the quoted
    // exe line shows up only in windowsLines.
    QCOMPARE(m_recorder.windowsLines, (ran && windows ? QStringList{command->commandLine} : QStringList()));
    QCOMPARE(m_recorder.waited, (ran && !windows ? QStringList{command->commandLine} : QStringList()));
    // A rebuild happens only when the runner was reached and could start; in the cannot-start row
    // ran is true but startable is false, so the count is 0.
    QCOMPARE(rebuilt.count(), ran && startable ? 1 : 0);
    QVERIFY(!installer.busy());
}

void SetupInstallerTest::setupFileNames_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("7") << 7;
    // The negative id keeps its minus sign in the file name: Setup/-3.exe.
    QTest::newRow("-3 keeps its sign") << -3;
}

void SetupInstallerTest::setupFileNames()
{
    QFETCH(int, id);
    SetupInstaller &installer = makeInstaller(m_recorder);
    installer.installGame(id, address(QStringLiteral("/down/setup/%1.sh").arg(id)));
    QVERIFY(settled(installer));
    // The recorder does not run the setup, but it records the saved file's path once the download
    // has finished.
    QCOMPARE(m_recorder.waited, QStringList{setupPath(id)});
    QVERIFY(QFile::exists(setupPath(id)));
    QCOMPARE(installer.setupFilePath(id), setupPath(id));
    // The setup program finds the client's registry tool and registry.
    const QProcessEnvironment environment = m_recorder.environments.value(0);
    // The PATH entry is the program folder without its trailing slash, placed first and followed
    // by ":".
    QVERIFY(environment.value("PATH").startsWith(m_dir->path() + "/program:"));
    QCOMPARE(environment.value("TAVRINHUB_REGISTRY"), m_registryPath);
}

void SetupInstallerTest::declined_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("install") << false;
    QTest::newRow("update") << true;
}

void SetupInstallerTest::declined()
{
    QFETCH(bool, update);
    SetupInstaller &installer = makeInstaller(m_recorder);
    // Set after makeInstaller; the answer is read when the question is asked.
    m_dialogs.answer = false;
    // updateGame returns false when the player declines and true once the player accepts, whatever
    // happens to the download later.
    if (update)
        QVERIFY(!installer.updateGame(7, address("/down/setup/7.sh"), startInstalled()));
    else
        installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, update ? UpdateQuestion : InstallQuestion);
    QVERIFY(m_recorder.waited.isEmpty());
    // The Setup folder is created only after the player agrees, so declining leaves nothing on
    // disk.
    QVERIFY(!QDir(m_folder + "Setup").exists());
}

void SetupInstallerTest::updateAccepted()
{
    SetupInstaller &installer = makeInstaller(m_local);
    installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    // Raises the portal's version for game 7 to 3, as checked below; the last line sets it back to
    // 2 because the portal is shared.
    QVERIFY(admin(m_portal, "/version", "id=7"));
    QSignalSpy refreshed(&installer, &SetupInstaller::installIconsChanged);
    m_dialogs.boxes.clear();
    QVERIFY(installer.updateGame(7, address("/down/setup/7.sh"), startInstalled()));
    QVERIFY(settled(installer));
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, UpdateQuestion);
    QCOMPARE(refreshed.count(), 1);
    int32_t version = 0;
    QVERIFY(!lookupInstalledGame(Registry(m_registryPath), 7, version).isEmpty());
    QCOMPARE(version, 3);
    QVERIFY(admin(m_portal, "/version", "id=7&version=2"));
}

void SetupInstallerTest::failuresRunNoSetup_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("update");
    QTest::newRow("404 install") << "404" << false;
    QTest::newRow("404 update") << "404" << true;
    QTest::newRow("broken-off body") << "short" << true;
    QTest::newRow("unreachable host") << "closed" << true;
}

void SetupInstallerTest::failuresRunNoSetup()
{
    QFETCH(QString, kind);
    QFETCH(bool, update);
    CannedHttpServer server;
    // The header promises 4000 bytes but far fewer follow, which gives the broken-off body case.
    server.response = "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n#!/bin/sh\necho half";
    QVERIFY(server.listen());
    QString from = server.address();
    // 404 uses a path the portal does not serve, closed uses a port nothing listens on, and short
    // keeps the canned server.
    if (kind == "404")
        from = address("/down/setup/missing.sh");
    else if (kind == "closed")
        from = QStringLiteral("http://127.0.0.1:%1/x.sh").arg(TestKit::closedPort());
    SetupInstaller &installer = makeInstaller(m_recorder);
    // Short retry delays let every retry end well inside settled's 30000 ms.
    installer.download().setRetryDelays({20, 40});
    QSignalSpy refreshed(&installer, &SetupInstaller::installIconsChanged);
    QSignalSpy ended(&installer, &SetupInstaller::installEnded);
    if (update)
        QVERIFY(installer.updateGame(8, from, startInstalled())); // the old version is not started
    else
        installer.installGame(8, from);
    QVERIFY(settled(installer));
    QVERIFY(m_recorder.waited.isEmpty());
    QCOMPARE(refreshed.count(), 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][1].value<SetupInstaller::Outcome>(), SetupInstaller::Outcome::Failed);
    // The question, then one failure notice with no icon; the home page from parts.homePage is
    // also opened.
    QCOMPARE(m_dialogs.boxes.size(), 2);
    QCOMPARE(m_dialogs.boxes[1].caption, QStringLiteral("提示信息"));
    QCOMPARE(m_dialogs.boxes[1].text, DownloadFailed);
    QCOMPARE(m_dialogs.boxes[1].icon, BoxIcon::None);
    QCOMPARE(m_opened, QList<QUrl>{QUrl(address("/"))});
    QVERIFY(installer.view().isFinished());
    QVERIFY(!QFile::exists(setupPath(8)));
    // A failed download never falls back to the installed game; compare unwritableSetupFolder,
    // where it does and the icon is Error.
    QCOMPARE(m_startedInstalled, 0);
}

void SetupInstallerTest::unwritableSetupFolder()
{
    // "Setup" is a file: the download cannot even begin.
    QFile blocker(m_folder + "Setup");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetupInstaller &installer = makeInstaller(m_recorder);
    QVERIFY(installer.updateGame(7, address("/down/setup/7.sh"), startInstalled()));
    QVERIFY(settled(installer));
    QCOMPARE(m_startedInstalled, 1); // the setup cannot be written: the installed version starts
    QCOMPARE(m_dialogs.boxes.size(), 2);
    QCOMPARE(m_dialogs.boxes[1].text, DownloadFailed);
    QCOMPARE(m_dialogs.boxes[1].icon, BoxIcon::Error);
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_recorder.waited.isEmpty());
    QVERIFY(installer.view().isFinished());
}

void SetupInstallerTest::leftoverSetupFileIsDeleted()
{
    QVERIFY(QDir().mkpath(m_folder + "Setup"));
    QFile leftover(setupPath(8));
    // A stale file under the very name the download would use.
    QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.write("half a setup") > 0);
    leftover.close();
    SetupInstaller &installer = makeInstaller(m_recorder);
    installer.installGame(8, address("/down/setup/missing.sh"));
    QVERIFY(settled(installer));
    // The stale file is removed even though the new download fails.
    QVERIFY(!QFile::exists(setupPath(8)));
    QVERIFY(m_recorder.waited.isEmpty());
}

void SetupInstallerTest::setupProgramCannotStart_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("install refreshes anyway") << false;
    QTest::newRow("update starts the old version") << true;
}

void SetupInstallerTest::setupProgramCannotStart()
{
    QFETCH(bool, update);
    m_recorder.startable = false;
    SetupInstaller &installer = makeInstaller(m_recorder);
    QSignalSpy refreshed(&installer, &SetupInstaller::installIconsChanged);
    QSignalSpy ended(&installer, &SetupInstaller::installEnded);
    if (update)
        QVERIFY(installer.updateGame(7, address("/down/setup/7.sh"), startInstalled()));
    else
        installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    QCOMPARE(m_dialogs.boxes.size(), 2);
    QCOMPARE(m_dialogs.boxes[1].caption, QStringLiteral("提示信息"));
    QCOMPARE(m_dialogs.boxes[1].text, CannotStart);
    // An install still refreshes icons after a setup that would not start; an update starts the
    // installed version instead of refreshing.
    QCOMPARE(refreshed.count(), update ? 0 : 1);
    QCOMPARE(m_startedInstalled, update ? 1 : 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][1].value<SetupInstaller::Outcome>(), SetupInstaller::Outcome::Failed);
}

// The player cancelled the setup (NSIS ends with 1): the icons are looked at
// as after any setup, but the install is not told as done.
void SetupInstallerTest::setupEndingWithAnErrorIsAFailure()
{
    // Every run the recorder reports ends with exit code 1.
    m_recorder.exitCode = 1;
    SetupInstaller &installer = makeInstaller(m_recorder);
    QSignalSpy refreshed(&installer, &SetupInstaller::installIconsChanged);
    QSignalSpy ended(&installer, &SetupInstaller::installEnded);
    installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    QCOMPARE(m_recorder.waited.size(), 1);
    // Icons are refreshed once despite the exit code, while installEnded still reports Failed.
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][1].value<SetupInstaller::Outcome>(), SetupInstaller::Outcome::Failed);
}

void SetupInstallerTest::windowsSetupWithoutWine()
{
    // Skips when a "wine" executable is found on PATH, since the result here depends on it being
    // absent.
    if (!QStandardPaths::findExecutable("wine").isEmpty())
        QSKIP("Wine is installed here: the Windows setup would run");
    SetupInstaller &installer = makeInstaller(m_local);
    // m_local cannot start this file, so the update falls back to the installed version; the
    // downloaded file is kept.
    QVERIFY(installer.updateGame(9, address("/down/setup/9.exe"), startInstalled()));
    QVERIFY(settled(installer));
    QCOMPARE(m_startedInstalled, 1);
    QCOMPARE(m_dialogs.boxes.last().text, CannotStart);
    QVERIFY(readFile(setupPath(9)).startsWith("MZ"));
}

void SetupInstallerTest::cancelRunsNoSetup_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("install") << false;
    QTest::newRow("update") << true;
}

void SetupInstallerTest::cancelRunsNoSetup()
{
    QFETCH(bool, update);
    // Slows the portal so the cancel lands while the transfer is still running.
    QVERIFY(admin(m_portal, "/throttle", "rate=1000"));
    SetupInstaller &installer = makeInstaller(m_recorder);
    QSignalSpy ended(&installer, &SetupInstaller::installEnded);
    auto &view = static_cast<HeadlessDownloadView &>(installer.view());
    qint64 receivedAtCancel = -1;
    // Cancels on the first packet only; receivedAtCancel being set is the guard, and it also
    // proves some data had arrived.
    connect(&installer.download(), &HttpDownload::packetReceived, this, [&](qint64 received) {
        if (receivedAtCancel < 0) {
            receivedAtCancel = received;
            view.cancel();
        }
    });
    QElapsedTimer clock;
    clock.start();
    if (update)
        QVERIFY(installer.updateGame(7, address("/down/setup/7.sh"), startInstalled())); // nor is the old version started
    else
        installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    // The throttled transfer would take far longer, so finishing under 3000 ms shows cancelling
    // stops it promptly.
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(receivedAtCancel > 0);
    QVERIFY(m_recorder.waited.isEmpty());
    // Only the question box: a cancel shows no failure notice, opens no page and leaves no setup
    // file.
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QVERIFY(view.isFinished());
    QVERIFY(!QFile::exists(setupPath(7)));
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(m_startedInstalled, 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][1].value<SetupInstaller::Outcome>(), SetupInstaller::Outcome::Cancelled);
}

// A download of the last run broke off half way and left its part with the
// validator: installing the game again fetches only the rest.
void SetupInstallerTest::continuesThePartOfAnEarlierRun()
{
    // 10 + 200000 + 1 = 200011 bytes, so the proxy cuts after 200011 / 2 = 100005 bytes.
    const QByteArray body = "#!/bin/sh\n" + QByteArray(200000, '#') + "\n";
    QVERIFY(portalFile(m_portal, "down/setup/resumed.sh", body));
    TestKit::CuttingProxy proxy;
    proxy.cutAfter = body.size() / 2;
    QVERIFY(proxy.listen(m_portal.webPort));
    const QString from = proxy.address(QStringLiteral("/down/setup/resumed.sh"));
    QVERIFY(QDir().mkpath(m_folder + "Setup"));
    {
        // A standalone download with no retries fails at the cut and leaves its .part file; the
        // scope ends it before the installer starts.
        HttpDownload lastRun;
        lastRun.setRetryDelays({});
        QCOMPARE(lastRun.get(from, setupPath(7)), HttpDownload::Result::Failed);
    }
    const qint64 kept = QFileInfo(setupPath(7) + ".part").size();
    QVERIFY(kept > 0 && kept < body.size());

    SetupInstaller &installer = makeInstaller(m_recorder);
    installer.installGame(7, from);
    QVERIFY(settled(installer));
    QCOMPARE(m_recorder.waited, QStringList{setupPath(7)});
    QCOMPARE(readFile(setupPath(7)), body);
    // One request from the earlier run plus exactly one from the installer, so the installer did
    // not start over.
    QCOMPARE(proxy.requests.size(), 2);
    // The resume asks from the kept size onward, for example "Range: bytes=100005-" if 100005
    // bytes were kept.
    QVERIFY(proxy.requests[1].contains("\r\nRange: bytes=" + QByteArray::number(kept) + "-\r\n"));
    QCOMPARE(proxy.bodyBytes[1], body.size() - kept);
}

// The game that is downloading cannot be asked for again meanwhile.
void SetupInstallerTest::sameGameIsRefusedWhileBusy()
{
    // Slow enough that the first packet arrives while game 7 is still downloading.
    QVERIFY(admin(m_portal, "/throttle", "rate=4000"));
    SetupInstaller &installer = makeInstaller(m_recorder);
    bool secondResult = true;
    bool asked = false;
    connect(&installer.download(), &HttpDownload::packetReceived, this, [&] {
        if (asked)
            return;
        asked = true;
        // Both repeat requests come while game 7 downloads: the update returns false and the
        // install is turned away with the busy box; the throttle is then lifted so the first
        // download can finish.
        secondResult = installer.updateGame(7, address("/down/setup/7.sh"), startInstalled());
        installer.installGame(7, address("/down/setup/7.sh"));
        QVERIFY(admin(m_portal, "/throttle", "rate=0"));
    });
    installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    QVERIFY(asked);
    QVERIFY(!secondResult);
    // The first question and two busy boxes; the repeats are never asked the question.
    QCOMPARE(m_dialogs.boxes.size(), 3);
    QCOMPARE(m_dialogs.boxes[1].caption, QStringLiteral("塔凛e站"));
    QCOMPARE(m_dialogs.boxes[1].text, Busy);
    QCOMPARE(m_dialogs.boxes[2].text, Busy);
    QCOMPARE(m_recorder.waited, QStringList{setupPath(7)});
    // Refused requests are not queued, so the setup runs once.
    QCOMPARE(installer.queued(), 0);
}

// Two more games asked for while the first downloads wait their turn, one
// download at a time; the second is cancelled as it downloads, alone or
// with the third that still waits.
void SetupInstallerTest::queueOfThreeWithOneCancelled_data()
{
    QTest::addColumn<bool>("cancelAll");
    QTest::newRow("cancel one") << false;
    QTest::newRow("cancel all") << true;
}

void SetupInstallerTest::queueOfThreeWithOneCancelled()
{
    QFETCH(bool, cancelAll);
    // 10 + 6000 + 1 = 6011 bytes, served for game 12.
    QVERIFY(portalFile(m_portal, "down/setup/twelve.sh", "#!/bin/sh\n" + QByteArray(6000, '#') + "\n"));
    QVERIFY(admin(m_portal, "/throttle", "rate=8000"));
    SetupInstaller &installer = makeInstaller(m_recorder);
    auto &view = static_cast<HeadlessDownloadView &>(installer.view());
    QStringList started;   // setup files, as their downloads began
    QList<int> waitingAt;  // how many waited then
    bool queued = false;
    bool cancelled = false;
    connect(&installer.download(), &HttpDownload::packetReceived, this, [&] {
        // A new entry is added when a packet arrives for a setup path not seen just before,
        // together with how many games were waiting at that moment.
        if (started.isEmpty() || started.last() != view.setupPath()) {
            started << view.setupPath();
            waitingAt << view.waiting;
        }
        if (!queued) {
            queued = true;
            // Each queued request first asks the install question, then shows the queued notice,
            // which gives the box order checked at the end.
            installer.installGame(-3, address("/down/setup/-3.sh"));
            installer.installGame(12, address("/down/setup/twelve.sh"));
            QCOMPARE(installer.queued(), 2);
            QCOMPARE(view.waiting, 2);
        } else if (view.setupPath() == setupPath(-3) && !cancelled) {
            cancelled = true;
            m_dialogs.answer = cancelAll; // "together with the one that waits?"
            view.cancel();
            m_dialogs.answer = true;
        }
    });
    installer.installGame(7, address("/down/setup/7.sh"));
    QVERIFY(settled(installer));
    QTRY_VERIFY_WITH_TIMEOUT(!installer.busy() && installer.queued() == 0, 20000);
    // After the wait, busy still being false shows no cancelled or dropped game started late.
    QTest::qWait(200); // nothing more starts
    QVERIFY(!installer.busy());

    const QStringList ran = cancelAll ? QStringList{setupPath(7)} : QStringList{setupPath(7), setupPath(12)};
    QCOMPARE(m_recorder.waited, ran);
    QCOMPARE(started, cancelAll ? QStringList({setupPath(7), setupPath(-3)})
                                : QStringList({setupPath(7), setupPath(-3), setupPath(12)}));
    // Game 7 started with 0 waiting, game -3 with 1 (game 12), and game 12, when it was not
    // cancelled, with 0.
    QCOMPARE(waitingAt, cancelAll ? QList<int>({0, 1}) : QList<int>({0, 1, 0}));
    QVERIFY(!QFile::exists(setupPath(-3)));
    // Cancelling removes both the setup file and its .part.
    QVERIFY(!QFile::exists(setupPath(-3) + ".part"));
    QCOMPARE(view.waiting, 0);
    QStringList texts;
    for (const auto &box : m_dialogs.boxes)
        texts << box.text;
    const QString queuedText = QStringLiteral("该游戏已加入下载队列，将在前面的下载完成后开始。");
    // The queued notices have no game name because gameName gives names only to id 7.
    QCOMPARE(texts, QStringList({InstallQuestion, InstallQuestion, queuedText, InstallQuestion, queuedText,
                                 QStringLiteral("还有1个游戏等待下载，要一起取消么？")}));
    QCOMPARE(m_dialogs.boxes[2].icon, BoxIcon::Information);
    QVERIFY(m_opened.isEmpty());
}

void SetupInstallerTest::eventsFlowWhileSetupRuns()
{
    // A setup that takes a while: the flow is busy until it ends, and the
    // event loop keeps running meanwhile.
    QVERIFY(portalFile(m_portal, "down/setup/slow.sh", "#!/bin/sh\nsleep 1\n"));
    SetupInstaller &installer = makeInstaller(m_local);
    int ticks = 0;
    QStringList answers;
    QTimer timer;
    // Ticks every 50 ms; on the fifth tick, about 250 ms in, game 7 is requested if the slow setup
    // is still running.
    connect(&timer, &QTimer::timeout, this, [&] {
        ++ticks;
        if (ticks == 5 && installer.busy()) {
            installer.installGame(7, address("/down/setup/7.sh"));
            answers << m_dialogs.boxes.last().text;
        }
    });
    timer.start(50);
    installer.installGame(5, address("/down/setup/slow.sh"));
    QVERIFY(settled(installer));
    // At least ten ticks means the timer kept firing for about 500 ms while the setup ran, so the
    // event loop was not blocked.
    QVERIFY(ticks >= 10);
    // Another game waits for the setup program as for a download.
    QCOMPARE(answers, QStringList{QStringLiteral("“五子棋”已加入下载队列，将在前面的下载完成后开始。")});
    QTRY_VERIFY_WITH_TIMEOUT(!installer.busy() && installer.queued() == 0, 20000);
    QVERIFY(QFileInfo(setupPath(7)).isExecutable());
}

// The test does not need a GUI application to run.
QTEST_GUILESS_MAIN(SetupInstallerTest)
#include "tst_setupinstaller.moc"
