/*
 * Tests for Registry, which keeps registry keys and values in a regedit-style text file and reads
 * and rewrites that file. QTest runs each private slot as a test, and init runs before each one to
 * remove the file; the temporary folder and its subfolders stay for the whole run. The encoded and
 * decoded helpers build fixture bytes and inspect written bytes in four text encodings. The tests
 * cover round trips, escaping, case-insensitive lookup, refusing to overwrite files that were not
 * fully parsed, preserving the file's encoding, ReadBatch snapshots and how the default path is
 * chosen.
 */
#include "files/registry.h"
#include "tests/common/childprocess.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Selects which text encoding encoded and decoded use; GbkBytes goes through the project's own GBK
// helpers instead of a Qt codec.
enum Encoding { Utf16LE, Utf16BE, Utf8, GbkBytes };

// Turns text into the raw file bytes for one encoding, with no byte-order mark; callers prepend a
// mark themselves when they need one.
QByteArray encoded(const QString &text, Encoding encoding)
{
    switch (encoding) {
    case Utf16LE: return QStringEncoder(QStringEncoder::Utf16LE)(text);
    case Utf16BE: return QStringEncoder(QStringEncoder::Utf16BE)(text);
    case Utf8: return text.toUtf8();
    case GbkBytes: return TestKit::gbk(text);
    }
    // Reached only for a value outside the enum, and then yields an empty array.
    return {};
}

// The inverse of encoded. Callers strip any byte-order mark before calling, as with mid(2) for
// Utf16Mark.
QString decoded(const QByteArray &bytes, Encoding encoding)
{
    switch (encoding) {
    case Utf16LE: return QStringDecoder(QStringDecoder::Utf16LE)(bytes);
    case Utf16BE: return QStringDecoder(QStringDecoder::Utf16BE)(bytes);
    case Utf8: return QString::fromUtf8(bytes);
    case GbkBytes: return Gbk::decode(bytes);
    }
    return {};
}

