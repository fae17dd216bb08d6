/*
 * Tests WineRegistryFile, the reader of Wine's user.reg text: parse() takes bytes, load() a path,
 * and cached() a shared reading that is redone only when the file's identity, size or time of last
 * change differs. Each test builds content from kHead and gameFile, then asks for keys and values
 * by their unescaped names. status() tells Read, Damaged and Missing apart, and skippedLines
 * counts broken lines given up without failing the file. A list of keys handed to parse or cached
 * limits the reading to those keys, the keys below them and their parents.
 */
#include "tests/common/testkit.h"
#include "wine/wineregistry.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The first line marks a Wine registry; rows without it read as Damaged. Backslashes are doubled
// as in the file.
const QByteArray kHead = "WINE REGISTRY Version 2\n"
                         ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                         "\n"
                         "#arch=win64\n"
                         "\n";

// Callers name keys unescaped, with single backslashes and no brackets.
const QString kGame = QStringLiteral("Software\\Tavrn\\InstalledGame\\12");

// A user.reg with one game key holding the given value lines.
QByteArray gameFile(const QByteArray &values)
{
    // Key lines carry doubled backslashes, a number and a #time= line; the Software\\Wine key
    // after the values shows where the game key ends.
    return kHead + "[Software\\\\Tavrn\\\\InstalledGame\\\\12] 1797089210\n#time=1dd8a4d35bac908\n" + values
        + "\n[Software\\\\Wine] 1797088953\n#time=1dd8a4c9c13dd8a\n\"Version\"=\"win10\"\n";
}


// Sets the file's time of the last change to that of before, to the nanosecond.
bool setModified(const QString &path, const struct stat &before, int laterSeconds = 0)
{
    // utimensat takes the access time first, then the modification time; only the second is
    // shifted, by laterSeconds.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += laterSeconds;
    // Nanoseconds are set as well, so a change within the same second can be made invisible to
    // cached().
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

class TestWineRegistry : public QObject
{
    Q_OBJECT

private slots:
    void strings_data();
    void strings();
    void values_data();
    void values();
    void keyNames();
    void damaged_data();
    void damaged();
    void missingFile();
    void onlyKeysBelowAKey_data();
    void onlyKeysBelowAKey();
    void cachedUntilTheFileChanges();
    void specialFileIsNotWaitedFor();
};

// What Wine's server writes for a value, and the text it stands for.
void TestWineRegistry::strings_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("text");

    // Backslashes and quotes are escaped with a backslash.
    QTest::newRow("plain") << QByteArray("C:\\\\Games\\\\game.exe") << QStringLiteral("C:\\Games\\game.exe");
    QTest::newRow("quote") << QByteArray("say \\\"hi\\\"") << QStringLiteral("say \"hi\"");
    QTest::newRow("C escapes") << QByteArray("a\\tb\\nc\\rd\\ae\\bf\\fg\\vh\\ei")
                               << QStringLiteral("a\tb\nc\rd\ae\bf\fg\vh\x1bi");
    // \x takes up to four hex digits as one UTF-16 unit.
    QTest::newRow("hex, short") << QByteArray("\\x5854\\x51db") << QStringLiteral("塔凛");
    QTest::newRow("hex, one digit") << QByteArray("\\xe9!") << QStringLiteral("é!");
    // Leading zeros count toward the four digits: \x00e9 ends there and ab follows as text.
    QTest::newRow("hex, padded before a hex digit") << QByteArray("\\x00e9ab") << QStringLiteral("éab");
    // The fifth digit is not taken, so \x51db1 gives 凛 and then a plain 1.
    QTest::newRow("hex, four digits at most") << QByteArray("\\x51db1") << QStringLiteral("凛1");
    // Two \x units forming a surrogate pair make one character.
    QTest::newRow("hex, surrogate pair") << QByteArray("\\xd83c\\xdfae") << QStringLiteral("🎮");
    // \x without hex digits yields a plain x.
    QTest::newRow("x without digits") << QByteArray("\\xyz") << QStringLiteral("xyz");
    // Octal takes up to three digits: \1 is 1, \001 is 1 too and 2 follows as text.
    QTest::newRow("octal") << QByteArray("\\1\\0012") << QString(QChar(1)) + QChar(1) + QLatin1Char('2');
    // \101 is octal 65, the letter A, and 7 is left as text.
    QTest::newRow("octal, three digits at most") << QByteArray("\\1017") << QStringLiteral("A7");
    // Any other escaped character stands for itself.
    QTest::newRow("other escaped character") << QByteArray("\\[\\]\\q") << QStringLiteral("[]q");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestWineRegistry::strings()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, text);

    // Wraps the row's text in quotes as the GamePath value of the game key.
    const WineRegistryFile file = WineRegistryFile::parse(gameFile("\"GamePath\"=\"" + written + "\""));
    QCOMPARE(file.status(), WineRegistryFile::Status::Read);
    QCOMPARE(file.skippedLines(), 0);
    const RegistryValue value = file.registryValue(kGame, QStringLiteral("GamePath"));
    QCOMPARE(value.kind, RegistryValue::String);
    QCOMPARE(value.text, text);
}

