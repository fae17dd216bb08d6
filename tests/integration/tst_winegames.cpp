#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "catalog/launch.h"
#include "files/gbk.h"
#include "files/registry.h"
#include "install/downloadview.h"
#include "install/programrunner.h"
#include "install/setupinstaller.h"
#include "install/wineprogramrunner.h"
#include "ui/catalogview.h"
#include "wine/winegameprocess.h"
#include "wine/wineprefix.h"
#include "wine/wineregistry.h"

#include "tests/catalog/catalogfixture.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"
#include "tests/common/testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace CatalogFixture;

namespace {

class RecordingView : public HeadlessDownloadView
{
public:
    void setStatus(const QString &text) override
    {
        statuses << text;
        HeadlessDownloadView::setStatus(text);
    }
    void setBusy(bool on) override
    {
        if (on)
            ++busySpells;
        HeadlessDownloadView::setBusy(on);
    }
    QStringList statuses;
    int busySpells = 0;
};

// The demo game's setups: 32-bit, as the portal's games are, and the same
// as 64-bit programs. Each is installed as its own catalog game.
struct Demo
{
    const char *name;
    int32_t id;
    const char *suffix; // of the setup's address
};
const Demo X86{"32-bit", 8, ""};
const Demo X64{"64-bit", 7, ".x64"};

// One start of the demo game, as its launches.log records it.
struct Launch
{
    QByteArray codePage, lineMasked, lineMd5, lineWideMd5, folder;
};

QList<Launch> launches(const QString &log)
{
    QList<Launch> all;
    Launch current;
    for (const QByteArray &line : TestKit::readFile(log).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        if (key == "codepage")
            current.codePage = value;
        else if (key == "line.masked")
            current.lineMasked = QByteArray::fromHex(value);
        else if (key == "line.md5")
            current.lineMd5 = value;
        else if (key == "linew.md5")
            current.lineWideMd5 = value;
        else if (key == "folder")
            current.folder = QByteArray::fromHex(value);
        else if (line == "end")
            all << std::exchange(current, Launch());
    }
    return all;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

} // namespace

// The portal's real kind of game with the real Wine on a desktop whose
// locale is C.UTF-8: an ANSI game in an NSIS setup downloaded from
// tavrin-portal installs into a Chinese-named folder of the client's own
// prefix, starts from a room with the Windows client's command line in code
// page 936 and from the list with none, and is removed by the uninstaller
// its setup registered.
class TestWineGames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void installPlayUninstall_data();
    void installPlayUninstall();
    void commandLines_data();
    void commandLines();

private:
    // Whether this system runs the demo; why not in skip.
    bool runs(const Demo &demo, QString &skip) const;
    QString address(const Demo &demo) const;
    // The game's folder and program as Windows and the prefix's registry name them.
    QString windowsGamePath(int32_t id) const;
    // Installs the demo through the install flow; false when the test failed.
    bool install(const Demo &demo);

    QTemporaryDir m_home;
    QString m_prefixPath;
    QString m_folder;
    QString m_helper;
    QByteArray m_oldHome, m_oldData, m_oldLocale, m_oldLang;
    std::unique_ptr<TestKit::PortalProcess> m_portal;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<WinePrefix> m_prefix;
    std::unique_ptr<InstalledGames> m_installed;
    Catalog m_catalog;
    TestKit::RecordingDialogs m_dialogs;
    LocalProgramRunner m_local;
    RecordingView m_window;
    std::unique_ptr<WineProgramRunner> m_runner;
    std::unique_ptr<SetupInstaller> m_installer;
};