// The UTF-16LE byte-order mark that regedit puts at the start of its exports. The explicit length
// of 2 is given because the bytes are not a NUL-terminated C string.
const QByteArray Utf16Mark("\xFF\xFE", 2);

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private:
    // Created once for the test object, so every test slot shares one temporary folder.
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    // Runs before each test slot. It removes the file but not the sub/dir folders, so no test
    // starts with a registry file left by an earlier one.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("sub/dir/registry.reg"));
        QFile::remove(m_path);
    }

    // With no file, Registry reads as empty, but "Software" still counts as an existing key. The
    // first write creates the missing sub/dir folders and a new file.
    void missingFileIsEmptyAndWriteCreatesFolders()
    {
        Registry reg(m_path);
        QVERIFY(reg.keyExists(QStringLiteral("Software")));
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Tavrn")));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).kind,
                 RegistryValue::Missing);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"),
                                QStringLiteral("/opt/tavrin hub/tavrinhub")));
        // A new file is what regedit writes: UTF-16LE with its mark, CRLF.
        const QByteArray bytes = TestKit::readFile(m_path);
        // Compares raw bytes: the mark, then the header in UTF-16LE, with CRLF line endings.
        QVERIFY(bytes.startsWith(Utf16Mark + encoded("Windows Registry Editor Version 5.00\r\n", Utf16LE)));
        // mid(2) skips the two mark bytes, so decoding starts at the header.
        QVERIFY(decoded(bytes.mid(2), Utf16LE).contains("\"ezpath\"=\"/opt/tavrin hub/tavrinhub\"\r\n"));
    }

    // The rows cover doubled and trailing backslashes, embedded quotes, CJK text, empty data, the
    // empty name (the key's default value), and '=' and brackets that could look like file syntax.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("data");
        QTest::newRow("plain") << "ezpath" << "/usr/bin/tavrinhub";
        QTest::newRow("backslashes") << "GamePath" << "C:\\Games\\Tavrn\\\\x\\";
        QTest::newRow("quotes") << "Name \"q\"" << "say \"hi\" \\\"";
        QTest::newRow("chinese") << "GameIcon" << "塔凛e站";
        QTest::newRow("empty data") << "Version" << "";
        QTest::newRow("default value") << "" << "default";
        QTest::newRow("equals and brackets") << "a=b" << "[x]=\"y\"";
    }
    // Each step uses a new Registry object, so the value is read back from the file and not from
    // the state of the object that wrote it.
    void roundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, data);
        const QString key = QStringLiteral("Software\\Tavrn\\InstalledGame\\12");
        QVERIFY(Registry(m_path).writeString(key, name, data));
        const RegistryValue value = Registry(m_path).value(key, name);
        QCOMPARE(value.kind, RegistryValue::String);
        QCOMPARE(value.text, data);
        QVERIFY(Registry(m_path).valueNames(key).contains(name));
    }

    // Checks the literal text in the file. The data C:\a "b" must appear as "C:\\a \"b\"": each
    // backslash is doubled and each quote gets a backslash. The empty name is written as @.
    void escapesAsRegeditWritesThem()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("p"),
                                QStringLiteral("C:\\a \"b\"")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QString(), QStringLiteral("d")));
        const QString text = decoded(TestKit::readFile(m_path).mid(2), Utf16LE);
        QVERIFY2(text.contains("[HKEY_CURRENT_USER\\Software\\Tavrn]\r\n"), qPrintable(text));
        QVERIFY2(text.contains("\"p\"=\"C:\\\\a \\\"b\\\"\"\r\n"), qPrintable(text));
        QVERIFY2(text.contains("@=\"d\"\r\n"), qPrintable(text));
    }

    // The fixture is written in a different letter case from the lookups. A later write in yet
    // another case must update the same key and value instead of adding new ones.
    void keysAndValueNamesIgnoreCase()
    {
        QVERIFY(TestKit::writeFile(m_path, "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\r\n"
                                           "\"Version\"=\"3\"\r\n"));
        Registry reg(m_path);
        QVERIFY(reg.keyExists(QStringLiteral("SOFTWARE\\tavrn\\installedgame\\12")));
        QVERIFY(reg.keyExists(QStringLiteral("software\\TAVRN")));
        QCOMPARE(reg.value(QStringLiteral("software\\TAVRN\\InstalledGame\\12"), QStringLiteral("VERSION")).text,
                 QStringLiteral("3"));
        QVERIFY(reg.writeString(QStringLiteral("SOFTWARE\\TAVRN\\INSTALLEDGAME\\12"), QStringLiteral("version"),
                                QStringLiteral("4")));
        // One key, one value: the spelling already in the file is kept.
        QCOMPARE(reg.subKeys(QStringLiteral("Software\\Tavrn\\InstalledGame")), QStringList{"12"});
        QCOMPARE(reg.valueNames(QStringLiteral("Software\\Tavrn\\InstalledGame\\12")), QStringList{"Version"});
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("Version")).text,
                 QStringLiteral("4"));
    }

    // Only the leaf keys have section lines, but their parents still count as existing. subKeys
    // gives Tavrn before Other and 12 before 7, the order of first appearance in the file, not
    // sorted order.
    void parentsOfANamedKeyExist()
    {
        QVERIFY(TestKit::writeFile(m_path, "Windows Registry Editor Version 5.00\n\n"
                                           "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n"
                                           "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\7]\n"
                                           "[HKEY_CURRENT_USER\\Software\\Other]\n"));
        Registry reg(m_path);
        QVERIFY(reg.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame")));
        QCOMPARE(reg.subKeys(QStringLiteral("Software")), (QStringList{"Tavrn", "Other"}));
        QCOMPARE(reg.subKeys(QStringLiteral("Software\\Tavrn\\InstalledGame")), (QStringList{"12", "7"}));
        // Installed is only a prefix of the component InstalledGame, so it does not count as an
        // existing key.
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Tavrn\\Installed")));
    }

    // With create set to false, a write to a missing key fails and does not even create the file.
    // Software is treated as existing, so the write at its level succeeds, and once createKey has
    // run, the same call with false succeeds too.
    void createFlagDecidesForMissingKeys()
    {
        Registry reg(m_path);
        QVERIFY(!reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("x"), QStringLiteral("1"), false));
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(reg.writeString(QStringLiteral("Software"), QStringLiteral("x"), QStringLiteral("1"), false));
        QVERIFY(reg.createKey(QStringLiteral("Software\\Tavrn")));
        QVERIFY(reg.keyExists(QStringLiteral("Software\\Tavrn")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("x"), QStringLiteral("2"), false));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("x")).text, QStringLiteral("2"));
    }

    // Data containing a line break is refused as a whole. Written out, the text after the break
    // would start a new section line and add a key.
    void lineBreaksAreRefusedNotWritten()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("a")));
        QVERIFY(!reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"),
                                 QStringLiteral("a\n[HKEY_CURRENT_USER\\Software\\Evil]")));
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Evil")));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).text, QStringLiteral("a"));
    }

    // Two child keys are created under InstalledGame so that deleteKey has a subtree to remove.
    void deleteValueAndKey()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn\\InstalledGame\\1"), QStringLiteral("Version"), QStringLiteral("1")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn\\InstalledGame\\2"), QStringLiteral("Version"), QStringLiteral("2")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("p")));
        // Matching is case-insensitive, and a second delete of the same value returns false
        // because it is already gone.
        QVERIFY(reg.deleteValue(QStringLiteral("software\\tavrn"), QStringLiteral("EZPATH")));
        QVERIFY(!reg.deleteValue(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).kind, RegistryValue::Missing);
        // Removes the key and all its descendants, but leaves the parent Tavrn in place. Deleting
        // a key that does not exist returns false.
        QVERIFY(reg.deleteKey(QStringLiteral("Software\\Tavrn\\InstalledGame")));
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame\\2")));
        QVERIFY(reg.keyExists(QStringLiteral("Software\\Tavrn")));
        QVERIFY(!reg.deleteKey(QStringLiteral("Software\\Nothing")));
    }

    // The fixture holds an HKEY_LOCAL_MACHINE section, a dword value and a hex value continued
    // onto a second line. None of these are strings, yet all must come through a rewrite byte for
    // byte, in the file's LF line endings.
    void rewriteKeepsWhatItDoesNotOwn()
    {
        const QByteArray fixture =
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
            "\"Machine\"=\"kept\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n"
            "\"Version\"=dword:00000003\n"
            "\"Blob\"=hex:01,02,03,\\\n"
            "  04,05\n"
            "\"GamePath\"=\"C:\\\\Games\\\\x.exe\"\n";
        QVERIFY(TestKit::writeFile(m_path, fixture));
        Registry reg(m_path);
        // Values that are not strings are still found, with kind Other; only their text form is
        // left out.
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("Version")).kind,
                 RegistryValue::Other);
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("Blob")).kind,
                 RegistryValue::Other);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/p")));

        // These are raw bytes with no decoding, so the checks also confirm the file stayed in
        // single-byte text with LF endings.
        const QByteArray text = TestKit::readFile(m_path);
        QVERIFY2(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n\"Machine\"=\"kept\"\n"), text);
        QVERIFY2(text.contains("\"Version\"=dword:00000003\n"), text);
        QVERIFY2(text.contains("\"Blob\"=hex:01,02,03,\\\n  04,05\n"), text);
        QVERIFY2(text.contains("\"GamePath\"=\"C:\\\\Games\\\\x.exe\"\n"), text);
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("GamePath")).text,
                 QStringLiteral("C:\\Games\\x.exe"));
        // Written through a temporary file: nothing else is left in the folder.
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"registry.reg"});
    }

    // Each row is a file with damaged or unusual content. The row lists what reading A and B
    // should give, and whether a write may proceed.
    void malformedInputReadsWhatIsWellFormed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedA"); // value "A" of Software\T, or "-" when missing
        QTest::addColumn<QString>("expectedB");
        QTest::addColumn<bool>("whole");        // every line understood, so the file may be rewritten

        // A valid header and section line that most rows append their value lines to.
        const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\T]\n";
        QTest::newRow("empty file") << QByteArray() << "-" << "-" << true;
        QTest::newRow("well-formed") << head + "\"A\"=\"1\"\n\"B\"=\"2\"\n" << "1" << "2" << true;
        QTest::newRow("truncated in a string") << head + "\"A\"=\"1\"\n\"B\"=\"C:\\\\Ga" << "1" << "-" << false;
        QTest::newRow("truncated in a name") << head + "\"A\"=\"1\"\n\"B" << "1" << "-" << false;
        QTest::newRow("truncated section") << head + "\"A\"=\"1\"\n[HKEY_CURRENT_USER\\Softw" << "1" << "-" << false;
        // A bad line loses only its own value; parsing picks up again on the next line, so B is
        // still read.
        QTest::newRow("garbage after string") << head + "\"A\"=\"1\" junk\n\"B\"=\"2\"\n" << "-" << "2" << false;
        QTest::newRow("no equals") << head + "\"A\" \"1\"\n\"B\"=\"2\"\n" << "-" << "2" << false;
        QTest::newRow("unknown data kind") << head + "\"A\"=qword:1\n\"B\"=\"2\"\n" << "-" << "2" << false;
        // A value line before any section belongs to no key and is dropped.
        QTest::newRow("values before any section")
            << QByteArray("\"A\"=\"x\"\n[HKEY_CURRENT_USER\\Software\\T]\n\"B\"=\"2\"\n") << "-" << "2" << false;
        // After an unclosed section line, B is not attached to the earlier Software\T section
        // either.
        QTest::newRow("broken section hides its values")
            << head + "\"A\"=\"1\"\n[HKEY_CURRENT_USER\\Software\\T\n\"B\"=\"2\"\n" << "1" << "-" << false;
        QTest::newRow("binary noise") << head + QByteArray("\"A\"=\"1\"\n\xff\xfe\x00\x01[\n\"B\"=\"2\"\n", 23)
                                      << "1" << "2" << false;
        // The header is optional, and CRLF endings are accepted; the file still counts as whole.
        QTest::newRow("no header, CRLF") << QByteArray("[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"1\"\r\n")
                                         << "1" << "-" << true;
        // An escape other than backslash or quote is kept as written, backslash included.
        QTest::newRow("unknown escape kept") << head + "\"A\"=\"a\\nb\"\n" << "a\\nb" << "-" << true;
        // Names compare without case, so "a"=3 replaces the earlier "A"=1.
        QTest::newRow("later duplicate wins") << head + "\"A\"=\"1\"\n\"a\"=\"3\"\n" << "3" << "-" << true;
        // Read as UTF-8 with its header, but some bytes are not: written back,
        // the file would read differently.
        QTest::newRow("regedit-5 file with bytes that are not UTF-8")
            << head + "\"A\"=\"1\"\n\"B\"=\"\xe5\xa1\xc0\xc0\"\n" << "1" << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD") << false;
        // Deletion syntax for values and keys is not understood. B, which follows the [-...] line,
        // is not read either.
        QTest::newRow("deletion markers")
            << head + "\"A\"=-\n[-HKEY_CURRENT_USER\\Software\\T]\n\"B\"=\"2\"\n" << "-" << "-" << false;
        QTest::newRow("utf-16 as regedit exports")
            << Utf16Mark + encoded("Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"塔凛\"\r\n", Utf16LE)
            << "塔凛" << "-" << true;
    }
    // The folder is created here because this slot writes the fixture before any Registry call has
    // made it.
    void malformedInputReadsWhatIsWellFormed()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedA);
        QFETCH(QString, expectedB);
        QFETCH(bool, whole);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(TestKit::writeFile(m_path, content));
        Registry reg(m_path);
        // Maps any value that is not a string, including a missing one, to "-" so rows can compare
        // plain text.
        auto text = [&reg](const char *name) {
            const RegistryValue value = reg.value(QStringLiteral("Software\\T"), QLatin1String(name));
            return value.kind == RegistryValue::String ? value.text : QStringLiteral("-");
        };
        QCOMPARE(text("A"), expectedA);
        QCOMPARE(text("B"), expectedB);
        // A file that was not understood whole is never written over: what
        // could not be read would be lost.
        QCOMPARE(reg.writeString(QStringLiteral("Software\\T"), QStringLiteral("C"), QStringLiteral("3")), whole);
        // A refused write must not change what the object reads either.
        QCOMPARE(text("A"), expectedA);
        QCOMPARE(text("B"), expectedB);
        if (whole) {
            QCOMPARE(reg.value(QStringLiteral("Software\\T"), QStringLiteral("C")).text, QStringLiteral("3"));
        } else {
            // On refusal the bytes on disk stay unchanged, the error mentions that the file was
            // left alone, and createKey and deleteKey are refused as well.
            QCOMPARE(TestKit::readFile(m_path), content);
            QVERIFY2(reg.errorString().contains("left as it is"), qPrintable(reg.errorString()));
            QVERIFY(!reg.createKey(QStringLiteral("Software\\New")));
            QVERIFY(!reg.deleteKey(QStringLiteral("Software\\T")));
            QCOMPARE(TestKit::readFile(m_path), content);
        }
    }

    // Each row gives an encoding, whether a byte-order mark comes first, the header line and the
    // newline sequence, matching the files that different producers write.
    void encodingsReadAndWrittenBack_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("mark");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("newline");

        QTest::newRow("utf-16le with mark (regedit)") << int(Utf16LE) << true << "Windows Registry Editor Version 5.00" << "\r\n";
        QTest::newRow("utf-16le without mark") << int(Utf16LE) << false << "Windows Registry Editor Version 5.00" << "\r\n";
        QTest::newRow("utf-16be with mark") << int(Utf16BE) << true << "Windows Registry Editor Version 5.00" << "\r\n";
        QTest::newRow("utf-8 (setup scripts)") << int(Utf8) << false << "Windows Registry Editor Version 5.00" << "\n";
        QTest::newRow("utf-8 with mark") << int(Utf8) << true << "Windows Registry Editor Version 5.00" << "\r\n";
        QTest::newRow("gbk REGEDIT4 (Chinese Windows)") << int(GbkBytes) << false << "REGEDIT4" << "\r\n";
    }
    void encodingsReadAndWrittenBack()
    {
        QFETCH(int, encoding);
        QFETCH(bool, mark);
        QFETCH(QString, header);
        QFETCH(QString, newline);
        const auto enc = Encoding(encoding);
        QByteArray markBytes;
        // Picks the mark that matches the encoding. No GbkBytes row sets mark, so the UTF-8 mark
        // at the end of the chain is used only for UTF-8.
        if (mark)
            markBytes = enc == Utf16LE ? Utf16Mark : enc == Utf16BE ? QByteArray("\xFE\xFF") : QByteArray("\xEF\xBB\xBF");
        const QString key = QStringLiteral("Software\\Tavrn\\InstalledGame\\12");
        // The path contains escaped backslashes and CJK characters, so both the escaping and the
        // encoding have to survive the round trip.
        const QString text = header + newline + newline + "[HKEY_CURRENT_USER\\" + key + "]" + newline
            + "\"GamePath\"=\"D:\\\\游戏\\\\斗地主\\\\ddz.exe\"" + newline + "\"Version\"=\"3\"" + newline;
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(TestKit::writeFile(m_path, markBytes + encoded(text, enc)));

        Registry reg(m_path);
        QCOMPARE(reg.value(key, QStringLiteral("GamePath")).text, QStringLiteral("D:\\游戏\\斗地主\\ddz.exe"));
        QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("3"));

        QVERIFY2(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/opt/塔凛")),
                 qPrintable(reg.errorString()));
        // Written back in the form it was read in.
        const QByteArray bytes = TestKit::readFile(m_path);
        // After the write, the file must keep the same mark, header and newline it was read with.
        QVERIFY(bytes.startsWith(markBytes + encoded(header + newline, enc)));
        const QString written = decoded(bytes.mid(markBytes.size()), enc);
        // Encoding the decoded text again must give back exactly the written bytes. That only
        // holds if every byte was valid in that encoding.
        QCOMPARE(encoded(written, enc), bytes.mid(markBytes.size()));
        QVERIFY2(written.contains("\"GamePath\"=\"D:\\\\游戏\\\\斗地主\\\\ddz.exe\"" + newline), qPrintable(written));
        QVERIFY2(written.contains("[HKEY_CURRENT_USER\\Software\\Tavrn]" + newline + "\"ezpath\"=\"/opt/塔凛\"" + newline),
                 qPrintable(written));
        // A new object reading the rewritten file must see the untouched value unchanged.
        QCOMPARE(Registry(m_path).value(key, QStringLiteral("GamePath")).text, QStringLiteral("D:\\游戏\\斗地主\\ddz.exe"));
    }

    // A value that GBK cannot encode (the emoji) turns the whole file into UTF-16LE with the mark
    // and the version 5.00 header. The existing GBK value must survive the conversion.
    void textGbkCannotHoldMakesARegedit5File()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(TestKit::writeFile(m_path, encoded("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"中国象棋\"\r\n", GbkBytes)));
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\T"), QStringLiteral("B"), QStringLiteral("😀")));
        QVERIFY(TestKit::readFile(m_path).startsWith(Utf16Mark + encoded("Windows Registry Editor Version 5.00\r\n", Utf16LE)));
        QCOMPARE(reg.value(QStringLiteral("Software\\T"), QStringLiteral("A")).text, QStringLiteral("中国象棋"));
        QCOMPARE(reg.value(QStringLiteral("Software\\T"), QStringLiteral("B")).text, QStringLiteral("😀"));
    }

    // Each row puts one control character into a key or a value name. The rows cover LF, CR, tab,
    // NUL, a C1 control, ESC and DEL.
    void controlCharactersInNamesAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        const QString tavrn = QStringLiteral("Software\\Tavrn");
        QTest::newRow("line break starting another key")
            << "Software\\Game\n[HKEY_CURRENT_USER\\Software\\Tavrn" << "ezpath";
        QTest::newRow("carriage return in a key") << "Software\\Game\r" << "ezpath";
        QTest::newRow("tab in a key") << "Software\\Ga\tme" << "x";
        QTest::newRow("NUL in a key") << QStringLiteral("Software\\Ga") + QChar(0) + "me" << "x";
        QTest::newRow("C1 control in a key") << QStringLiteral("Software\\Game") + QChar(0x85) << "x";
        QTest::newRow("line break in a value name") << tavrn << "ezpath\n\"x\"=\"y";
        QTest::newRow("escape in a value name") << tavrn << "a\x1b[0m";
        QTest::newRow("DEL in a value name") << tavrn << "a\x7f";
    }
    void controlCharactersInNamesAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        Registry reg(m_path);
        // A valid value is written first, so there is a file whose bytes can be compared after the
        // refused calls.
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/opt/tavrinhub")));
        const QByteArray before = TestKit::readFile(m_path);
        QVERIFY(!reg.writeString(key, name, QStringLiteral("/evil/path")));
        // Checks the reason given, not only that the call failed.
        QVERIFY2(reg.errorString().contains("control characters"), qPrintable(reg.errorString()));
        // createKey gets the same check, whether the control character sits in the key part or the
        // name part of the path.
        QVERIFY(!reg.createKey(key + QStringLiteral("\\") + name));
        QCOMPARE(TestKit::readFile(m_path), before);
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).text, QStringLiteral("/opt/tavrinhub"));
    }

    // Leading and trailing blanks in a key component are not trimmed: "Game ", " Game" and "Game"
    // are three different keys, listed in the order they were written.
    void blanksInKeyNamesAreKept()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Game "), QStringLiteral("v"), QStringLiteral("blank")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\ Game"), QStringLiteral("v"), QStringLiteral("leading")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Game"), QStringLiteral("v"), QStringLiteral("none")));
        const Registry again(m_path);
        QCOMPARE(again.value(QStringLiteral("Software\\Game "), QStringLiteral("v")).text, QStringLiteral("blank"));
        QCOMPARE(again.value(QStringLiteral("Software\\ Game"), QStringLiteral("v")).text, QStringLiteral("leading"));
        QCOMPARE(again.value(QStringLiteral("Software\\Game"), QStringLiteral("v")).text, QStringLiteral("none"));
        QCOMPARE(again.subKeys(QStringLiteral("Software")), (QStringList{"Game ", " Game", "Game"}));
    }

    // Each start writes its values again: a value that holds the string
    // already leaves the file as it is (no save, no sync), any change saves.
    void sameStringAgainLeavesTheFileAlone()
    {
        // Returns the file's inode number, or -1 if stat fails. A write through a temporary file
        // replaces the file and changes its inode, so an unchanged inode shows nothing was
        // written.
        const auto inode = [this] {
            struct stat info {};
            return ::stat(QFile::encodeName(m_path).constData(), &info) == 0 ? qint64(info.st_ino) : qint64(-1);
        };
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/a/b"), true));
        const qint64 first = inode();
        QVERIFY(first >= 0);
        // Same string with a different letter case in the key and name: this counts as no change,
        // so nothing is written.
        QVERIFY(reg.writeString(QStringLiteral("software\\tavrn"), QStringLiteral("EZPATH"), QStringLiteral("/a/b"), true));
        QCOMPARE(inode(), first);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/a/c"), true));
        QVERIFY(inode() != first);
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).text, QStringLiteral("/a/c"));
    }

    // The file is made unreadable to a non-root process. Registry must then report the key as
    // missing and refuse to write, because writing would replace 200 keys it could not see.
    void unreadableFileIsNeverWrittenOver()
    {
        // The folder is open to all, so only the file's own mode keeps it from being read.
        const QString folder = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(m_dir.filePath("sub"), QFile::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
        QByteArray games = "Windows Registry Editor Version 5.00\n\n";
        for (int id = 1; id <= 200; ++id)
            games += "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\" + QByteArray::number(id) + "]\n\"Version\"=\"1\"\n\n";
        QVERIFY(TestKit::writeFile(m_path, games));
        QVERIFY(QFile::setPermissions(m_path, QFile::Permissions()));

        const int code = TestKit::withoutRoot([this] {
            Registry reg(m_path);
            return !reg.keyExists(QStringLiteral("Software\\Tavrn"))
                && !reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/p"))
                && reg.errorString().contains(QLatin1String("left as it is"));
        });
        // Read permission is given back before any assertion, so a failed check cannot leave
        // behind a file that readFile or cleanup cannot open.
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(code, 0);
        QCOMPARE(TestKit::readFile(m_path), games);
    }

    // While a ReadBatch is alive, reads keep using what was in the file when the batch began, even
    // if another writer changes the file.
    void readBatchSeesOneSnapshot()
    {
        const QString key = QStringLiteral("Software\\Tavrn\\InstalledGame\\1");
        Registry reg(m_path);
        QVERIFY(reg.writeString(key, QStringLiteral("Version"), QStringLiteral("1")));
        {
            const Registry::ReadBatch batch(reg);
            // A setup program changes the file meanwhile.
            QVERIFY(Registry(m_path).writeString(key, QStringLiteral("Version"), QStringLiteral("2")));
            QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("1"));
            {
                // A nested batch does not take a fresh snapshot; the outer one stays in effect.
                const Registry::ReadBatch inner(reg);
                QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("1"));
            }
            QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("1"));
            // Our own change ends the snapshot.
            QVERIFY(reg.writeString(key, QStringLiteral("GamePath"), QStringLiteral("/g")));
            QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("2"));
        }
        // Once the batch is over, each read sees the file's current contents again.
        QVERIFY(Registry(m_path).writeString(key, QStringLiteral("Version"), QStringLiteral("3")));
        QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("3"));
        QVERIFY(reg.keyExists(key));
    }

    // TAVRINHUB_REGISTRY, when set, gives the path directly. Without it the path is
    // XDG_CONFIG_HOME/tavrinhub/registry.reg.
    void defaultPathFollowsEnvironment()
    {
        const QByteArray savedReg = qgetenv("TAVRINHUB_REGISTRY");
        const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(m_path));
        QCOMPARE(Registry::defaultPath(), m_path);
        qunsetenv("TAVRINHUB_REGISTRY");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        QCOMPARE(Registry::defaultPath(), m_dir.path() + QStringLiteral("/tavrinhub/registry.reg"));
        // qgetenv returns a null array for an unset variable. That lets restore tell "unset" from
        // "set but empty" and return each variable to its earlier state.
        auto restore = [](const char *name, const QByteArray &saved) {
            if (saved.isNull())
                qunsetenv(name);
            else
                qputenv(name, saved);
        };
        restore("TAVRINHUB_REGISTRY", savedReg);
        restore("XDG_CONFIG_HOME", savedXdg);
    }
};

// Creates a QCoreApplication with no GUI and runs the private slots. The moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
