/*
 * Tests the lookup of installed games in the client's registry file, and the command-line tool
 * that edits that file. The lookup cases write a file in regedit version-5 format at a fixed path
 * in a temporary folder, open it with Registry, and read it through lookupInstalledGame and
 * readInstalledIcon. init deletes the file, so each case starts without one. The tool cases run
 * the program built in as TAVRINHUB_REG_TOOL as a child process, aimed at the same file through
 * the TAVRINHUB_REGISTRY variable. They check its exit code, its output and the file it leaves
 * behind.
 */
#include "catalog/installed.h"
#include "files/registry.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Prepends the version-5 header and its blank line, so rows give only key and value lines. An
// empty body gives a file with no keys at all, which is how the "key missing" row is built.
bool writeRegistry(const QString &path, const QByteArray &body)
{
    return TestKit::writeFile(path, "Windows Registry Editor Version 5.00\n\n" + body);
}

// What one run of the tool gave back; both texts are decoded as UTF-8.
struct ToolResult
{
    // Stays -1 when the process does not start, does not finish in time or ends by a crash, so
    // such a run fails every check for exit code 0 or 1.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestInstalledGames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lookup_data();
    void lookup();
    void readAfreshEachTime();
    void toolRoundTrip();
    void toolOverwriteAsks();
    void toolErrors_data();
    void toolErrors();
    void toolOnAFullDiskKeepsTheFile();

private:
    // fileSizeLimit > 0 runs the tool as on a disk with only that much room.
    ToolResult tool(const QStringList &args, const QByteArray &input = QByteArray(), rlim_t fileSizeLimit = 0);

    // One folder shared by every case; init removes only the registry file inside it.
    QTemporaryDir m_dir;
    QString m_regPath;
};

void TestInstalledGames::init()
{
    m_regPath = m_dir.filePath("registry.reg");
    // Each case begins with no registry at all; the error cases rely on this to show that a
    // rejected command creates none.
    QFile::remove(m_regPath);
}