void TestWineGames::initTestCase()
{
    if (WinePrefix::wineProgram().isEmpty() || WinePrefix::wineServerProgram().isEmpty())
        QSKIP("Wine is not installed (sudo apt install wine); ./test.sh installs it");
    const QString bin = QFileInfo(QStringLiteral(TAVRIN_PORTAL_EXE)).absolutePath();
    if (!QFileInfo::exists(bin + "/windemo/setup-x64.exe"))
        QSKIP("the demo Windows game was not built: MinGW or makensis was missing (./test.sh installs them)");
    m_helper = findWineStartHelper(bin);
    QVERIFY2(!m_helper.isEmpty(), "tavrinhub-start.exe is built with the demo");
    QVERIFY(m_home.isValid());
    // Wine's links to the player's folders and the prefix stay in here.
    m_oldHome = qgetenv("HOME");
    m_oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toLocal8Bit());
    // The CI machine's locale: Windows programs get code page 936 all the same.
    m_oldLocale = qgetenv("LC_ALL");
    m_oldLang = qgetenv("LANG");
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("LANG");
    m_prefixPath = WinePrefix::defaultPath();
    QCOMPARE(m_prefixPath, m_home.filePath("data/tavrinhub/wine"));

    m_portal = std::make_unique<TestKit::PortalProcess>();
    QVERIFY(m_portal->launch({"--port", "0", "--web-port", "0", "--admin-port", "0"}));
    m_folder = m_home.filePath("client") + '/';
    QVERIFY(writeBaseImages(m_folder));
    for (const Demo &demo : {X86, X64}) {
        addGame(m_catalog, demo.id, 1, QStringLiteral("塔凛飞车 ") + QLatin1String(demo.name), GameKind::Both, address(demo));
        addRoom(m_catalog, demo.id, "飞车赛道", 801, "127.0.0.1:7801");
    }
    m_registry = std::make_unique<Registry>(m_home.filePath("registry.reg"));
    m_prefix = std::make_unique<WinePrefix>(m_prefixPath, m_helper);
    m_installed = std::make_unique<InstalledGames>(*m_registry, *m_prefix);
    m_dialogs.answer = true;
    m_runner = std::make_unique<WineProgramRunner>(m_local, *m_prefix);
    m_installer = std::make_unique<SetupInstaller>(SetupInstaller::Parts{m_folder, m_registry->filePath(), QUrl(), {}, {}},
                                                   m_dialogs, *m_runner);
    m_installer->setView(&m_window);
}

void TestWineGames::cleanupTestCase()
{
    m_installer.reset();
    m_portal.reset();
    if (!m_prefixPath.isEmpty() && QFileInfo::exists(m_prefixPath)) {
        // The demo game's window would keep this prefix's server alive.
        for (const char *argument : {"-k", "-w"}) {
            QProcess server;
            server.setProcessEnvironment(WinePrefix(m_prefixPath).environment());
            server.start(WinePrefix::wineServerProgram(), {QString::fromLatin1(argument)});
            server.waitForFinished(30000);
        }
    }
    auto restore = [](const char *name, const QByteArray &old) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    restore("HOME", m_oldHome);
    restore("XDG_DATA_HOME", m_oldData);
    restore("LC_ALL", m_oldLocale);
    restore("LANG", m_oldLang);
}

bool TestWineGames::runs(const Demo &demo, QString &skip) const
{
    if (demo.id != X86.id)
        return true;
    const WineInstallation &wine = WineInstallation::current();
    if (wine.runs32BitPrograms())
        return true;
    skip = wine.loader32.isEmpty() ? QStringLiteral("32-bit Wine (wine32:i386) is not installed; ./test.sh installs it")
                                   : "this system cannot execute 32-bit programs (exec format error on "
                                         + wine.loader32 + "): the kernel lacks 32-bit support";
    return false;
}

QString TestWineGames::address(const Demo &demo) const
{
    return QStringLiteral("http://127.0.0.1:%1/down/setup/%2%3.exe")
        .arg(m_portal->webPort)
        .arg(demo.id)
        .arg(QString::fromLatin1(demo.suffix));
}

QString TestWineGames::windowsGamePath(int32_t id) const
{
    const WineRegistryFile user = WineRegistryFile::load(m_prefix->userRegistryPath());
    return user.registryValue(installedGameKey(id), QStringLiteral("GamePath")).text;
}

