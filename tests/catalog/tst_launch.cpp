#include "catalog/launch.h"
#include "ui/catalogview.h"
#include "wine/gameprocess.h"

#include "tests/catalog/catalogfixture.h"
#include "tests/common/recordingdialogs.h"
#include "tests/common/testkit.h"

#include <QListWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <functional>

using namespace CatalogFixture;
using TestKit::RecordingDialogs;

namespace {

// What the main window does with a double-click on either view.
RoomLaunch launchFromTree(GameLauncher &launcher, const CatalogView &view)
{
    // A selection that gives no room, as when nothing or a game node is selected, returns Handled
    // without calling the launcher.
    const auto selected = view.selectedRoom();
    return selected ? launcher.launchRoom(selected->room, selected->game) : RoomLaunch::Handled;
}

void launchFromList(GameLauncher &launcher, const CatalogView &view)
{
    // A list launch returns nothing and gets no account data, only the selected game.
    if (const auto selected = view.selectedGame())
        launcher.launchListGame(*selected);
}

// Records its working folder, its own path and its arguments, NUL-separated,
// into the file named by TAVRIN_FAKE_GAME_LOG (renamed into place whole).
const QByteArray FakeGame = "#!/bin/sh\n"
                            "log=\"$TAVRIN_FAKE_GAME_LOG\"\n"
                            "printf '%s\\0' \"$(pwd -P)\" \"$0\" \"$#\" \"$@\" > \"$log.part\" && mv \"$log.part\" \"$log\"\n";

// Creates the parent folders first. Permissions are set outright rather than added, so a file
// written with executable false has no execute bit at all; the "made executable first" and Windows
// rows rely on this.
bool writeFile(const QString &path, const QByteArray &contents, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    if (!TestKit::writeFile(path, contents))
        return false;
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return QFile::setPermissions(path, perms);
}

// folder ends in '/' so it compares directly with m_folder.
struct GameRun
{
    QString folder;
    QString program;
    QStringList arguments;
};

// Stands in for the install flow. installGame records the request and runs onInstall as a setup
// program would. updateGame records the request, keeps the callback that starts the installed
// version, and returns updateCarriedOut. When that is false, the launcher goes on to start the
// game, as in the "update declined" rows.
class FakeInstall : public InstallFlow
{
public:
    void installGame(int32_t id, const QString &downloadAddress) override
    {
        installs.append({id, downloadAddress});
        if (onInstall)
            onInstall(id);
    }
    bool updateGame(int32_t id, const QString &downloadAddress, std::function<void()> startInstalled) override
    {
        updates.append({id, downloadAddress});
        fallbacks.append(std::move(startInstalled));
        return updateCarriedOut;
    }
    // One per updateGame call, in call order; updateCarriedOutStartsNothing calls them itself.
    QList<std::function<void()>> fallbacks;
    QList<QPair<int, QString>> installs;
    QList<QPair<int, QString>> updates;
    bool updateCarriedOut = false;
    std::function<void(int32_t)> onInstall; // what the setup program leaves behind
};

// The real starter, with a record of what it was asked to start.
class RecordingStarter : public GameProcessStarter
{
public:
    // Records every request, even one whose real start then fails, so windowsProgramWithoutWine
    // counts one call though nothing runs.
    bool startGame(const QString &program, const QStringList &arguments, const QString &workingFolder) override
    {
        calls.append({workingFolder, program, arguments});
        return real.startGame(program, arguments, workingFolder);
    }
    DetachedGameProcess real;
    QList<GameRun> calls;
};

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roomStartsGame_data();
    void roomStartsGame();
    void roomByMouseDoubleClick();
    void notLoggedIn_data();
    void notLoggedIn();
    void installOffered_data();
    void installOffered();
    void updateCarriedOutStartsNothing();
    void listItemStartsWithoutArguments_data();
    void listItemStartsWithoutArguments();
    void gameNodeOrNothingSelected();
    void starter_data();
    void starter();
    void windowsProgramWithoutWine();

private:
    // Path to the game run's record; a fresh name per run.
    QString expectRun();
    GameRun waitForRun();
    void setUpGame(int catalogVersion, const QString &installedVersion, GameKind kind = GameKind::Both);
    QTreeWidgetItem *roomNode(int game, int room) const
    {
        return m_view->tree->topLevelItem(game)->child(room);
    }

