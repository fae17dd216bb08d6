#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "catalog/launch.h"
#include "install/downloadview.h"
#include "install/programrunner.h"
#include "install/setupinstaller.h"
#include "install/wineprogramrunner.h"
#include "platform/registry.h"
#include "platform/winegameprocess.h"
#include "platform/wineprefix.h"
#include "ui/catalogview.h"

#include "tests/catalog/catalogfixture.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"
#include "tests/common/testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace CatalogFixture;

namespace {

class RecordingView : public HeadlessDownloadView
{
public:
    void SetStatus(const QString &text) override
    {
        statuses << text;
        HeadlessDownloadView::SetStatus(text);
    }
    QStringList statuses;
};

} // namespace

// A player's first Windows game, with the real Wine: the demo Windows setup
// downloaded from tavrin-portal runs in a fresh prefix of the client's own,
// the game's key is read back from the prefix's registry, its icon shows,
// and a double-click on a room starts it through wine with the account on
// its command line, in its own folder.
class TestWineGames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void installAndPlay();

private:
    QTemporaryDir m_home;
    QString m_prefix;
    QByteArray m_oldHome;
    QByteArray m_oldData;
    QByteArray m_oldLocale;
};

void TestWineGames::initTestCase()
{
    if (WinePrefix::WineProgram().isEmpty() || WinePrefix::WineServerProgram().isEmpty())
        QSKIP("Wine is not installed (sudo apt install wine); ./test.sh installs it");
    if (!QFileInfo::exists(QFileInfo(QStringLiteral(TAVRIN_PORTAL_EXE)).absolutePath() + "/windemo/setup.exe"))
        QSKIP("the demo Windows game was not built: x86_64-w64-mingw32-gcc was missing (apt install g++-mingw-w64-x86-64)");
    QVERIFY(m_home.isValid());
    // Wine's links to the player's folders and the prefix stay in here.
    m_oldHome = qgetenv("HOME");
    m_oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toLocal8Bit());
    // Windows programs get the Chinese locale when the system has it, else this one.
    m_oldLocale = qgetenv("LC_ALL");
    qputenv("LC_ALL", "C.UTF-8");
    m_prefix = WinePrefix::defaultPath();
    QCOMPARE(m_prefix, m_home.filePath("data/tavrinhub/wine"));
}