bool TestWineGames::install(const Demo &demo)
{
    int32_t version = 0;
    if (!m_installed->lookup(demo.id, version).isEmpty())
        return true;
    QSignalSpy ended(m_installer.get(), &SetupInstaller::installEnded);
    m_installer->installGame(demo.id, address(demo));
    if (!ended.wait(240000))
        return false;
    return !m_installed->lookup(demo.id, version).isEmpty();
}

void TestWineGames::installPlayUninstall_data()
{
    QTest::addColumn<int>("demo");
    QTest::newRow("32-bit setup and game") << 0;
    QTest::newRow("64-bit setup and game") << 1;
}

void TestWineGames::installPlayUninstall()
{
    QFETCH(int, demo);
    const Demo game = demo == 0 ? X86 : X64;
    const int slot = demo;
    QString skip;
    if (!runs(game, skip))
        QSKIP(qPrintable(skip));

    CatalogView view(nullptr, m_catalog, *m_installed, m_dialogs, m_folder);
    QObject scope; // the connections to the view end with it
    QObject::connect(m_installer.get(), &SetupInstaller::installIconsChanged, &scope,
                     [&view] { view.refreshInstallIcons(); });
    QVERIFY(view.rebuildCatalogView());
    auto node = [&view, slot] { return view.tree->topLevelItem(slot); };
    QCOMPARE(CatalogView::imageIndexOf(node()), int(CatalogImage::TreeNotInstalled));

    WineGameProcess starter(*m_prefix);
    GameLauncher launcher(m_catalog, *m_installed, *m_installer, starter,
                          [] { return LaunchAccount{true, *Gbk::encode(QStringLiteral("玩家")), "tavrin123"}; }, m_folder);

    // Not installed: the double-click offers the setup; the first one makes the prefix.
    const bool firstInstall = !m_prefix->isPrepared();
    m_dialogs.boxes.clear();
    QSignalSpy ended(m_installer.get(), &SetupInstaller::installEnded);
    launcher.launchRoom(slot, slot);
    QVERIFY(ended.wait(240000));
    QCOMPARE(ended.at(0).at(1).value<SetupInstaller::Outcome>(), SetupInstaller::Outcome::Installed);
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("你尚未安装此游戏，要下载安装么？"));
    if (firstInstall) {
        QVERIFY(m_window.statuses.contains(WineProgramRunner::PreparingText));
        QVERIFY2(m_window.busySpells > 0, "the bar moves while the prefix is prepared");
    }
    QVERIFY(m_prefix->isPrepared());
    // No system locale: the client compiled its own.
    if (!chineseLocaleInstalled())
        QCOMPARE(m_prefix->chineseLocale().path, m_prefix->localeFolder());

    // The NSIS setup's key, its Chinese folder round-tripped through the registry.
    int32_t version = 0;
    const QString gamePath = m_installed->lookup(game.id, version);
    QVERIFY2(QFileInfo(gamePath).isFile(), qPrintable(gamePath));
    QVERIFY2(gamePath.contains(QStringLiteral("/塔凛游戏/演示游戏%1/game.exe").arg(game.id)), qPrintable(gamePath));
    QCOMPARE(version, 1);
    QCOMPARE(CatalogView::imageIndexOf(node()), int(CatalogImage::TreeFirstOwn));

    // From a room: the Windows client's line, in code page 936, in the game's folder.
    launcher.launchRoom(slot, slot);
    const QString log = QFileInfo(gamePath).absolutePath() + "/launches.log";
    QTRY_COMPARE_WITH_TIMEOUT(launches(log).size(), 1, 60000);
    const QString windowsPath = windowsGamePath(game.id);
    const QString line = "\"" + windowsPath + "\" NetWork 玩家 tavrin123 127.0.0.1:7801 801";
    const Launch room = launches(log).last();
    QCOMPARE(room.codePage, QByteArray("936"));
    QCOMPARE(room.lineMd5, md5(*Gbk::encode(line)));
    QCOMPARE(room.lineWideMd5, md5(utf16(line)));
    QCOMPARE(room.folder, *Gbk::encode(windowsPath.left(windowsPath.lastIndexOf('\\'))));

    // From the list: no parameters at all.
    launcher.launchListGame(slot);
    QTRY_COMPARE_WITH_TIMEOUT(launches(log).size(), 2, 60000);
    QCOMPARE(launches(log).last().lineMasked, *Gbk::encode("\"" + windowsPath + "\""));

    // A running game's files cannot be deleted, on Windows as in Wine: the
    // game's window ends by itself.
    QVERIFY(m_prefix->waitForServer(60000).ok());

    // Uninstall: the entry the setup registered (in the 32-bit view for a
    // 32-bit setup) is found by the game's folder, and it removes the game.
    const auto uninstaller = m_installed->findUninstaller(game.id);
    QVERIFY(uninstaller);
    QVERIFY(uninstaller->windows);
    QVERIFY2(uninstaller->commandLine.contains(QStringLiteral("卸载.exe")), qPrintable(uninstaller->commandLine));
    QObject::connect(m_installer.get(), &SetupInstaller::installedGamesChanged, &scope,
                     [&view] { view.rebuildCatalogView(); });
    m_dialogs.boxes.clear();
    QSignalSpy removed(m_installer.get(), &SetupInstaller::installedGamesChanged);
    m_installer->uninstallGame(QStringLiteral("塔凛飞车"), uninstaller);
    QVERIFY(removed.wait(240000));
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("确定要卸载“塔凛飞车”吗？"));
    version = 0;
    QCOMPARE(m_installed->lookup(game.id, version), QString());
    QVERIFY(!QFileInfo::exists(QFileInfo(gamePath).absolutePath()));
    QCOMPARE(CatalogView::imageIndexOf(node()), int(CatalogImage::TreeNotInstalled));
    QVERIFY(!m_installed->findUninstaller(game.id));
}