    // Held by pointer so init can make a new temporary folder, and with it a new registry file,
    // for every case.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_gamePath;
    QString m_log;
    int m_runs = 0;
    std::unique_ptr<Catalog> m_catalog;
    std::unique_ptr<Registry> m_registry;
    RecordingDialogs m_dialogs;
    FakeInstall m_install;
    RecordingStarter m_starter;
    LaunchAccount m_account;
    // Counts calls of the account callback, to show that list launches and empty selections never
    // read the account.
    int m_accountReads = 0;
    std::unique_ptr<CatalogView> m_view;
    std::unique_ptr<GameLauncher> m_launcher;
};

void TestLaunch::init()
{
    // The view and launcher are built from the catalog and registry, so they are destroyed before
    // those are replaced, and built again last.
    m_launcher.reset();
    m_view.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Made canonical so it matches what the fake game writes with pwd -P, which resolves symbolic
    // links; the trailing '/' matches GameRun::folder.
    m_folder = QFileInfo(m_dir->path()).canonicalFilePath() + '/';
    QVERIFY(writeBaseImages(m_folder));
    m_gamePath = m_folder + "games/chess/game.sh";
    QVERIFY(writeFile(m_gamePath, FakeGame, true));
    m_catalog = std::make_unique<Catalog>();
    m_registry = std::make_unique<Registry>(m_folder + "registry.reg");
    m_dialogs.boxes.clear();
    // A fresh FakeInstall clears the records, the update flag and onInstall in one step.
    m_install = FakeInstall();
    m_starter.calls.clear();
    // Logged in by default; cases that need otherwise change it before launching.
    m_account = LaunchAccount{true, "player", "secret"};
    m_accountReads = 0;
    m_view = std::make_unique<CatalogView>(nullptr, *m_catalog, *m_registry, m_dialogs, m_folder);
    m_launcher = std::make_unique<GameLauncher>(
        *m_catalog, *m_registry, m_install, m_starter,
        [this] {
            // Called at launch time, so a case may change m_account after the launcher is built.
            ++m_accountReads;
            return m_account;
        },
        m_folder);
}

QString TestLaunch::expectRun()
{
    // A new name per run, so a log left by an earlier run can never satisfy waitForRun. The
    // variable is set in this process, so the game started next inherits it.
    m_log = m_folder + QString("run-%1.log").arg(++m_runs);
    qputenv("TAVRIN_FAKE_GAME_LOG", QFile::encodeName(m_log));
    return m_log;
}

GameRun TestLaunch::waitForRun()
{
    GameRun run;
    // QTRY_VERIFY_WITH_TIMEOUT polls for up to 10 seconds and returns on failure, which only
    // compiles inside a function returning void, hence the lambda. On a timeout the test is marked
    // failed and the parsing below still runs.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_log), 10000); }();
    QList<QByteArray> parts = TestKit::readFile(m_log).split('\0');
    parts.removeLast(); // after the last NUL, or the whole of an unreadable log
    // Fewer than three fields (folder, program and count) means the log is unusable; an empty
    // GameRun then fails the comparisons that follow.
    if (parts.size() < 3)
        return run;
    // pwd prints the folder without a trailing '/'.
    run.folder = QString::fromUtf8(parts.takeFirst()) + '/';
    run.program = QString::fromUtf8(parts.takeFirst());
    // This is $# as counted by the shell. An empty argument still gets its own NUL, so it keeps
    // its place and is counted.
    const int count = parts.takeFirst().toInt();
    for (const QByteArray &a : parts)
        run.arguments << QString::fromUtf8(a);
    // Makes a lost or split argument show up in the compared list rather than pass unnoticed.
    if (run.arguments.size() != count)
        run.arguments << "(argument count mismatch)";
    return run;
}