ToolResult TestInstalledGames::tool(const QStringList &args, const QByteArray &input, rlim_t fileSizeLimit)
{
    QProcess p;
    if (fileSizeLimit > 0) {
        // Runs in the child between fork and exec. With SIGXFSZ ignored, a write past the limit
        // fails with an error the tool can report, instead of killing it. The soft and hard
        // RLIMIT_FSIZE both cap any file the tool writes at fileSizeLimit bytes.
        p.setChildProcessModifier([fileSizeLimit] {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tool finds its file through this variable, so it edits the same file the test's Registry
    // objects read.
    env.insert("TAVRINHUB_REGISTRY", m_regPath);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TAVRINHUB_REG_TOOL), args);
    ToolResult r;
    if (!p.waitForStarted())
        return r;
    // The whole answer is written before stdin is closed, so a prompt reads it and then end of
    // file. With empty input the prompt sees end of file at once, which toolOverwriteAsks treats
    // as declining.
    p.write(input);
    p.closeWriteChannel();
    // waitForFinished gives up after Qt's default 30 seconds, leaving exitCode at -1.
    if (!p.waitForFinished())
        return r;
    // A run ended by a signal is not a normal exit, so its exit code is not read and -1 stays.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Each row gives the file body, the id looked up, and the value the caller's variable holds
// beforehand. It then gives what lookupInstalledGame and readInstalledIcon must return.
void TestInstalledGames::lookup_data()
{
    QTest::addColumn<QByteArray>("registry");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("presetVersion");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("keyOpened");
    QTest::addColumn<QString>("icon");

    const QByteArray key12 = "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n";
    // The id appears in the key name as written, so a negative id names its own key with the minus
    // sign. The next row looks up 5 in the same file and finds nothing.
    QTest::newRow("negative id")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\-5]\n\"Version\"=\"2\"\n\"GamePath\"=\"/g/minus\"\n")
        << -5 << 0 << "/g/minus" << 2 << true << "";
    QTest::newRow("positive id is another key")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\-5]\n\"GamePath\"=\"/g/minus\"\n")
        << 5 << 0 << "" << 0 << false << "";
    QTest::newRow("version 12")
        << key12 + "\"Version\"=\"12\"\n\"GamePath\"=\"/g/chess\"\n\"GameIcon\"=\"/g/chess.bmp\"\n"
        << 12 << 0 << "/g/chess" << 12 << true << "/g/chess.bmp";
    // Root, path and value names all match regardless of case.
    QTest::newRow("key names ignore case")
        << QByteArray("[hkey_current_user\\SOFTWARE\\tavrn\\installedgame\\12]\n\"version\"=\"4\"\n\"gamepath\"=\"/g\"\n")
        << 12 << 0 << "/g" << 4 << true << "";
    QTest::newRow("no Version") << key12 + "\"GamePath\"=\"/g/chess\"\n" << 12 << 0 << "/g/chess" << 0 << true << "";
    QTest::newRow("no GamePath") << key12 + "\"Version\"=\"12\"\n" << 12 << 0 << "" << 12 << true << "";
    // The key exists with no values, so keyOpened is true while path, version and icon are empty.
    QTest::newRow("empty key") << key12 << 12 << 0 << "" << 0 << true << "";
    QTest::newRow("key missing") << QByteArray() << 12 << 0 << "" << 0 << false << "";
    // "1.2" is not an integer, so the variable keeps the 9 it held before the call rather than
    // being set to 0.
    QTest::newRow("Version not a number keeps the caller's")
        << key12 + "\"Version\"=\"1.2\"\n\"GamePath\"=\"/g\"\n" << 12 << 9 << "/g" << 9 << true << "";
    QTest::newRow("Version empty") << key12 + "\"Version\"=\"\"\n\"GamePath\"=\"/g\"\n" << 12 << 0 << "/g" << 0 << true << "";
    // 2147483648 is one past the largest int32_t; with the preset at 0, the row expects the
    // variable to stay 0.
    QTest::newRow("Version past 32 bits")
        << key12 + "\"Version\"=\"2147483648\"\n\"GamePath\"=\"/g\"\n" << 12 << 0 << "/g" << 0 << true << "";
    QTest::newRow("Version negative") << key12 + "\"Version\"=\"-3\"\n\"GamePath\"=\"/g\"\n" << 12 << 0 << "/g" << -3 << true << "";
    // Only quoted string values count. The dword and hex values give no path, icon or version,
    // though the key is opened.
    QTest::newRow("values that are not text")
        << key12 + "\"Version\"=dword:00000005\n\"GamePath\"=hex:2f,67\n\"GameIcon\"=hex:2f\n"
        << 12 << 0 << "" << 0 << true << "";
    // Only HKEY_CURRENT_USER keys are read, so the same key under the machine root counts as
    // absent.
    QTest::newRow("machine-wide key not consulted")
        << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\Tavrn\\InstalledGame\\12]\n\"Version\"=\"3\"\n\"GamePath\"=\"/g\"\n")
        << 12 << 0 << "" << 0 << false << "";
}

void TestInstalledGames::lookup()
{
    QFETCH(QByteArray, registry);
    QFETCH(int, id);
    QFETCH(int, presetVersion);
    QFETCH(QString, path);
    QFETCH(int, version);
    QFETCH(bool, keyOpened);
    QFETCH(QString, icon);

    QVERIFY(writeRegistry(m_regPath, registry));
    const Registry reg(m_regPath);
    // The variable starts at the row's preset because lookupInstalledGame leaves it untouched when
    // no usable Version is read, as the "1.2" row shows.
    int32_t installed = presetVersion;
    QCOMPARE(lookupInstalledGame(reg, id, installed), path);
    QCOMPARE(installed, version);

    // readInstalledIcon takes no version in, so it reports 0 where lookup only kept the caller's
    // value. In the "1.2" row, preset and result are both 9 and the check below expects 0. In the
    // "version 12" row, 0 and 12 differ and 12 is expected.
    const InstalledIcon read = readInstalledIcon(reg, id);
    QCOMPARE(read.keyOpened, keyOpened);
    QCOMPARE(read.gameIcon, icon);
    // The icons start from 0, not from a caller's value.
    QCOMPARE(read.installedVersion, presetVersion == version ? 0 : version);
}