void TestWineRegistry::values_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<uint>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    const int str = RegistryValue::String;
    const int other = RegistryValue::Other;
    QTest::newRow("string") << QByteArray("\"Version\"=\"3\"") << 1u << str << QStringLiteral("3");
    // Type 2 text is read as written; %VER% is not expanded.
    QTest::newRow("str(2)") << QByteArray("\"Version\"=str(2):\"%VER%\\\\x\"") << 2u << str
                            << QStringLiteral("%VER%\\x");
    // Type 7 is read and typed but has kind Other and no text.
    QTest::newRow("str(7), multi-string") << QByteArray("\"Version\"=str(7):\"a\"") << 7u << other << QString();
    // hex(2) data is UTF-16LE, and the zero unit ends the text: 31,00,32,00 gives 12.
    QTest::newRow("hex(2), UTF-16LE") << QByteArray("\"Version\"=hex(2):31,00,32,00,00,00") << 2u << str
                                      << QStringLiteral("12");
    // A backslash at the end of a line continues the hex list; the indent on the next line is
    // skipped.
    QTest::newRow("hex(2) over lines") << QByteArray("\"Version\"=hex(2):43,00,3a,00,5c,00,\\\n  47,00,00,00")
                                       << 2u << str << QStringLiteral("C:\\G");
    // Without a terminating zero unit, all the data is the text.
    QTest::newRow("hex(1), unterminated text") << QByteArray("\"Version\"=hex(1):37,00") << 1u << str
                                               << QStringLiteral("7");
    // dword:0000000c is 12, checked through Value::dword below.
    QTest::newRow("dword") << QByteArray("\"Version\"=dword:0000000c") << 4u << other << QString();
    QTest::newRow("hex") << QByteArray("\"Version\"=hex:01,02") << 3u << other << QString();
    // hex: with no bytes still gives a type 3 value.
    QTest::newRow("empty hex") << QByteArray("\"Version\"=hex:") << 3u << other << QString();
    QTest::newRow("name in other case") << QByteArray("\"VERSION\"=\"4\"") << 1u << str << QStringLiteral("4");
    // A later line for the same name replaces the earlier one.
    QTest::newRow("last of two wins") << QByteArray("\"Version\"=\"4\"\n\"Version\"=\"5\"") << 1u << str
                                      << QStringLiteral("5");
}

void TestWineRegistry::values()
{
    QFETCH(QByteArray, line);
    QFETCH(uint, type);
    QFETCH(int, kind);
    QFETCH(QString, text);

    const WineRegistryFile file = WineRegistryFile::parse(gameFile(line));
    QCOMPARE(file.skippedLines(), 0);
    // value() exposes the raw type and data and finds the name in any case.
    const WineRegistryFile::Value *value = file.value(kGame, QStringLiteral("version"));
    QVERIFY(value);
    QCOMPARE(value->type, type);
    const RegistryValue read = file.registryValue(kGame, QStringLiteral("Version"));
    QCOMPARE(int(read.kind), kind);
    QCOMPARE(read.text, text);
    if (type == WineRegistryFile::Dword) {
        uint32_t number = 0;
        QVERIFY(value->dword(number));
        QCOMPARE(number, 12u);
    }
}

