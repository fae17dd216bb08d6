/*
 * Tests InstalledGames, which looks up a game first in the client's registry file and then in a
 * Wine prefix's user.reg, mapping Windows paths found there into the prefix. init builds a small
 * prefix with a game folder under drive_c, plus dosdevices links for c: and z:. The cases cover
 * lookup order, and paths dropped because they lead out of drive_c or name no drive. They also
 * cover reading user.reg again only after it changes, and a ReadBatch scope that holds one
 * reading. The last cases choose an Uninstall entry for a game folder and find uninstallers in
 * system.reg and in the client's file.
 */
#include "catalog/installed.h"
#include "files/registry.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Puts Wine's user.reg header before the keys. Rows whose keys start with '[' go through it; the
// damaged row is written raw.
QByteArray userReg(const QByteArray &keys)
{
    return "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
        + keys;
}

// Builds one key in user.reg syntax, where backslashes in key names and strings are doubled,
// followed by a blank line.
QByteArray gameKey(int id, const QByteArray &values)
{
    return "[Software\\\\Tavrn\\\\InstalledGame\\\\" + QByteArray::number(id) + "] 1797089210\n#time=1dd8a4d35bac908\n"
        + values + "\n";
}


// Sets the file's time of the last change to that of before, to the nanosecond.
bool setModified(const QString &path, const struct stat &before, int laterSeconds = 0)
{
    // Keeps the access time and sets the change time to the recorded one plus laterSeconds; flag 0
    // makes utimensat follow symbolic links.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += laterSeconds;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// The installed games as the launch and the icons see them: the client's
// registry file first, then the Wine prefix's user.reg.
class TestWineInstalled : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lookup_data();
    void lookup();
    void readAfreshEachTime();
    void readOncePerChange();
    void batchSharesOneReading();
    void matchUninstallEntry_data();
    void matchUninstallEntry();
    void findUninstaller();

private:
    QTemporaryDir m_dir;
    QString m_prefix;
    QString m_registryPath;
};

void TestWineInstalled::init()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath("wine");
    m_registryPath = m_dir.filePath("registry.reg");
    // Removes the previous case's prefix and client file, then builds the layout Wine uses:
    // drive_c, plus dosdevices links where c: points at drive_c and z: at the root folder.
    QDir(m_prefix).removeRecursively();
    QFile::remove(m_registryPath);
    QVERIFY(QDir().mkpath(m_prefix + "/drive_c/Games/\u5854\u51db/12"));
    QVERIFY(QDir().mkpath(m_prefix + "/dosdevices"));
    // Relative, as Wine makes it, so C: paths resolve inside the prefix wherever it lies.
    QVERIFY(QFile::link("../drive_c", m_prefix + "/dosdevices/c:"));
    QVERIFY(QFile::link("/", m_prefix + "/dosdevices/z:"));
    // Only game.exe exists and no icon file is created, yet the first row expects the icon's path,
    // so an icon is mapped without being checked on disk.
    QVERIFY(TestKit::writeFile(m_prefix + "/drive_c/Games/\u5854\u51db/12/game.exe", "MZ"));
}