// Game 7 ("Chess") with three rooms; installed at installedVersion (null:
// not installed).
void TestLaunch::setUpGame(int catalogVersion, const QString &installedVersion, GameKind kind)
{
    // Game 3 is added first, so game 7 is the second top-level node, and roomNode(1, 0) and
    // roomNode(1, 1) are Room A and Room B. The other game's room is added between them, which
    // checks that rooms land under their own game.
    addGame(*m_catalog, 3, 1, "Other", GameKind::Tree);
    addGame(*m_catalog, 7, catalogVersion, "Chess", kind, "http://dl.example/象棋.sh");
    addRoom(*m_catalog, 7, "Room A", 11, "alpha");
    addRoom(*m_catalog, 3, "Other room", 99, "other");
    addRoom(*m_catalog, 7, "Room B", 12, "beta");
    // Only a null installedVersion skips the registry entry.
    if (!installedVersion.isNull())
        install(*m_registry, 7, installedVersion, m_gamePath, QString());
    QVERIFY(m_view->rebuildCatalogView());
}

// The catalog has version 5 in every row. The expected arguments are always "NetWork", user name,
// password, launch text and launch number in decimal.
void TestLaunch::roomStartsGame_data()
{
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("launchText");
    QTest::addColumn<int>("launchNumber");
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<int>("updates");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("installed and current")
        << QByteArray("player") << QByteArray("secret") << QByteArray("room1") << 7 << "5" << 0
        << QStringList{"NetWork", "player", "secret", "room1", "7"};
    QTest::newRow("installed newer than the catalog")
        << QByteArray("player") << QByteArray("secret") << QByteArray("room1") << 7 << "6" << 0
        << QStringList{"NetWork", "player", "secret", "room1", "7"};
    QTest::newRow("launchNumber -1")
        << QByteArray("player") << QByteArray("secret") << QByteArray("x") << -1 << "5" << 0
        << QStringList{"NetWork", "player", "secret", "x", "-1"};
    QTest::newRow("launchNumber extremes")
        << QByteArray("p") << QByteArray("s") << QByteArray("x") << int(-2147483647 - 1) << "5" << 0
        << QStringList{"NetWork", "p", "s", "x", "-2147483648"};
    // Installed 4 against catalog 5: the update is requested, FakeInstall declines it, and the
    // game still starts with the same arguments.
    QTest::newRow("update declined")
        << QByteArray("player") << QByteArray("secret") << QByteArray("room1") << 7 << "4" << 1
        << QStringList{"NetWork", "player", "secret", "room1", "7"};
    // Each text must arrive as one argument, unchanged, without any shell reading it.
    QTest::newRow("blanks and shell characters")
        << QByteArray("a b  c") << QByteArray("$(x)`id`") << QByteArray("; $(x) \"' \\`") << 3 << "5" << 0
        << QStringList{"NetWork", "a b  c", "$(x)`id`", "; $(x) \"' \\`", "3"};
    // The account and room texts are GBK bytes, and the game must receive them as the Unicode
    // strings in the last column.
    QTest::newRow("Chinese texts")
        << *Gbk::encode("玩家") << QByteArray("*&|>") << *Gbk::encode("新手 房间") << 0 << "5" << 0
        << QStringList{"NetWork", "玩家", "*&|>", "新手 房间", "0"};
    QTest::newRow("empty launchText keeps its place")
        << QByteArray("player") << QByteArray("secret") << QByteArray() << 5 << "5" << 0
        << QStringList{"NetWork", "player", "secret", "", "5"};
    // The buffers carry bytes after a NUL; only the part before the first NUL becomes the
    // argument.
    QTest::newRow("buffers end at their NUL")
        << QByteArray("player\0junk", 11) << QByteArray("secret\0\0\0", 9) << QByteArray("r") << 1 << "5" << 0
        << QStringList{"NetWork", "player", "secret", "r", "1"};
}