void TestWineRegistry::keyNames()
{
    // @ is the default value, a name may hold an escaped quote, and an escaped ] stays part of the
    // key name instead of closing it.
    const WineRegistryFile file = WineRegistryFile::parse(
        gameFile("@=\"default\"\n\"a\\\"b\"=\"quoted name\"") + "[Software\\\\Odd\\]Key] 1\n\"x\"=\"y\"\n");
    QCOMPARE(file.skippedLines(), 0);
    // Doubled backslashes separate the parts; case does not matter.
    QVERIFY(file.keyExists(QStringLiteral("software\\TAVRN\\installedgame\\12")));
    // A trailing backslash is ignored.
    QVERIFY(file.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame\\12\\")));
    // Keys with only subkeys are left out of the file and exist all the same.
    QVERIFY(file.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame")));
    // Parts are compared whole, so InstalledGame\1 does not match the key 12.
    QVERIFY(!file.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame\\1")));
    QVERIFY(!file.keyExists(QString()));
    QCOMPARE(file.registryValue(QStringLiteral("Software\\Odd]Key"), QStringLiteral("x")).text, QStringLiteral("y"));
    QCOMPARE(file.registryValue(kGame, QString()).text, QStringLiteral("default"));
    QCOMPARE(file.registryValue(kGame, QStringLiteral("a\"b")).text, QStringLiteral("quoted name"));
    // The default value is listed under an empty name.
    QCOMPARE(file.valueNames(kGame), (QStringList{QString(), QStringLiteral("a\"b")}));
    // Header, comment and "#time=" lines are no values.
    QCOMPARE(file.valueNames(QStringLiteral("Software\\Wine")), QStringList{QStringLiteral("Version")});
}

// A damaged file never brings the client down: a file that is no Wine
// registry reads as empty, broken lines are skipped and the rest is read.
void TestWineRegistry::damaged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("skipped");

    // Content without the registry header is Damaged, with nothing counted as skipped.
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("regedit file") << QByteArray("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n")
                                  << false << 0;
    QTest::newRow("binary") << QByteArray("\x00\xff\x10WINE", 7) << false << 0;
    // The unclosed key line and the value that would belong to it are both skipped: 2.
    QTest::newRow("unterminated key") << QByteArray(kHead + "[Software\\\\Tavrn 17\n\"Version\"=\"3\"\n") << true
                                      << 2;
    // Only the broken line is lost; GamePath after it is still read.
    QTest::newRow("unterminated string") << gameFile("\"Version\"=\"3\n\"GamePath\"=\"C:\\\\g.exe\"") << true << 1;
    QTest::newRow("bad hex") << gameFile("\"Version\"=hex(2):3g,00\n\"GamePath\"=\"C:\\\\g.exe\"") << true << 1;
    // More than eight hex digits in a dword is skipped.
    QTest::newRow("dword too long") << gameFile("\"Version\"=dword:1234567890\n\"GamePath\"=\"C:\\\\g.exe\"")
                                    << true << 1;
    QTest::newRow("unknown data") << gameFile("\"Version\"=qword:1\n\"GamePath\"=\"C:\\\\g.exe\"") << true << 1;
    // A value with no key above it cannot be placed and is skipped.
    QTest::newRow("value before any key") << QByteArray(kHead + "\"Version\"=\"3\"\n") << true << 1;
    // A last line without its closing quote is skipped; earlier values stay.
    QTest::newRow("cut in the middle")
        << QByteArray(kHead + "[Software\\\\Tavrn\\\\InstalledGame\\\\12] 1\n\"GamePath\"=\"C:\\\\g.exe\"\n\"Version\"=\"3")
        << true << 1;
    QTest::newRow("CRLF line ends") << QByteArray(gameFile("\"GamePath\"=\"C:\\\\g.exe\"").replace("\n", "\r\n"))
                                    << true << 0;
}

void TestWineRegistry::damaged()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, read);
    QFETCH(int, skipped);

    const WineRegistryFile file = WineRegistryFile::parse(content);
    QCOMPARE(file.status(), read ? WineRegistryFile::Status::Read : WineRegistryFile::Status::Damaged);
    QCOMPARE(file.skippedLines(), skipped);
    // A Damaged file has no keys; in a Read one the game key, where it survived, must still hold
    // GamePath intact.
    if (!read)
        QVERIFY(!file.keyExists(kGame));
    else if (file.keyExists(kGame))
        QCOMPARE(file.registryValue(kGame, QStringLiteral("GamePath")).text, QStringLiteral("C:\\g.exe"));
}

