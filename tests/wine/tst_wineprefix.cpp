/*
 * Exercises WinePrefix and WineGameProcess against a temporary tree that initTestCase builds once:
 * a prefix with drive_c, drive_d and dosdevices links that lead inside it, outside it and to the
 * root. The tests check how Windows paths map to Unix paths and back, which environment a prefix
 * hands to Wine, how prepare() reports each outcome within its time-out, how 32-bit support and
 * the loader are found, and what a started game receives. FakeWine puts scripts on PATH. Tests
 * that start programs have those scripts write a record through a .tmp name and mv, so QTRY_VERIFY
 * only ever sees the file whole.
 */
#include "tests/common/fakewine.h"
#include "tests/common/testkit.h"
#include "wine/winegameprocess.h"
#include "wine/wineprefix.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using TestKit::FakeWine;
using TestKit::Scripts;

// The prefix, Wine's programs and the games are stand-ins here: shell
// scripts named wine and wineserver on a PATH of the test's own. The real
// Wine runs in tst_winegames.
class TestWinePrefix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultPath();
    void unixPath_data();
    void unixPath();
    void environment();
    void prepare_data();
    void prepare();
    void preparedPrefixIsLeftAlone();
    void commandProgram_data();
    void commandProgram();
    void windowsPaths();
    void windowsGameGetsTheLineThroughTheHelper();
    void thirtyTwoBitSupport_data();
    void thirtyTwoBitSupport();
    void windowsGameStartsInPrefix();
    void otherGameStartsAsBefore();

private:
    QString makeFile(const QString &relative, const QByteArray &content = "x");

    // Owns the whole shared tree, which is removed with the test object; m_prefix and m_outside
    // are paths inside it.
    QTemporaryDir m_dir;
    QString m_prefix;
    QString m_outside;
};

// Builds the tree that unixPath_data, windowsPaths and the game tests rely on: Game.exe and
// icon.ico on drive C, x.bmp on drive D, and secret.txt beside the prefix rather than in it.
void TestWinePrefix::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath("data/tavrinhub/wine");
    m_outside = m_dir.filePath("outside");
    makeFile("data/tavrinhub/wine/drive_c/Games/Demo/Game.exe");
    makeFile("data/tavrinhub/wine/drive_c/Games/Demo/icon.ico");
    makeFile("data/tavrinhub/wine/drive_d/art/x.bmp");
    makeFile("outside/secret.txt");
    QVERIFY(QDir().mkpath(m_prefix + "/dosdevices"));
    QVERIFY(QDir().mkpath(m_prefix + "/drive_c/users/player"));
    // c: and d: are relative links resolved inside the prefix, e: leads to m_outside and z: to the
    // root, which gives the refused rows of unixPath_data their cases.
    QVERIFY(QFile::link("../drive_c", m_prefix + "/dosdevices/c:"));
    QVERIFY(QFile::link("../drive_d", m_prefix + "/dosdevices/d:"));
    QVERIFY(QFile::link(m_outside, m_prefix + "/dosdevices/e:"));
    QVERIFY(QFile::link("/", m_prefix + "/dosdevices/z:"));
    // Wine links the player's own folders into the prefix.
    QVERIFY(QFile::link(m_outside, m_prefix + "/drive_c/users/player/Desktop"));
}

// Creates any missing parent folders first, so nested relative paths work, and returns the full
// path for use as a game, helper or program.
QString TestWinePrefix::makeFile(const QString &relative, const QByteArray &content)
{
    const QString path = m_dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestKit::writeFile(path, content);
    return path;
}

void TestWinePrefix::defaultPath()
{
    // Keeps the old value so later tests see XDG_DATA_HOME as before; with it unset the path falls
    // back to ~/.local/share.
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    QCOMPARE(WinePrefix::defaultPath(), QStringLiteral("/srv/data/tavrinhub/wine"));
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(WinePrefix::defaultPath(), QDir::homePath() + "/.local/share/tavrinhub/wine");
    qputenv("XDG_DATA_HOME", old);
}