// The line the Windows client builds, byte for byte, as the game reads it
// through GetCommandLineA (GBK) and GetCommandLineW.
void TestWineGames::commandLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("launchText");
    QTest::addColumn<int>("launchNumber");

    QTest::newRow("GBK name and password") << "老玩家" << "密码pw" << "127.0.0.1:7801" << 801;
    QTest::newRow("launch text with a space") << "player" << "tavrin123" << "T 77" << 77;
    QTest::newRow("negative number") << "测试" << "abc123" << "room" << -1;
    QTest::newRow("empty fields") << "player" << "" << "" << 0;
    QTest::newRow("quotes and backslashes") << "a\"b" << "p\\\"w" << "x\\y" << 2147483647;
}

void TestWineGames::commandLines()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, launchText);
    QFETCH(int, launchNumber);
    QString skip;
    const Demo game = runs(X86, skip) ? X86 : X64;
    QVERIFY(install(game));
    int32_t version = 0;
    const QString gamePath = m_installed->lookup(game.id, version);
    const QString log = QFileInfo(gamePath).absolutePath() + "/launches.log";
    const int before = launches(log).size();

    LaunchAccount account{true, *Gbk::encode(name), *Gbk::encode(password)};
    RoomEntry room{};
    room.gameId = game.id;
    room.launchNumber = launchNumber;
    QVERIFY(Gbk::setField(room.launchText, sizeof room.launchText, *Gbk::encode(launchText)));
    WineGameProcess starter(*m_prefix);
    QVERIFY(starter.startGame(gamePath, gameArguments(account, room), m_folder));
    QTRY_COMPARE_WITH_TIMEOUT(launches(log).size(), before + 1, 60000);

    // "NetWork %s %s %s %d" after the program's quoted path.
    const QByteArray expected = "\"" + *Gbk::encode(windowsGamePath(game.id)) + "\" NetWork " + *Gbk::encode(name)
        + ' ' + *Gbk::encode(password) + ' ' + *Gbk::encode(launchText) + ' ' + QByteArray::number(launchNumber);
    const Launch launch = launches(log).last();
    QCOMPARE(launch.codePage, QByteArray("936"));
    QCOMPARE(launch.lineMd5, md5(expected));
    QCOMPARE(launch.lineWideMd5, md5(utf16(Gbk::decode(expected))));
}

QTEST_MAIN(TestWineGames)
#include "tst_winegames.moc"