// Keeps one Registry across writes to its file. Each lookup must reflect what the file holds at
// the time of the call: first absent, then version 3, then version 4.
void TestInstalledGames::readAfreshEachTime()
{
    Registry reg(m_regPath);
    int32_t v = 0;
    // With no file yet, the lookup gives an empty path rather than failing.
    QCOMPARE(lookupInstalledGame(reg, 12, v), QString());

    // A setup program writes the key while the client runs.
    QVERIFY(writeRegistry(m_regPath, "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n"
                                     "\"Version\"=\"3\"\n\"GamePath\"=\"/g\"\n"));
    // Reset before each lookup, so the 3 and 4 checked below come from the file and not from the
    // earlier call.
    v = 0;
    QCOMPARE(lookupInstalledGame(reg, 12, v), QStringLiteral("/g"));
    QCOMPARE(v, 3);
    QVERIFY(writeRegistry(m_regPath, "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n"
                                     "\"Version\"=\"4\"\n\"GamePath\"=\"/h\"\n"));
    v = 0;
    QCOMPARE(lookupInstalledGame(reg, 12, v), QStringLiteral("/h"));
    QCOMPARE(v, 4);
}

void TestInstalledGames::toolRoundTrip()
{
    const QString key = QStringLiteral("HKCU\\Software\\Tavrn\\InstalledGame\\12");
    // Blanks, quotes, a Chinese folder name, $HOME and a semicolon must reach the file and come
    // back unchanged, so nothing on the way may expand or split the argument.
    const QString path = QStringLiteral("/opt/my games/chess \"pro\"/游戏 $HOME;x");
    QCOMPARE(tool({"add", key, "/v", "Version", "/d", "3"}).exitCode, 0);
    // /f is passed although GamePath is new; it only skips the question an existing value would
    // raise.
    QCOMPARE(tool({"add", key, "/v", "GamePath", "/d", path, "/f"}).exitCode, 0);
    // The operation name, the full root name, and '-' in place of '/' for switches are all
    // accepted.
    QCOMPARE(tool({"ADD", "HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12", "-v", "GameIcon", "-d", "/i.bmp"}).exitCode, 0);

    const Registry reg(m_regPath);
    int32_t v = 0;
    QCOMPARE(lookupInstalledGame(reg, 12, v), path);
    QCOMPARE(v, 3);
    QCOMPARE(readInstalledIcon(reg, 12).gameIcon, QStringLiteral("/i.bmp"));

    const ToolResult q = tool({"query", key, "/v", "GamePath"});
    QCOMPARE(q.exitCode, 0);
    QVERIFY2(q.out.contains("HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12\n"), qPrintable(q.out));
    // Each value is printed indented by four blanks, with name, type and data separated by four
    // blanks.
    QVERIFY2(q.out.contains("    GamePath    REG_SZ    " + path + "\n"), qPrintable(q.out));
    // /v limits the output to that one value.
    QVERIFY(!q.out.contains("Version"));

    // /s also lists the subkeys of HKCU\Software\Tavrn, which is where Version is found.
    const ToolResult all = tool({"query", "HKCU\\Software\\Tavrn", "/s"});
    QCOMPARE(all.exitCode, 0);
    QVERIFY2(all.out.contains("    Version    REG_SZ    3\n"), qPrintable(all.out));

    QCOMPARE(tool({"delete", key, "/v", "Version", "/f"}).exitCode, 0);
    v = 0;
    // Deleting one value leaves the key and GamePath in place; the version then reads as 0.
    QCOMPARE(lookupInstalledGame(reg, 12, v), path);
    QCOMPARE(v, 0);
    // Querying a value that no longer exists is an error with exit code 1.
    QCOMPARE(tool({"query", key, "/v", "Version"}).exitCode, 1);

    QCOMPARE(tool({"delete", key, "/f"}).exitCode, 0);
    // Without /v the whole key is deleted, so readInstalledIcon no longer opens it.
    QVERIFY(!readInstalledIcon(reg, 12).keyOpened);
    QCOMPARE(tool({"query", key}).exitCode, 1);
}

// Changing an existing value without /f asks on stdin, and so does deleting a key. Only an answer
// of yes or y lets the change go ahead.
void TestInstalledGames::toolOverwriteAsks()
{
    const QString key = QStringLiteral("HKCU\\Software\\Tavrn\\InstalledGame\\7");
    QCOMPARE(tool({"add", key, "/v", "Version", "/d", "1"}).exitCode, 0);
    const Registry reg(m_regPath);

    // No answer is No: nothing changes and the run fails.
    const ToolResult declined = tool({"add", key, "/v", "Version", "/d", "2"});
    QCOMPARE(declined.exitCode, 1);
    // The question goes to stderr and mentions the overwrite.
    QVERIFY(declined.err.contains("overwrite"));
    QCOMPARE(reg.value("Software\\Tavrn\\InstalledGame\\7", "Version").text, QStringLiteral("1"));

    QCOMPARE(tool({"add", key, "/v", "Version", "/d", "2"}, "yes\n").exitCode, 0);
    QCOMPARE(reg.value("Software\\Tavrn\\InstalledGame\\7", "Version").text, QStringLiteral("2"));

    // Deleting a key without /f asks too; empty input declines and the key stays.
    QCOMPARE(tool({"delete", key}).exitCode, 1);
    QVERIFY(reg.keyExists("Software\\Tavrn\\InstalledGame\\7"));
    QCOMPARE(tool({"delete", key}, "y\n").exitCode, 0);
    QVERIFY(!reg.keyExists("Software\\Tavrn\\InstalledGame\\7"));
}