void TestWineRegistry::missingFile()
{
    QTemporaryDir dir;
    // A path that doesn't exist gives Missing, not Damaged.
    QCOMPARE(WineRegistryFile::load(dir.filePath("user.reg")).status(), WineRegistryFile::Status::Missing);
    QVERIFY(TestKit::writeFile(dir.filePath("user.reg"), gameFile("\"Version\"=\"3\"")));
    const WineRegistryFile file = WineRegistryFile::load(dir.filePath("user.reg"));
    QCOMPARE(file.status(), WineRegistryFile::Status::Read);
    QCOMPARE(file.registryValue(kGame, QStringLiteral("Version")).text, QStringLiteral("3"));
}

// The client keeps only the games' keys of a prefix's registry.
void TestWineRegistry::onlyKeysBelowAKey_data()
{
    QTest::addColumn<QByteArray>("key");  // as written in the file
    QTest::addColumn<bool>("kept");

    QTest::newRow("the key itself") << QByteArray("Software\\\\Tavrn\\\\InstalledGame") << true;
    QTest::newRow("a key below") << QByteArray("Software\\\\Tavrn\\\\InstalledGame\\\\12") << true;
    // Key names are unescaped and split before comparing, so case, \x61 and a doubled separator
    // still match.
    QTest::newRow("other case") << QByteArray("SOFTWARE\\\\tavrn\\\\installedGAME\\\\12") << true;
    QTest::newRow("escaped letter") << QByteArray("Software\\\\T\\x61vrn\\\\InstalledGame\\\\12") << true;
    QTest::newRow("doubled separator") << QByteArray("Software\\\\\\\\Tavrn\\\\InstalledGame\\\\12") << true;
    // InstalledGames is another part, not below InstalledGame, despite the shared text.
    QTest::newRow("a longer name") << QByteArray("Software\\\\Tavrn\\\\InstalledGames\\\\12") << false;
    QTest::newRow("the parent") << QByteArray("Software\\\\Tavrn") << false;
    QTest::newRow("elsewhere") << QByteArray("Software\\\\Wine\\\\InstalledGame\\\\12") << false;
}

void TestWineRegistry::onlyKeysBelowAKey()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, kept);

    // Software\\Wine holds a continued hex list and a qword line, which the whole reading skips
    // once; the row's key holds a continued hex too.
    const QByteArray content = kHead + "[Software\\\\Wine] 1\n\"Data\"=hex:01,02,\\\n  03,04\n\"Bad\"=qword:1\n"
        + "[" + key + "] 1\n\"Version\"=\"3\"\n\"Long\"=hex:01,\\\n  02\n"
        + "[Software\\\\Other] 1\n\"Version\"=\"4\"\n";
    const QString under = QStringLiteral("Software\\Tavrn\\InstalledGame");
    const WineRegistryFile file = WineRegistryFile::parse(content, {under});
    const WineRegistryFile whole = WineRegistryFile::parse(content);
    QCOMPARE(file.status(), WineRegistryFile::Status::Read);
    // Lines of keys left out are not even looked at.
    QCOMPARE(file.skippedLines(), 0);
    QCOMPARE(whole.skippedLines(), 1);
    QVERIFY(!file.keyExists(QStringLiteral("Software\\Wine")));
    QVERIFY(!file.keyExists(QStringLiteral("Software\\Other")));
    QVERIFY(whole.keyExists(QStringLiteral("Software\\Other")));
    // When the row's key is the filter key itself, or isn't matched, nothing sits at ...\12, so
    // the checks fall to the filter key.
    const QString written = whole.valueNames(QStringLiteral("Software\\Tavrn\\InstalledGame\\12")).isEmpty()
        ? under
        : under + QStringLiteral("\\12");
    QCOMPARE(file.keyExists(written), kept);
    QCOMPARE(file.registryValue(written, QStringLiteral("Version")).text, kept ? QStringLiteral("3") : QString());
    if (kept) {
        // The continued hex bytes are joined into one value, 01 and 02.
        QCOMPARE(file.value(written, QStringLiteral("Long"))->data, QByteArray("\x01\x02"));
        // A parent of a kept key exists though it lies outside the filter.
        QVERIFY(file.keyExists(QStringLiteral("Software\\Tavrn")));
    }
    // Below either of two keys.
    const WineRegistryFile two = WineRegistryFile::parse(content, {QStringLiteral("software\\other"), under});
    QCOMPARE(two.keyExists(written), kept);
    QCOMPARE(two.registryValue(QStringLiteral("Software\\Other"), QStringLiteral("Version")).text, QStringLiteral("4"));
    QVERIFY(!two.keyExists(QStringLiteral("Software\\Wine")));
}