void TestWineInstalled::lookup_data()
{
    QTest::addColumn<QByteArray>("clientKeys"); // regedit-5 lines; empty: no file
    QTest::addColumn<QByteArray>("wineKeys");   // user.reg keys; "-": no file
    QTest::addColumn<QString>("path");          // below the prefix when relative
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("keyOpened");
    QTest::addColumn<QString>("icon");

    // Wine writes non-ASCII characters as \x escapes, which the reader must turn back into the
    // folder name init created.
    const QByteArray windowsGame = gameKey(12, "\"GameIcon\"=\"C:\\\\Games\\\\\\x5854\\x51db\\\\12\\\\game.ico\"\n"
                                               "\"GamePath\"=\"C:\\\\Games\\\\\\x5854\\x51db\\\\12\\\\game.exe\"\n"
                                               "\"Version\"=\"3\"");
    const QString exe = "drive_c/Games/\u5854\u51db/12/game.exe";
    const QString ico = "drive_c/Games/\u5854\u51db/12/game.ico";

    QTest::newRow("only in user.reg") << QByteArray() << windowsGame << exe << 3 << true << ico;
    // The client's entry wins whole: its icon stays empty although user.reg holds one, so values
    // are not mixed from both sources.
    QTest::newRow("in both: the client's file wins")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n\"Version\"=\"5\"\n"
                      "\"GamePath\"=\"/opt/games/12/run.sh\"\n")
        << windowsGame << "/opt/games/12/run.sh" << 5 << true << "";
    // An entry for another id in the client's file does not hide game 12 in user.reg.
    QTest::newRow("other game in the client's file") << QByteArray("[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\7]\n\"Version\"=\"1\"\n")
                                                    << windowsGame << exe << 3 << true << ico;
    QTest::newRow("no prefix") << QByteArray() << QByteArray("-") << "" << 0 << false << "";
    // A file that is not a registry at all is treated as having no key.
    QTest::newRow("damaged user.reg") << QByteArray() << QByteArray("\x00\x01garbage", 9) << "" << 0 << false << "";
    // str(2) is read as text, and the upper-case GAME.EXE maps to the existing game.exe. The dword
    // Version is ignored and reads 0.
    QTest::newRow("str(2) and dword") << QByteArray()
                                      << gameKey(12, "\"GamePath\"=str(2):\"c:\\\\games\\\\\\x5854\\x51db\\\\12\\\\GAME.EXE\"\n"
                                                     "\"Version\"=dword:00000003")
                                      << exe << 0 << true << "";
    // The path given as hex(2) bytes must map to the same file as the text form.
    QTest::newRow("hex(2) path") << QByteArray()
                                 << gameKey(12, "\"GamePath\"=hex(2):43,00,3a,00,5c,00,47,00,61,00,6d,00,65,00,73,00,5c,00,\\\n"
                                                "  54,58,db,51,5c,00,31,00,32,00,5c,00,67,00,61,00,6d,00,65,00,2e,00,65,00,\\\n"
                                                "  78,00,65,00,00,00\n\"Version\"=\"2\"")
                                 << exe << 2 << true << "";
    // Z: leads to the root folder, outside the prefix, so path and icon are dropped while the
    // version is kept.
    QTest::newRow("path outside the prefix") << QByteArray()
                                             << gameKey(12, "\"GamePath\"=\"Z:\\\\usr\\\\bin\\\\env\"\n\"GameIcon\"=\"Z:\\\\etc\\\\x.bmp\"\n\"Version\"=\"3\"")
                                             << "" << 3 << true << "";
    // The prefix's registry is written by Windows programs: a Unix or a
    // relative path there would lead out of the prefix.
    QTest::newRow("Unix paths in user.reg") << QByteArray()
                                            << gameKey(12, "\"GamePath\"=\"/opt/x/evil.sh\"\n\"GameIcon\"=\"/etc/shadow\"\n\"Version\"=\"3\"")
                                            << "" << 3 << true << "";
    QTest::newRow("relative paths in user.reg") << QByteArray()
                                                << gameKey(12, "\"GamePath\"=\"game.exe\"\n\"GameIcon\"=\"..\\\\x.bmp\"\n\"Version\"=\"3\"")
                                                << "" << 3 << true << "";
    // A network path names no drive in the prefix, so it is dropped too.
    QTest::newRow("UNC path in user.reg") << QByteArray()
                                          << gameKey(12, "\"GamePath\"=\"\\\\\\\\host\\\\share\\\\g.exe\"\n\"Version\"=\"3\"")
                                          << "" << 3 << true << "";
    // An empty key is opened, with no path, version or icon.
    QTest::newRow("key without values") << QByteArray() << gameKey(12, "") << "" << 0 << true << "";
}