void TestWineGames::cleanupTestCase()
{
    if (!m_prefix.isEmpty() && QFileInfo::exists(m_prefix)) {
        // The demo game's window would keep this prefix's server alive.
        QProcess kill;
        kill.setProcessEnvironment(WinePrefix(m_prefix).Environment());
        kill.start(WinePrefix::WineServerProgram(), {QStringLiteral("-k")});
        kill.waitForFinished(30000);
        QProcess wait;
        wait.setProcessEnvironment(WinePrefix(m_prefix).Environment());
        wait.start(WinePrefix::WineServerProgram(), {QStringLiteral("-w")});
        wait.waitForFinished(30000);
    }
    if (!m_oldHome.isNull())
        qputenv("HOME", m_oldHome);
    if (m_oldLocale.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", m_oldLocale);
    if (m_oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_oldData);
}

void TestWineGames::installAndPlay()
{
    TestKit::PortalProcess portal;
    QVERIFY(portal.launch({"--port", "0", "--web-port", "0", "--admin-port", "0"}));

    const QString folder = m_home.filePath("client") + '/';
    QVERIFY(writeBaseImages(folder));
    Catalog catalog;
    const QString address = QStringLiteral("http://127.0.0.1:%1/down/setup/8.exe").arg(portal.webPort);
    addGame(catalog, 8, 1, "塔凛飞车", gkBoth, address);
    addRoom(catalog, 8, "飞车赛道", 801, "127.0.0.1:7801");
    const Registry registry(m_home.filePath("registry.reg"));
    const WinePrefix prefix(m_prefix);
    const InstalledGames installed(registry, prefix);
    TestKit::RecordingDialogs dialogs;
    dialogs.answer = true;

    CatalogView view(nullptr, catalog, installed, dialogs, folder);
    QVERIFY(view.RebuildCatalogView());
    QTreeWidgetItem *node = view.tree->topLevelItem(0);
    QCOMPARE(CatalogView::imageIndexOf(node), int(CatalogImage::TreeNotInstalled));

    LocalProgramRunner local;
    RecordingView window;
    WineProgramRunner runner(local, prefix, [&window] { return &window; });
    SetupInstaller installer({folder, registry.filePath(), QUrl(), {}}, dialogs, runner);
    installer.SetView(&window);
    QObject::connect(&installer, &SetupInstaller::installIconsChanged, [&view] { view.RefreshInstallIcons(); });
    WineGameProcess starter(prefix);
    GameLauncher launcher(catalog, installed, dialogs, installer, starter,
                          [] { return LaunchAccount{true, "player", "tavrin123"}; }, folder);

    // Not installed: the double-click offers the setup, which runs in a new prefix.
    QVERIFY(!prefix.IsPrepared());
    launcher.LaunchRoom(0, 0);
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].text, QStringLiteral("你尚未安装此游戏，要下载安装么？"));
    QVERIFY(window.statuses.contains(WineProgramRunner::PreparingText));
    QVERIFY(prefix.IsPrepared());
    QVERIFY(QFileInfo(folder + "Setup/8.exe").isFile());
    // Chinese text in Windows dialogs falls back to the system's CJK font.
    QVERIFY(TestKit::readFile(m_prefix + "/system.reg").contains("\"MS Shell Dlg\"=str(7):\"wqy-microhei.ttc,WenQuanYi Micro Hei"));

    // The key the setup wrote through the Windows registry functions.
    int32_t version = 0;
    const QString gamePath = installed.Lookup(8, version);
    const QString gameFolder = QFileInfo(m_prefix).canonicalFilePath() + "/drive_c/Games/塔凛/8";
    QCOMPARE(gamePath, gameFolder + "/game.exe");
    QCOMPARE(version, 1);
    QVERIFY(QFileInfo(gamePath).isFile());
    QCOMPARE(installed.ReadIcon(8).gameIcon, gameFolder + "/game.ico");
    QVERIFY(TestKit::readFile(prefix.userRegistryPath()).contains("[Software\\\\Tavrn\\\\InstalledGame\\\\8]"));

    // The icon changed to the game's own, read from its ICO file.
    QCOMPARE(CatalogView::imageIndexOf(node), int(CatalogImage::TreeFirstOwn));
    QCOMPARE(view.smallImages.image(CatalogImage::TreeFirstOwn).size(), QSize(16, 16));

    // Installed and current: the room starts the game.
    launcher.LaunchRoom(0, 0);
    QCOMPARE(dialogs.boxes.size(), 1);
    const QString log = gameFolder + "/launches.log";
    QTRY_VERIFY_WITH_TIMEOUT(TestKit::readFile(log).contains("end\n"), 60000);
    const QStringList lines = QString::fromUtf8(TestKit::readFile(log)).split('\n', Qt::SkipEmptyParts);
    const QByteArray md5 = QCryptographicHash::hash("tavrin123", QCryptographicHash::Md5).toHex();
    // Chinese games get the Chinese code page, GBK, where the system has the locale.
    const QString codePage = ChineseLocaleInstalled() ? "codepage=936" : "codepage=1252";
    QCOMPARE(lines.mid(1), (QStringList{"folder=C:\\Games\\塔凛\\8", codePage, "argc=5", "arg1=NetWork", "arg2=player",
                                        "arg3.md5=" + QString::fromLatin1(md5), "arg4=127.0.0.1:7801", "arg5=801",
                                        "end"}));
}

QTEST_MAIN(TestWineGames)
#include "tst_winegames.moc"