void TestLaunch::roomStartsGame()
{
    QFETCH(QByteArray, userName);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, launchText);
    QFETCH(int, launchNumber);
    QFETCH(QString, installedVersion);
    QFETCH(int, updates);
    QFETCH(QStringList, arguments);

    addGame(*m_catalog, 7, 5, "Chess", GameKind::Tree, "http://dl.example/chess.sh");
    addRoom(*m_catalog, 7, "Room", launchNumber, launchText);
    // m_gamePath is the fake game, so the start can be checked through its log.
    install(*m_registry, 7, installedVersion, m_gamePath, QString());
    QVERIFY(m_view->rebuildCatalogView());
    // Set after the launcher is built; the callback hands this account over at launch.
    m_account = LaunchAccount{true, userName, password};

    expectRun();
    // The only game here is top-level node 0.
    roomNode(0, 0)->setSelected(true);
    launchFromTree(*m_launcher, *m_view);

    // The start is recorded at once; the detached game writes its log later, and waitForRun waits
    // for that.
    QCOMPARE(m_starter.calls.size(), 1);
    const GameRun run = waitForRun();
    QCOMPARE(run.arguments, arguments);
    QCOMPARE(run.folder, m_folder);
    QCOMPARE(run.program, m_gamePath);
    QCOMPARE(m_install.updates.size(), updates);
    QVERIFY(m_install.installs.isEmpty());
    QVERIFY(m_dialogs.boxes.isEmpty());
}

void TestLaunch::roomByMouseDoubleClick()
{
    setUpGame(5, "5");
    QTreeWidget *tree = m_view->tree;
    QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree,
                     [this] { launchFromTree(*m_launcher, *m_view); });
    // Shown and exposed so that visualItemRect gives a real position for the clicks.
    tree->resize(200, 411);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree));

    // Room B of Chess: its own launch values, not those of the first room.
    QTreeWidgetItem *room = roomNode(1, 1);
    QCOMPARE(room->text(0), QString("Room B"));
    expectRun();
    const QPoint at = tree->visualItemRect(room).center();
    // The single click selects Room B, which launchFromTree reads when the double-click signal
    // fires.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(m_starter.calls.size(), 1);
    QCOMPARE(waitForRun().arguments, QStringList({"NetWork", "player", "secret", "beta", "12"}));
}

void TestLaunch::notLoggedIn_data()
{
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<int>("updates");
    QTest::newRow("current") << "5" << 0;
    QTest::newRow("update declined") << "3" << 1;
}

// Without login the launcher returns NeedsLogin and starts nothing. An outdated game still has its
// update requested, as the "update declined" row counts one.
void TestLaunch::notLoggedIn()
{
    QFETCH(QString, installedVersion);
    QFETCH(int, updates);

    setUpGame(5, installedVersion);
    m_account = LaunchAccount{false, "player", "secret"};
    roomNode(1, 0)->setSelected(true);
    QCOMPARE(launchFromTree(*m_launcher, *m_view), RoomLaunch::NeedsLogin);

    QVERIFY(m_starter.calls.isEmpty());
    QCOMPARE(m_install.updates.size(), updates);
}

void TestLaunch::installOffered_data()
{
    QTest::addColumn<bool>("fromList");
    QTest::addColumn<bool>("keyPresent"); // with "Version" but no "GamePath"
    QTest::newRow("tree, no key") << false << false;
    QTest::newRow("tree, no GamePath") << false << true;
    QTest::newRow("list, no key") << true << false;
    QTest::newRow("list, no GamePath") << true << true;
}