void TestWinePrefix::unixPath_data()
{
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("local"); // below the prefix; empty: refused

    QTest::newRow("drive C") << "C:\\Games\\Demo\\Game.exe" << "drive_c/Games/Demo/Game.exe";
    // Parts are matched against the disk without regard to case, and the result takes the disk's
    // spelling, so GAMES and game.EXE come back as Games and Game.exe.
    QTest::newRow("other case") << "c:\\GAMES\\demo\\game.EXE" << "drive_c/Games/Demo/Game.exe";
    QTest::newRow("forward slashes") << "C:/Games/Demo/icon.ico" << "drive_c/Games/Demo/icon.ico";
    QTest::newRow("doubled separators and dots") << "C:\\\\Games\\.\\Demo\\\\Game.exe"
                                                 << "drive_c/Games/Demo/Game.exe";
    QTest::newRow("..") << "C:\\Games\\Other\\..\\Demo\\Game.exe" << "drive_c/Games/Demo/Game.exe";
    // Each .. above the drive root is dropped, so the path stays on drive_c instead of climbing
    // into the prefix folder.
    QTest::newRow(".. above the root stays on the drive") << "C:\\..\\..\\Games\\Demo\\Game.exe"
                                                          << "drive_c/Games/Demo/Game.exe";
    // Games exists and takes the disk's case; New Game and Run.exe do not exist yet and keep the
    // case given.
    QTest::newRow("not there yet, case kept") << "C:\\games\\New Game\\Run.exe" << "drive_c/Games/New Game/Run.exe";
    QTest::newRow("drive D") << "D:\\ART\\X.BMP" << "drive_d/art/x.bmp";
    QTest::newRow("drive root") << "C:\\" << "drive_c";
    QTest::newRow("Z: is the whole file system") << "Z:\\etc\\passwd" << "";
    // Z: followed by the prefix's own Unix path resolves back under the prefix, so it is accepted.
    QTest::newRow("Z: back into the prefix") << "Z:" + m_prefix + "/drive_c/Games/Demo/Game.exe"
                                                            << "drive_c/Games/Demo/Game.exe";
    // Links are followed before the check: E: and the Desktop link both lead to m_outside, so both
    // are refused.
    QTest::newRow("a drive outside") << "E:\\secret.txt" << "";
    QTest::newRow("a link out of drive C") << "C:\\users\\player\\Desktop\\secret.txt" << "";
    QTest::newRow("no such drive") << "Q:\\Games\\x.exe" << "";
    // Only absolute paths on a drive are mapped; drive-relative, relative, network, Unix and empty
    // input give no value.
    QTest::newRow("relative to a drive") << "C:Games\\x.exe" << "";
    QTest::newRow("relative") << "Games\\x.exe" << "";
    QTest::newRow("network path") << "\\\\server\\share\\x.exe" << "";
    QTest::newRow("Unix path") << "/usr/bin/x" << "";
    QTest::newRow("empty") << "" << "";
}

void TestWinePrefix::unixPath()
{
    QFETCH(QString, windows);
    QFETCH(QString, local);

    // On a refused row that mapped anyway, QVERIFY2 prints the path it mapped to.
    const std::optional<QString> mapped = WinePrefix(m_prefix).unixPath(windows);
    if (local.isEmpty()) {
        QVERIFY2(!mapped, qPrintable(mapped.value_or(QString())));
        return;
    }
    QVERIFY(mapped);
    // The expected path starts from the canonical prefix, since the mapping resolves links.
    QCOMPARE(*mapped, QFileInfo(m_prefix).canonicalFilePath() + '/' + local);
}