void TestWineInstalled::lookup()
{
    QFETCH(QByteArray, clientKeys);
    QFETCH(QByteArray, wineKeys);
    QFETCH(QString, path);
    QFETCH(int, version);
    QFETCH(bool, keyOpened);
    QFETCH(QString, icon);

    // An empty clientKeys leaves no client file at all, since init removed it.
    if (!clientKeys.isEmpty())
        QVERIFY(TestKit::writeFile(m_registryPath, "Windows Registry Editor Version 5.00\n\n" + clientKeys));
    if (wineKeys == "-")
        QVERIFY(QDir(m_prefix).removeRecursively());
    else
        QVERIFY(TestKit::writeFile(m_prefix + "/user.reg", wineKeys.startsWith('[') ? userReg(wineKeys) : wineKeys));

    const Registry registry(m_registryPath);
    const InstalledGames games(registry, WinePrefix(m_prefix));
    // Mapped paths are canonical and lie below the prefix's resolved folder. expected() adds that
    // base to relative row paths and leaves empty and absolute ones unchanged.
    const QString base = QFileInfo(m_prefix).canonicalFilePath() + '/';
    auto expected = [&](const QString &p) { return p.isEmpty() || p.startsWith('/') ? p : base + p; };

    int32_t installed = 0;
    QCOMPARE(games.lookup(12, installed), expected(path));
    QCOMPARE(installed, version);
    const InstalledIcon read = games.readIcon(12);
    QCOMPARE(read.keyOpened, keyOpened);
    QCOMPARE(read.gameIcon, expected(icon));
    QCOMPARE(read.installedVersion, version);

    // Without a prefix only the client's file counts.
    installed = 0;
    const InstalledGames alone(registry);
    QCOMPARE(alone.lookup(12, installed).isEmpty(), !clientKeys.contains("InstalledGame\\12]"));
}

void TestWineInstalled::readAfreshEachTime()
{
    const Registry registry(m_registryPath);
    const InstalledGames games(registry, WinePrefix(m_prefix));
    int32_t installed = 0;
    // Neither file exists yet; the user.reg written after construction must be seen by the next
    // lookup.
    QVERIFY(games.lookup(12, installed).isEmpty());
    QVERIFY(TestKit::writeFile(m_prefix + "/user.reg", userReg(gameKey(12, "\"GamePath\"=\"C:\\\\x.exe\"\n\"Version\"=\"4\""))));
    QVERIFY(!games.lookup(12, installed).isEmpty());
    QCOMPARE(installed, 4);
}

// A large registry costs much to read: it is read again only when Wine has
// written it (another file, size or time).
void TestWineInstalled::readOncePerChange()
{
    const QString path = m_prefix + "/user.reg";
    QVERIFY(TestKit::writeFile(path, userReg(gameKey(12, "\"GamePath\"=\"C:\\\\x.exe\"\n\"Version\"=\"4\""))));
    const Registry registry(m_registryPath);
    const InstalledGames games(registry, WinePrefix(m_prefix));
    // Reads user.reg ahead of the first lookup, which then uses that reading.
    games.prefetch();
    int32_t installed = 0;
    QVERIFY(!games.lookup(12, installed).isEmpty());
    QCOMPARE(installed, 4);

    // Rewritten in place with the same size and time: not read again.
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // Only 4 becomes 5, so the size stays the same; restoring the time leaves nothing that tells
    // the two files apart.
    QVERIFY(TestKit::writeFile(path, userReg(gameKey(12, "\"GamePath\"=\"C:\\\\x.exe\"\n\"Version\"=\"5\""))));
    QVERIFY(setModified(path, before));
    games.lookup(12, installed);
    // Both lookup and readIcon still give the old reading.
    QCOMPARE(installed, 4);
    QCOMPARE(games.readIcon(12).installedVersion, 4);

    // Two seconds later, the time differs and the file is read again.
    QVERIFY(setModified(path, before, 2));
    games.lookup(12, installed);
    QCOMPARE(installed, 5);
}