// With no key, or a key lacking GamePath, both views ask for an install with the catalog's
// download address, and nothing else.
void TestLaunch::installOffered()
{
    QFETCH(bool, fromList);
    QFETCH(bool, keyPresent);

    setUpGame(5, QString());
    if (keyPresent)
        install(*m_registry, 7, "5", QString(), QString());
    // The setup program succeeds; still the game waits for the next double-click.
    m_install.onInstall = [this](int32_t id) { install(*m_registry, id, "5", m_gamePath, QString()); };
    if (fromList) {
        // The list's first item is game 7, the only game of kind Both here.
        m_view->iconList->item(0)->setSelected(true);
        launchFromList(*m_launcher, *m_view);
    } else {
        roomNode(1, 1)->setSelected(true);
        launchFromTree(*m_launcher, *m_view);
    }

    // onInstall has written a GamePath by now, yet no start follows within this launch.
    QCOMPARE(m_install.installs.size(), 1);
    QCOMPARE(m_install.installs[0].first, 7);
    QCOMPARE(m_install.installs[0].second, QString("http://dl.example/象棋.sh"));
    QVERIFY(m_install.updates.isEmpty());
    QVERIFY(m_starter.calls.isEmpty());
    QVERIFY(m_dialogs.boxes.isEmpty());
}

// With updateCarriedOut true, both views request the update and then start nothing; only a later
// fallback call starts the installed game.
void TestLaunch::updateCarriedOutStartsNothing()
{
    setUpGame(5, "4");
    m_install.updateCarriedOut = true;
    roomNode(1, 0)->setSelected(true);
    launchFromTree(*m_launcher, *m_view);
    m_view->iconList->item(0)->setSelected(true);
    launchFromList(*m_launcher, *m_view);

    QCOMPARE(m_install.updates.size(), 2);
    QCOMPARE(m_install.updates[0], qMakePair(7, QString("http://dl.example/象棋.sh")));
    QCOMPARE(m_install.updates[1], m_install.updates[0]);
    QVERIFY(m_install.installs.isEmpty());
    QVERIFY(m_starter.calls.isEmpty());
    QVERIFY(m_dialogs.boxes.isEmpty());

    // An update that cannot be carried out after all (its setup could not
    // be written or started) starts the installed version then, as it is.
    m_install.fallbacks[0]();
    // The first fallback came from the tree launch and carries its NetWork arguments; the second
    // came from the list and carries none.
    m_install.fallbacks[1]();
    QCOMPARE(m_starter.calls.size(), 2);
    QCOMPARE(m_starter.calls[0].program, m_gamePath);
    QCOMPARE(m_starter.calls[0].arguments.value(0), QStringLiteral("NetWork"));
    QCOMPARE(m_starter.calls[1].program, m_gamePath);
    QVERIFY(m_starter.calls[1].arguments.isEmpty());
}

void TestLaunch::listItemStartsWithoutArguments_data()
{
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<int>("updates");
    QTest::newRow("current") << "5" << 0;
    QTest::newRow("update declined") << "4" << 1;
}

// A list game starts without arguments even with no login and an empty account, and the account
// callback is never called.
void TestLaunch::listItemStartsWithoutArguments()
{
    QFETCH(QString, installedVersion);
    QFETCH(int, updates);

    setUpGame(5, installedVersion, GameKind::List);
    m_account = LaunchAccount{false, QByteArray(), QByteArray()};
    expectRun();
    m_view->iconList->item(0)->setSelected(true);
    launchFromList(*m_launcher, *m_view);

    const GameRun run = waitForRun();
    QCOMPARE(run.arguments, QStringList());
    QCOMPARE(run.folder, m_folder);
    QCOMPARE(m_install.updates.size(), updates);
    QCOMPARE(m_accountReads, 0);
    QVERIFY(m_dialogs.boxes.isEmpty());
}

// Tries nothing selected in either view, then the Chess game node itself. None of these may start,
// install, update, show a box or read the account.
void TestLaunch::gameNodeOrNothingSelected()
{
    setUpGame(5, "5");
    launchFromTree(*m_launcher, *m_view);
    launchFromList(*m_launcher, *m_view);
    m_view->tree->topLevelItem(1)->setSelected(true);
    launchFromTree(*m_launcher, *m_view);

    QVERIFY(m_starter.calls.isEmpty());
    QVERIFY(m_install.installs.isEmpty());
    QVERIFY(m_install.updates.isEmpty());
    QVERIFY(m_dialogs.boxes.isEmpty());
    QCOMPARE(m_accountReads, 0);
}

