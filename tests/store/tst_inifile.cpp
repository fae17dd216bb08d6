/*
 * Checks the profile reader and writer against real files in a throwaway folder. readProfileInt
 * must parse a value the way each table row shows, or fall back to the default it is given.
 * writeProfileString must change only the one line it targets, keep the file's own line endings
 * and name spelling, and refuse bad text or an unwritable place without touching the file. Each
 * test builds its file with writeFile, calls the function under test, then checks the bytes again
 * with readFile, so any stray rewrite of another line shows up as a byte mismatch.
 */
#include "store/inifile.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TestKit;

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void readInt_data();
    void readInt();
    void namesMatchWithoutCase();
    void writeKeepsOtherLines_data();
    void writeKeepsOtherLines();
    void refusesTextThatBreaksLines_data();
    void refusesTextThatBreaksLines();
    void unwritablePlaceIsRefused();
};

void TestIniFile::readInt_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");
    const QByteArray head = "[option]\r\n";
    QTest::newRow("0") << head + "saveuser=0\r\n" << 0;
    QTest::newRow("1") << head + "saveuser=1\r\n" << 1;
    QTest::newRow("5") << head + "saveuser=5\r\n" << 5;
    // Only the leading digits count: 5x gives 5, and in the next row x, with no digits at all,
    // gives 0 rather than the default.
    QTest::newRow("leading digits") << head + "saveuser=5x\r\n" << 5;
    QTest::newRow("no digits") << head + "saveuser=x\r\n" << 0;
    QTest::newRow("blanks and sign") << head + "saveuser =  -3 \r\n" << -3;
    QTest::newRow("plus") << head + "saveuser=+7\r\n" << 7;
    // The 0x prefix switches to base 16, so 1A is read as 26.
    QTest::newRow("hex") << head + "saveuser=0x1A\r\n" << 26;
    QTest::newRow("quoted") << head + "saveuser=\"2\"\r\n" << 2;
    // 4294967297 is 2^32 + 1, so the expected 1 shows the parsed number wraps modulo 2^32 instead
    // of clamping or falling back.
    QTest::newRow("wraps") << head + "saveuser=4294967297\r\n" << 1;
    // A key that is present but blank yields the default 42, unlike the no-digits row above, which
    // yields 0.
    QTest::newRow("empty value") << head + "saveuser=\r\n" << 42;
    QTest::newRow("missing key") << head + "savepwd=1\r\n" << 42;
    // The key appears only before [option], under another section, so a match must be scoped to
    // the named section and not to the whole file.
    QTest::newRow("key in another section") << QByteArray("[other]\nsaveuser=1\n[option]\n") << 42;
    QTest::newRow("first of two wins") << head + "saveuser=3\r\nsaveuser=4\r\n" << 3;
    QTest::newRow("LF lines, no final end") << QByteArray("[option]\nsaveuser=9") << 9;
    QTest::newRow("comment is not a key") << head + ";saveuser=1\r\n" << 42;
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + head + "saveuser=6\r\n" << 6;
    // Empty content makes readInt skip writing, so no file exists and the default must come back.
    QTest::newRow("missing file") << QByteArray() << 42;
}

void TestIniFile::readInt()
{
    QFETCH(QByteArray, content);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("set.ini");
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    // 42 is the fallback, so rows expecting 42 pass only when no usable value is found.
    QCOMPARE(readProfileInt(path, "option", "saveuser", 42), expected);
}

void TestIniFile::namesMatchWithoutCase()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("set.ini");
    QVERIFY(writeFile(path, "[Option]\r\nSaveUser=0\r\n"));
    QCOMPARE(readProfileInt(path, "OPTION", "saveuser", 1), 0);
    // Section and key match regardless of case, but the spelling already in the file is kept, so
    // only the value changes.
    QVERIFY(writeProfileString(path, "option", "SAVEUSER", "1"));
    QCOMPARE(readFile(path), QByteArray("[Option]\r\nSaveUser=1\r\n"));
}

void TestIniFile::writeKeepsOtherLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("after");
    // A file made from nothing gets CRLF line ends.
    QTest::newRow("new file") << QByteArray() << QByteArray("select")
                              << QByteArray("[option]\r\nselect=1\r\n");
    QTest::newRow("replace in place")
        << QByteArray("; mine\r\n[option]\r\nsaveuser=0\r\nselect=0\r\nextra=x\r\n")
        << QByteArray("select")
        << QByteArray("; mine\r\n[option]\r\nsaveuser=0\r\nselect=1\r\nextra=x\r\n");
    // The new key goes after the last key of [option], ahead of the blank line before [window],
    // and it reuses the file's LF endings.
    QTest::newRow("append to section before the next")
        << QByteArray("[option]\nsaveuser=0\n\n[window]\nleft=3\n") << QByteArray("select")
        << QByteArray("[option]\nsaveuser=0\nselect=1\n\n[window]\nleft=3\n");
    // The last line had no line end, so one is added, then a blank line and the new section, all
    // in the file's CRLF style.
    QTest::newRow("new section at the end")
        << QByteArray("[window]\r\nleft=3") << QByteArray("select")
        << QByteArray("[window]\r\nleft=3\r\n\r\n[option]\r\nselect=1\r\n");
}

void TestIniFile::writeKeepsOtherLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("set.ini");
    if (!before.isEmpty())
        QVERIFY(writeFile(path, before));
    QVERIFY(writeProfileString(path, "option", key, "1"));
    QCOMPARE(readFile(path), after);
}

void TestIniFile::refusesTextThatBreaksLines_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Each row would add a line, end a key early or close a section header early if written as it
    // is.
    QTest::newRow("newline in value") << QByteArray("option") << QByteArray("k") << QByteArray("1\n[x]");
    QTest::newRow("equals in key") << QByteArray("option") << QByteArray("a=b") << QByteArray("1");
    QTest::newRow("bracket in section") << QByteArray("op]x") << QByteArray("k") << QByteArray("1");
    // A key made of a single blank is refused like an empty one.
    QTest::newRow("empty key") << QByteArray("option") << QByteArray(" ") << QByteArray("1");
}

void TestIniFile::refusesTextThatBreaksLines()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("set.ini");
    QVERIFY(writeFile(path, "[option]\r\nk=0\r\n"));
    // A refused write returns false and leaves the file byte for byte as it was.
    QVERIFY(!writeProfileString(path, section, key, value));
    QCOMPARE(readFile(path), QByteArray("[option]\r\nk=0\r\n"));
}

void TestIniFile::unwritablePlaceIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Missing parent folders are not created, so this write fails.
    QVERIFY(!writeProfileString(dir.filePath("no/such/folder/set.ini"), "option", "k", "1"));
    // A folder where the file should be cannot be replaced.
    QVERIFY(QDir(dir.path()).mkdir("set.ini"));
    QVERIFY(!writeProfileString(dir.filePath("set.ini"), "option", "k", "1"));
    // The folder survives the failed write, so the writer did not remove it to make room.
    QVERIFY(QFileInfo(dir.filePath("set.ini")).isDir());
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