void TestWineInstalled::batchSharesOneReading()
{
    QVERIFY(TestKit::writeFile(m_prefix + "/user.reg", userReg(gameKey(12, "\"Version\"=\"1\""))));
    const Registry registry(m_registryPath);
    const InstalledGames games(registry, WinePrefix(m_prefix));
    {
        // While the batch lives, every read uses the first reading, even after a rewrite that
        // changes the size and adds key 13. Once the batch ends, the next read sees both changes.
        const InstalledGames::ReadBatch batch(games);
        QCOMPARE(games.readIcon(12).installedVersion, 1);
        QVERIFY(TestKit::writeFile(m_prefix + "/user.reg", userReg(gameKey(12, "\"Version\"=\"2\"") + gameKey(13, ""))));
        QCOMPARE(games.readIcon(12).installedVersion, 1);
        QVERIFY(!games.readIcon(13).keyOpened);
    }
    QCOMPARE(games.readIcon(12).installedVersion, 2);
    QVERIFY(games.readIcon(13).keyOpened);
}

// Which Uninstall entry removes the game in a folder.
void TestWineInstalled::matchUninstallEntry_data()
{
    // Each entry gives a key, then an uninstall command line and an install location, as the row
    // names show. An empty key column means no entry matches.
    QTest::addColumn<QList<UninstallEntry>>("entries");
    QTest::addColumn<QString>("gameFolder");
    QTest::addColumn<QString>("key"); // empty: none

    QTest::newRow("uninstaller in the game's folder")
        << QList<UninstallEntry>{{"a", "\"C:\\Games\\X\\uninst.exe\"", ""}} << "C:\\Games\\X" << "a";
    // An install location that holds the game's folder counts, and its trailing backslash does not
    // matter.
    QTest::newRow("install location holds the game's subfolder")
        << QList<UninstallEntry>{{"a", "C:\\Games\\X\\unins000.exe", "C:\\Games\\X\\"}} << "C:\\Games\\X\\bin" << "a";
    QTest::newRow("install location inside the game's folder")
        << QList<UninstallEntry>{{"a", "C:\\windows\\u.exe", "C:\\Games\\X\\data"}} << "C:\\Games\\X" << "a";
    // Both entries contain the game's folder, but b's uninstaller lies in it directly while a's
    // location is its parent, so b is chosen.
    QTest::newRow("the closest wins")
        << QList<UninstallEntry>{{"a", "C:\\Games\\uninst.exe", "C:\\Games"}, {"b", "\"C:\\Games\\X\\u.exe\" /S", ""}}
        << "C:\\Games\\X" << "b";
    // Drive letters, names and slashes are compared without regard to case or slash direction.
    QTest::newRow("case and slashes") << QList<UninstallEntry>{{"a", "c:/games/x/UNINST.EXE", ""}} << "C:\\Games\\X"
                                      << "a";
    // An unquoted command whose path holds blanks, followed by arguments, must still match its
    // folder.
    QTest::newRow("unquoted path with spaces and arguments")
        << QList<UninstallEntry>{{"a", "C:\\Program Files\\塔凛游戏\\X\\uninst.exe /S _?=C:\\", ""}}
        << "C:\\Program Files\\塔凛游戏\\X" << "a";
    QTest::newRow("another game's") << QList<UninstallEntry>{{"a", "C:\\Games\\Y\\u.exe", "C:\\Games\\Y"}}
                                    << "C:\\Games\\X" << "";
    // X2 only starts with the same characters as X; folders must match as whole names.
    QTest::newRow("a name that only starts alike") << QList<UninstallEntry>{{"a", "C:\\Games\\X2\\u.exe", ""}}
                                                   << "C:\\Games\\X" << "";
    // An entry at a drive's root would hold every game's folder, so it never matches, either as a
    // location or as the uninstaller's folder.
    QTest::newRow("a drive's root never counts") << QList<UninstallEntry>{{"a", "C:\\uninst.exe", "C:\\"}}
                                                 << "C:\\Games\\X" << "";
    // Not even when the game itself lies at that root.
    QTest::newRow("game at a drive's root") << QList<UninstallEntry>{{"a", "C:\\uninst.exe", "C:\\"}} << "C:\\" << "";
}