// A path beginning with '@' is handed to the starter relative to the working folder; the others
// are given in full.
void TestLaunch::starter_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("path");      // as given to the starter
    QTest::addColumn<bool>("throughWine");

    const QByteArray windows = "MZ\x90\x00 not really a program";
    QTest::newRow("executable script") << FakeGame << true << "games/a/game.sh" << false;
    // Written without execute bits; the starter must add them before running it, as checked after
    // the run.
    QTest::newRow("made executable first") << FakeGame << false << "games/a/game.sh" << false;
    QTest::newRow("relative to the working folder") << FakeGame << true << "@games/a/game.sh" << false;
    // The folder name holds blanks, a semicolon, quotes and a touch command. The file that command
    // would create must not appear.
    QTest::newRow("blanks and shell characters in the path")
        << FakeGame << true << "games/a b;$(touch pwned)'\"/game.sh" << false;
    QTest::newRow("Windows program through wine") << windows << false << "games/a/game.exe" << true;
}

void TestLaunch::starter()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, executable);
    QFETCH(QString, path);
    QFETCH(bool, throughWine);

    const bool relative = path.startsWith('@');
    if (relative)
        path.remove(0, 1);
    const QString file = m_folder + path;
    QVERIFY(writeFile(file, contents, executable));

    // A stand-in for wine on PATH that behaves like the fake game.
    const QString bin = m_folder + "bin/";
    QVERIFY(writeFile(bin + "wine", FakeGame, true));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
    // Restores PATH on every way out, including a failing QVERIFY that returns early.
    auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });

    expectRun();
    // Includes an empty argument and a command substitution, both to be passed through as they
    // are.
    const QStringList args{"NetWork", "a b", "$(touch pwned)", "", "-1"};
    DetachedGameProcess starter;
    QVERIFY(starter.startGame(relative ? path : file, args, m_folder));
    const GameRun run = waitForRun();
    QCOMPARE(run.folder, m_folder);
    if (throughWine) {
        QCOMPARE(run.program, bin + "wine");
        QCOMPARE(run.arguments, QStringList{file} + args);
    } else {
        QCOMPARE(run.program, file);
        QCOMPARE(run.arguments, args);
        QVERIFY(QFileInfo(file).isExecutable());
    }
    QVERIFY(!QFile::exists(m_folder + "pwned"));
}

// With PATH holding only an empty folder, no wine can be found, so the Windows program cannot
// start. A missing file, a folder and an empty path fail as well.
void TestLaunch::windowsProgramWithoutWine()
{
    const QString file = m_folder + "games/w/game.exe";
    QVERIFY(writeFile(file, "MZ rest of a Windows program", false));
    const QString emptyBin = m_folder + "nobin";
    QVERIFY(QDir().mkpath(emptyBin));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyBin));
    auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });

    DetachedGameProcess starter;
    QVERIFY(!starter.startGame(file, {"x"}, m_folder));
    // Left as it was: it is not ours to run.
    QVERIFY(!QFileInfo(file).isExecutable());
    QVERIFY(!starter.startGame(m_folder + "games/none", {}, m_folder));
    QVERIFY(!starter.startGame(m_folder + "games", {}, m_folder));
    QVERIFY(!starter.startGame(QString(), {}, m_folder));

    // Through the launcher: quietly nothing.
    install(*m_registry, 7, "5", file, QString());
    addGame(*m_catalog, 7, 5, "Win", GameKind::List);
    QVERIFY(m_view->rebuildCatalogView());
    m_view->iconList->item(0)->setSelected(true);
    launchFromList(*m_launcher, *m_view);
    QCOMPARE(m_starter.calls.size(), 1);
    QVERIFY(m_dialogs.boxes.isEmpty());
}

QTEST_MAIN(TestLaunch)
#include "tst_launch.moc"