// Every row must fail with exit code 1, print its message on stderr and nothing on stdout, and
// create no registry file.
void TestInstalledGames::toolErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QString key = QStringLiteral("HKCU\\Software\\Tavrn\\InstalledGame\\1");
    QTest::newRow("no arguments") << QStringList() << "Invalid syntax";
    QTest::newRow("unknown operation") << QStringList{"copy", key} << "Unknown operation";
    // HKLM is refused; only HKEY_CURRENT_USER can be edited.
    QTest::newRow("other root") << QStringList{"add", "HKLM\\Software\\X", "/v", "a", "/d", "b"} << "Only HKCU";
    QTest::newRow("switch without its value") << QStringList{"add", key, "/v"} << "Invalid syntax";
    QTest::newRow("unknown switch") << QStringList{"query", key, "/x"} << "Invalid syntax";
    QTest::newRow("other type") << QStringList{"add", key, "/v", "a", "/t", "REG_DWORD", "/d", "1"} << "Only REG_SZ";
    // A line break in the data is refused even with /f.
    QTest::newRow("line break in data") << QStringList{"add", key, "/v", "a", "/d", "x\ny", "/f"} << "line breaks";
    // It would start a key of its own and overwrite "ezpath" there.
    QTest::newRow("line break in a key")
        << QStringList{"add", "HKCU\\Software\\Game\n[HKEY_CURRENT_USER\\Software\\Tavrn", "/v", "ezpath", "/d", "/evil/path"}
        << "Invalid name: key names cannot hold control characters (U+000A)";
    QTest::newRow("tab in a value name") << QStringList{"add", key, "/v", "a\tb", "/d", "x"} << "value names cannot hold control characters";
    // Adding with no /v creates the key alone, yet a control character in its name is still
    // refused.
    QTest::newRow("control character in a new key") << QStringList{"add", key + "\x01"} << "key names cannot hold control characters";
    QTest::newRow("query missing key") << QStringList{"query", key} << "unable to find";
    QTest::newRow("delete missing key") << QStringList{"delete", key, "/f"} << "unable to find";
    // A root with no subkey below it is not a key that can be edited.
    QTest::newRow("root alone") << QStringList{"add", "HKCU", "/v", "a", "/d", "b"} << "Invalid key name";
}

void TestInstalledGames::toolErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const ToolResult r = tool(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // init removed the file, so its absence shows that a failed command does not create even an
    // empty registry.
    QVERIFY(!QFile::exists(m_regPath));
}

// Runs the tool as if the disk held only 1024 bytes. Writing the registry must fail and report the
// file by name. The old file must stay byte for byte, with no other file beside it.
void TestInstalledGames::toolOnAFullDiskKeepsTheFile()
{
    QByteArray games;
    // 200 keys of about 66 bytes each make a file of some 13 kilobytes, far past the 1024-byte
    // limit, so the tool cannot write it again in full.
    for (int id = 1; id <= 200; ++id)
        games += "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\" + QByteArray::number(id)
            + "]\n\"Version\"=\"1\"\n\n";
    QVERIFY(writeRegistry(m_regPath, games));
    const QByteArray before = TestKit::readFile(m_regPath);

    const ToolResult r = tool({"add", "HKCU\\Software\\Tavrn", "/v", "ezpath", "/d", "/opt/t", "/f"}, {}, 1024);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("registry.reg"), qPrintable(r.err));
    QCOMPARE(TestKit::readFile(m_regPath), before);
    // Hidden files are listed too, so no partly written copy may be left in the folder under any
    // name.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"registry.reg"});
}

QTEST_GUILESS_MAIN(TestInstalledGames)
#include "tst_installedgames.moc"