void TestWinePrefix::environment()
{
    QProcessEnvironment base;
    base.insert("HOME", "/home/player");
    base.insert("WINEPREFIX", "/home/player/.wine");
    // The trailing slash checks that WINEPREFIX comes out without it.
    const WinePrefix prefix(m_prefix + '/');
    const QProcessEnvironment env = prefix.environment(base);
    QCOMPARE(env.value("WINEPREFIX"), m_prefix);
    QCOMPARE(env.value("WINEDEBUG"), QStringLiteral("-all"));
    // The Chinese code page when the system can name files in it.
    QCOMPARE(env.value("LC_ALL"), chineseLocaleInstalled() ? QStringLiteral("zh_CN.UTF-8") : QString());
    // Variables the prefix does not set pass through from base, while base's own WINEPREFIX is
    // replaced.
    QCOMPARE(env.value("HOME"), QStringLiteral("/home/player"));
    QVERIFY(env.value("WINEDLLOVERRIDES").contains("winemenubuilder.exe=d"));
    // A new prefix asks for nothing.
    QVERIFY(prefix.firstRunEnvironment().value("WINEDLLOVERRIDES").contains("mscoree,mshtml="));
    QCOMPARE(prefix.userRegistryPath(), m_prefix + "/user.reg");
}

// Each way a first preparation can go, in the player's words and in bounded time.
void TestWinePrefix::prepare_data()
{
    QTest::addColumn<Scripts>("scripts");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("error"); // a part of it; empty for success
    QTest::addColumn<bool>("prepared");

    // The wine script exits 9 unless called as wineboot --init and 8 unless the first-run
    // overrides reach it; only then does it make drive_c and a user.reg starting with the registry
    // header.
    const QByteArray boot = "[ \"$1 $2\" = \"wineboot --init\" ] || exit 9\n"
                            "case \"$WINEDLLOVERRIDES\" in *mscoree,mshtml=*) ;; *) exit 8 ;; esac\n"
                            "mkdir -p \"$WINEPREFIX/drive_c\" && echo 'WINE REGISTRY Version 2' > \"$WINEPREFIX/user.reg\"\n";
    // wineserver exits nonzero unless called with -w and a WINEPREFIX set.
    const QByteArray server = "[ \"$1\" = -w ] && [ -n \"$WINEPREFIX\" ]\n";
    QTest::newRow("made") << Scripts{{"wine", boot}, {"wineserver", server}} << 10000 << ""
                          << true;
    // An empty Scripts leaves no wine on PATH, and the message must name the install command.
    QTest::newRow("Wine not installed") << Scripts{} << 10000 << "sudo apt install wine" << false;
    // The message must carry both the exit code and what wine wrote to stderr.
    QTest::newRow("wineboot fails") << Scripts{{"wine", "echo 'wine: cannot open display' >&2\nexit 3\n"},
                                                                 {"wineserver", server}}
                                    << 10000 << "wineboot 退出码 3）。wine: cannot open display" << false;
    // exec makes the sleep the process itself, so ending the process on time-out ends the sleep;
    // 1500 ms keeps the row short.
    QTest::newRow("wineboot hangs") << Scripts{{"wine", "exec sleep 600\n"}, {"wineserver", server}}
                                    << 1500 << "超时" << false;
    // Even after wineboot succeeds, a server wait that never returns must end in the same time-out
    // message.
    QTest::newRow("server never ends") << Scripts{{"wine", boot}, {"wineserver", "exec sleep 600\n"}}
                                       << 1500 << "超时" << false;
}

void TestWinePrefix::prepare()
{
    QFETCH(Scripts, scripts);
    QFETCH(int, timeoutMs);
    QFETCH(QString, error);
    QFETCH(bool, prepared);

    // A fresh folder per row, so each prefix starts out absent.
    QTemporaryDir home;
    const FakeWine wine(scripts);
    QVERIFY(wine.ok());
    const WinePrefix prefix(home.filePath("data/tavrinhub/wine"));
    QElapsedTimer clock;
    clock.start();
    const WinePrefix::Outcome outcome = prefix.prepare(timeoutMs);
    // The 6000 ms of slack allow for start-up and killing; a wait that ignored the time-out would
    // run into the 600 s sleep.
    QVERIFY2(clock.elapsed() < timeoutMs + 6000, "the time-out bounds the wait");
    if (error.isEmpty())
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    else
        QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
    // Only the made row may leave a prepared prefix; a failed run must not count as prepared.
    QCOMPARE(prefix.isPrepared(), prepared);
}