// Read once, and again only when it changed: another file, another size,
// another time of the last change.
void TestWineRegistry::cachedUntilTheFileChanges()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.reg");
    // A missing file still gives a reading, with status Missing.
    QVERIFY(WineRegistryFile::cached(path)->status() == WineRegistryFile::Status::Missing);
    QVERIFY(TestKit::writeFile(path, gameFile("\"Version\"=\"3\"")));
    const auto first = WineRegistryFile::cached(path);
    QCOMPARE(first->registryValue(kGame, QStringLiteral("Version")).text, QStringLiteral("3"));
    // An unchanged file returns the same shared reading.
    QCOMPARE(WineRegistryFile::cached(path), first);

    // The same size and time: taken as unchanged.
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // Values 3 and 4 give files of equal size; with the time put back, cached() returns the stale
    // reading holding 3.
    QVERIFY(TestKit::writeFile(path, gameFile("\"Version\"=\"4\"")));
    QVERIFY(setModified(path, before));
    QCOMPARE(WineRegistryFile::cached(path), first);

    // Another time.
    QVERIFY(setModified(path, before, 1));
    const auto second = WineRegistryFile::cached(path);
    QVERIFY(second != first);
    QCOMPARE(second->registryValue(kGame, QStringLiteral("Version")).text, QStringLiteral("4"));

    // Another size, read in the background first.
    QVERIFY(TestKit::writeFile(path, gameFile("\"Version\"=\"15\"")));
    // Versions 4 and 15 differ in size; after prefetch, cached() returns the new reading.
    WineRegistryFile::prefetch(path);
    const auto third = WineRegistryFile::cached(path);
    QCOMPARE(third->registryValue(kGame, QStringLiteral("Version")).text, QStringLiteral("15"));
    QCOMPARE(WineRegistryFile::cached(path), third);

    // Another file (Wine renames a new one over the old).
    const QString fresh = dir.filePath("user.reg.new");
    QVERIFY(TestKit::writeFile(fresh, gameFile("\"Version\"=\"16\"")));
    // Values 15 and 16 give equal sizes, so the renamed file is told apart as another file.
    QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0);
    QCOMPARE(WineRegistryFile::cached(path)->registryValue(kGame, QStringLiteral("Version")).text,
             QStringLiteral("16"));

    // The same path with another key is another reading.
    QVERIFY(WineRegistryFile::cached(path, {QStringLiteral("Software\\Wine")})->keyExists(QStringLiteral("Software\\Wine")));
    QVERIFY(!WineRegistryFile::cached(path, {QStringLiteral("Software\\Wine")})->keyExists(kGame));
    QVERIFY(QFile::remove(path));
    // After removal the reading turns Missing again rather than keeping the last one.
    QVERIFY(WineRegistryFile::cached(path)->status() == WineRegistryFile::Status::Missing);
}

void TestWineRegistry::specialFileIsNotWaitedFor()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.reg");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Opening a FIFO for reading would block until a writer comes; both load and cached report
    // Missing instead.
    QCOMPARE(WineRegistryFile::load(path).status(), WineRegistryFile::Status::Missing);
    QCOMPARE(WineRegistryFile::cached(path)->status(), WineRegistryFile::Status::Missing);
}

// Runs without a GUI application; the moc include serves the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestWineRegistry)
#include "tst_wineregistry.moc"