void TestWineInstalled::matchUninstallEntry()
{
    QFETCH(QList<UninstallEntry>, entries);
    QFETCH(QString, gameFolder);
    QFETCH(QString, key);
    // The :: reaches the free function, which this slot's own name would otherwise hide.
    const auto match = ::matchUninstallEntry(entries, gameFolder);
    QCOMPARE(match ? match->key : QString(), key);
}

// The uninstaller of a Windows game from the prefix's registries, and that
// of a game of this system from the client's registry file.
void TestWineInstalled::findUninstaller()
{
    // Game 12 points into the folder init made; game 13 points to C:\Other, for which no Uninstall
    // entry exists.
    QVERIFY(TestKit::writeFile(m_prefix + "/user.reg",
                               userReg(gameKey(12, "\"GamePath\"=\"C:\\\\Games\\\\\\x5854\\x51db\\\\12\\\\game.exe\"\n\"Version\"=\"1\"")
                                       + gameKey(13, "\"GamePath\"=\"C:\\\\Other\\\\game.exe\""))));
    // A 32-bit setup on a 64-bit Windows writes below Wow6432Node.
    QVERIFY(TestKit::writeFile(
        m_prefix + "/system.reg",
        "WINE REGISTRY Version 2\n\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tavrin12] 1797089210\n"
        "\"InstallLocation\"=\"C:\\\\Games\\\\\\x5854\\x51db\\\\12\"\n"
        "\"UninstallString\"=\"\\\"C:\\\\Games\\\\\\x5854\\x51db\\\\12\\\\\\x5378\\x8f7d.exe\\\"\"\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Unrelated] 1797089210\n"
        "\"UninstallString\"=\"C:\\\\windows\\\\unrelated.exe\"\n"));
    // Game 7 records its own uninstall command; game 6 is installed without one.
    QVERIFY(TestKit::writeFile(m_registryPath, "Windows Registry Editor Version 5.00\n\n"
                                               "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\7]\n"
                                               "\"GamePath\"=\"/opt/games/7/run.sh\"\n"
                                               "\"UninstallString\"=\"/opt/games/7/uninstall.sh\"\n\n"
                                               "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\6]\n"
                                               "\"GamePath\"=\"/opt/games/6/run.sh\"\n"));
    const Registry registry(m_registryPath);
    const InstalledGames games(registry, WinePrefix(m_prefix));

    // Game 12 is matched by folder to the Wow6432Node entry in system.reg; the Unrelated entry's
    // uninstaller lies elsewhere.
    const auto windows = games.findUninstaller(12);
    QVERIFY(windows);
    QVERIFY(windows->windows);
    // The command comes back as Windows text, with its escapes resolved and its quotes kept.
    QCOMPARE(windows->commandLine, QStringLiteral("\"C:\\Games\\塔凛\\12\\卸载.exe\""));
    const auto local = games.findUninstaller(7);
    QVERIFY(local);
    QVERIFY(!local->windows);
    // A game of this system takes its UninstallString from the client's file as it stands, and is
    // marked as not Windows.
    QCOMPARE(local->commandLine, QStringLiteral("/opt/games/7/uninstall.sh"));
    // Installed, but nothing recorded to remove it; and not installed at all.
    QVERIFY(!games.findUninstaller(6));
    // Game 13 is installed, but no Uninstall entry holds C:\Other; game 99 is not installed.
    QVERIFY(!games.findUninstaller(13));
    QVERIFY(!games.findUninstaller(99));
    // The game's folder is the folder of its GamePath, mapped through the prefix to a canonical
    // path.
    QCOMPARE(games.gameFolder(12), QFileInfo(m_prefix).canonicalFilePath() + "/drive_c/Games/塔凛/12");
    QCOMPARE(games.gameFolder(99), QString());
}

QTEST_GUILESS_MAIN(TestWineInstalled)
#include "tst_wineinstalled.moc"