void TestWinePrefix::preparedPrefixIsLeftAlone()
{
    QTemporaryDir home;
    const QString marker = home.filePath("ran");
    // The wine script only touches a marker, so any run of it would leave the file behind.
    const FakeWine wine({{"wine", "touch '" + marker.toLocal8Bit() + "'\n"}, {"wineserver", "exit 0\n"}});
    const WinePrefix prefix(home.filePath("wine"));
    QVERIFY(QDir().mkpath(prefix.path() + "/drive_c"));
    QVERIFY(TestKit::writeFile(prefix.userRegistryPath(), "WINE REGISTRY Version 2\n"));
    // With drive_c, user.reg and this marker file in place, isPrepared must report true.
    QVERIFY(TestKit::writeFile(prefix.path() + "/.tavrinhub-prepared", "wineboot\n"));
    QVERIFY(prefix.isPrepared());
    // prepare on a prepared prefix must succeed without running wine at all.
    QVERIFY(prefix.prepare(5000).ok());
    QVERIFY(!QFileInfo::exists(marker));
}

// Debian's layout: the wrapper on PATH, its loaders in ../lib/wine. What a
// 32-bit program meets, and the loader every Windows program is started with.
void TestWinePrefix::thirtyTwoBitSupport_data()
{
    QTest::addColumn<QByteArray>("loader32"); // "" for none
    QTest::addColumn<bool>("debianLayout");
    QTest::addColumn<QString>("message32");   // a part of it; empty when it runs
    QTest::addColumn<bool>("usesLoader64");

    // Bytes the kernel refuses as a program (as a 32-bit ELF where 32-bit
    // programs cannot run): exec fails with ENOEXEC.
    const QByteArray refused("\x7f" "ELF\x01\x01\x01\x00 not a program", 26);
    // Without lib/wine/wine the message is the multiarch install command, and the 64-bit loader is
    // used.
    QTest::newRow("wine32 not installed") << QByteArray() << true
                                          << "sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine32:i386"
                                          << true;
    QTest::newRow("wine32 cannot run here") << refused << true << "系统不能运行32位程序" << true;
    // A 32-bit loader that runs gives no message, and the wrapper on PATH stays the program.
    QTest::newRow("wine32 runs") << QByteArray("#!/bin/sh\nexit 0\n") << true << "" << false;
    // Without lib/wine/wine64 the Debian layout isn't recognized: no message and the wrapper on
    // PATH.
    QTest::newRow("another layout") << QByteArray() << false << "" << false;
}

void TestWinePrefix::thirtyTwoBitSupport()
{
    QFETCH(QByteArray, loader32);
    QFETCH(bool, debianLayout);
    QFETCH(QString, message32);
    QFETCH(bool, usesLoader64);

    QTemporaryDir root;
    const QString bin = root.filePath("bin"), lib = root.filePath("lib/wine");
    // Writes a file the owner may execute, creating its folder first; false if any step fails.
    auto program = [](const QString &path, const QByteArray &content) {
        return QDir().mkpath(QFileInfo(path).absolutePath()) && TestKit::writeFile(path, content)
            && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    QVERIFY(program(bin + "/wine", "#!/bin/sh\nexit 0\n"));
    if (debianLayout)
        QVERIFY(program(lib + "/wine64", "#!/bin/sh\nexit 0\n"));
    if (!loader32.isEmpty())
        QVERIFY(program(lib + "/wine", loader32));
    // PATH holds only bin, and the scope guard puts the old value back even when a QVERIFY returns
    // early.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });

    const WinePrefix prefix(root.filePath("prefix"));
    // "MZ", the header's offset at 60, then "PE\0\0" and the machine.
    auto pe = [&](quint16 machine) {
        QByteArray bytes(64, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // e_lfanew at offset 60 is 64, pointing just past the 64 header bytes where the signature
        // is appended; the machine follows low byte first.
        bytes[60] = 64;
        bytes += QByteArray("PE\0\0", 4) + char(machine & 0xff) + char(machine >> 8);
        // Files are named by machine number, so each machine gets its own file.
        return makeFile("pe-" + QString::number(machine) + ".exe", bytes);
    };
    // Machine 0x14c must meet message32, while 0x8664 and a shell script must never report missing
    // support.
    const QString message = prefix.missingSupportFor(pe(0x14c));
    if (message32.isEmpty())
        QVERIFY2(message.isEmpty(), qPrintable(message));
    else
        QVERIFY2(message.contains(message32), qPrintable(message));
    QVERIFY(prefix.missingSupportFor(pe(0x8664)).isEmpty());
    QVERIFY(prefix.missingSupportFor(makeFile("script.sh", "#!/bin/sh\n")).isEmpty());

    // The Debian layout without a runnable 32-bit loader makes lib/wine/wine64 the program;
    // otherwise it is the wrapper in bin.
    const QString loader = usesLoader64 ? QDir::cleanPath(lib + "/wine64") : bin + "/wine";
    QCOMPARE(WinePrefix::wineProgram(), loader);
    // Wine's 64-bit loader finds its 32-bit half through WINELOADER.
    QCOMPARE(prefix.environment(QProcessEnvironment()).value("WINELOADER"), usesLoader64 ? loader : QString());
}

void TestWinePrefix::windowsGameStartsInPrefix()
{
    QTemporaryDir home;
    const QString record = home.filePath("record");
    // Records the working folder, WINEPREFIX, WINEDEBUG and each argument on its own line.
    const FakeWine wine({{"wine", "{ pwd; echo \"$WINEPREFIX\"; echo \"$WINEDEBUG\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
                           + record.toLocal8Bit() + ".tmp' && mv '" + record.toLocal8Bit() + ".tmp' '"
                           + record.toLocal8Bit() + "'\n"}});
    const QString game = m_prefix + "/drive_c/Games/Demo/Game.exe";
    // The MZ bytes make the file a Windows program, which is started through wine.
    QVERIFY(TestKit::writeFile(game, "MZ\x90\x00"));
    WineGameProcess starter{WinePrefix(m_prefix)};
    // Chinese text, an argument with a space and a lone -1 must each arrive as one argument,
    // unchanged.
    QVERIFY(starter.startGame(game, {"NetWork", "玩家", "pass word", "127.0.0.1:7101", "-1"}, home.path()));
    QTRY_VERIFY(QFileInfo::exists(record));
    const QStringList lines = QString::fromUtf8(TestKit::readFile(record)).split('\n', Qt::SkipEmptyParts);
    // The game runs in its own folder with the prefix and -all set, and wine's first argument is
    // the game's Unix path.
    QCOMPARE(lines, (QStringList{QFileInfo(game).absolutePath(), m_prefix, "-all", game, "NetWork", "玩家",
                                 "pass word", "127.0.0.1:7101", "-1"}));
}

void TestWinePrefix::otherGameStartsAsBefore()
{
    QTemporaryDir home;
    const QString record = home.filePath("record");
    // No scripts means no wine on PATH, so this start must not need it.
    const FakeWine wine({});
    const QString game = makeFile("games/run.sh", "#!/bin/sh\npwd > '" + record.toLocal8Bit() + ".tmp' && echo \"$1\" >> '"
                                                      + record.toLocal8Bit() + ".tmp' && mv '" + record.toLocal8Bit()
                                                      + ".tmp' '" + record.toLocal8Bit() + "'\n");
    WineGameProcess starter{WinePrefix(m_prefix)};
    QVERIFY(starter.startGame(game, {"NetWork"}, home.path()));
    QTRY_VERIFY(QFileInfo::exists(record));
    // A program that isn't a Windows one starts in the given folder, compared in canonical form,
    // and gets its arguments directly.
    QCOMPARE(TestKit::readFile(record), QDir(home.path()).canonicalPath().toLocal8Bit() + "\nNetWork\n");
}

void TestWinePrefix::commandProgram_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("program");
    QTest::newRow("quoted") << "\"C:\\Program Files\\X\\uninst.exe\" /S" << "C:\\Program Files\\X\\uninst.exe";
    // Unquoted, the program runs to the end of the first .exe, spaces included, leaving /SILENT
    // out.
    QTest::newRow("unquoted with spaces") << "C:\\Program Files\\X\\unins000.exe /SILENT"
                                          << "C:\\Program Files\\X\\unins000.exe";
    QTest::newRow("\".exe\" inside a folder name") << "C:\\a.exec\\u.EXE" << "C:\\a.exec\\u.EXE";
    // Without .exe the program ends at the first blank.
    QTest::newRow("no .exe") << "C:\\x\\uninst.bat /q" << "C:\\x\\uninst.bat";
    // An unclosed quote takes the rest of the line.
    QTest::newRow("unclosed quote") << "\"C:\\x\\u.exe" << "C:\\x\\u.exe";
    QTest::newRow("blanks around") << "  C:\\x\\u.exe  " << "C:\\x\\u.exe";
}

void TestWinePrefix::commandProgram()
{
    QFETCH(QString, line);
    QFETCH(QString, program);
    QCOMPARE(windowsCommandProgram(line), program);
}

void TestWinePrefix::windowsPaths()
{
    const WinePrefix prefix(m_prefix);
    QCOMPARE(prefix.windowsPath(m_prefix + "/drive_c/Games/Demo/Game.exe"), QStringLiteral("C:\\Games\\Demo\\Game.exe"));
    QCOMPARE(prefix.windowsPath(m_prefix + "/drive_c"), QStringLiteral("C:\\"));
    // A path outside the prefix goes through Z:, slashes turned into backslashes, non-ASCII kept.
    QCOMPARE(prefix.windowsPath("/opt/塔凛/x.exe"), QStringLiteral("Z:\\opt\\塔凛\\x.exe"));
    // Back and forth through the drive.
    QCOMPARE(*prefix.unixPath(prefix.windowsPath(m_prefix + "/drive_c/Games/Demo/Game.exe")),
             QFileInfo(m_prefix).canonicalFilePath() + "/drive_c/Games/Demo/Game.exe");
}

// With the start helper, Wine is handed the line to pass on as it stands
// (hexadecimal UTF-8), not an argument list it would quote.
void TestWinePrefix::windowsGameGetsTheLineThroughTheHelper()
{
    QTemporaryDir home;
    const QString record = home.filePath("record");
    // Records the working folder and then each argument wine receives, one per line.
    const FakeWine wine({{"wine", "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + record.toLocal8Bit() + ".tmp' && mv '"
                                      + record.toLocal8Bit() + ".tmp' '" + record.toLocal8Bit() + "'\n"}});
    const QString helper = makeFile("bin/tavrinhub-start.exe", "MZ helper");
    const QString game = m_prefix + "/drive_c/Games/Demo/Game.exe";
    QVERIFY(TestKit::writeFile(game, "MZ\x90\x00"));
    // The helper is passed as WinePrefix's second argument; wine is then run with the helper's
    // Unix path.
    WineGameProcess starter{WinePrefix(m_prefix, helper)};
    // The empty argument leaves two spaces in the line, showing arguments are joined by single
    // spaces without quoting.
    QVERIFY(starter.startGame(game, {"NetWork", "玩家", "pass word", "", "-1"}, home.path()));
    QTRY_VERIFY(QFileInfo::exists(record));
    const QStringList lines = QString::fromUtf8(TestKit::readFile(record)).split('\n');
    // Lines are the working folder, the helper, the hex-encoded command line and the hex-encoded
    // Windows folder of the game.
    QCOMPARE(lines.value(1), helper);
    QCOMPARE(QString::fromUtf8(QByteArray::fromHex(lines.value(2).toLatin1())),
             QStringLiteral("\"C:\\Games\\Demo\\Game.exe\" NetWork 玩家 pass word  -1"));
    QCOMPARE(QString::fromUtf8(QByteArray::fromHex(lines.value(3).toLatin1())), QStringLiteral("C:\\Games\\Demo"));
    QCOMPARE(lines.value(4), QString()); // no "wait": games run on their own
}

// Runs without a GUI application; the moc include is needed because the Q_OBJECT class lives in
// this file.
QTEST_GUILESS_MAIN(TestWinePrefix)
#include "tst_wineprefix.moc"
