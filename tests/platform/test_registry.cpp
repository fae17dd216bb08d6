/*
 * Exercises Registry, which keeps keys and string values in a regedit-style text file, by checking
 * what reaches the file on disk. Most checks read back through a new Registry object on the same
 * path, or read the raw bytes with TestKit. init gives every test the same path in a subfolder of
 * one temporary directory and deletes the file first. So each test starts from a missing file
 * unless it writes its own fixture. The tests pin down the file syntax and escaping,
 * case-insensitive lookup, implied parent keys, tolerant reading of damaged or UTF-16 files,
 * snapshot reads under ReadBatch, and the default path taken from the environment.
 */
#include "platform/registry.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestRegistry : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole test object, since QTest creates it once. Folders
    // made by one test therefore stay for the tests after it; only the registry file is removed
    // between tests.
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The "sub/dir" folders are not made by QTemporaryDir, so the first write has to create
        // them before it can place the file.
        m_path = m_dir.filePath(QStringLiteral("sub/dir/registry.reg"));
        // Deletes the previous test's file; a false return when there is none is ignored on
        // purpose.
        QFile::remove(m_path);
    }

    void missingFileIsEmptyAndWriteCreatesFolders()
    {
        Registry reg(m_path);
        // With no file at all, "Software" still counts as an existing key, but nothing below it
        // does; createFlagDecidesForMissingKeys relies on this too.
        QVERIFY(reg.keyExists(QStringLiteral("Software")));
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Tavrn")));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).kind,
                 RegistryValue::Missing);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"),
                                QStringLiteral("/opt/tavrin hub/tavrinhub")));
        QVERIFY(QFile::exists(m_path));
        // The header line is written with a bare LF, while keysAndValueNamesIgnoreCase shows that
        // CRLF files are read as well.
        QVERIFY(TestKit::readFile(m_path).startsWith("Windows Registry Editor Version 5.00\n"));
    }

    // Each row stresses one part of the quoting: backslashes, including a doubled and a trailing
    // one; embedded quotes; non-Latin text; empty data; an empty name, which is the key's default
    // value; and the characters =, [ and ] that also appear in the file syntax.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("data");
        QTest::newRow("plain") << "ezpath" << "/usr/bin/tavrinhub";
        // As a C++ literal this data ends in a single backslash, so the writer's escaping must
        // keep it from swallowing the closing quote.
        QTest::newRow("backslashes") << "GamePath" << "C:\\Games\\Tavrn\\\\x\\";
        QTest::newRow("quotes") << "Name \"q\"" << "say \"hi\" \\\"";
        QTest::newRow("chinese") << "GameIcon" << "塔凛e站";
        QTest::newRow("empty data") << "Version" << "";
        QTest::newRow("default value") << "" << "default";
        QTest::newRow("equals and brackets") << "a=b" << "[x]=\"y\"";
    }
    // Every step uses a fresh Registry on the same path, so the value must survive a write and a
    // reread of the file rather than live in one object's memory; valueNames must list the empty
    // name as well.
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

    // Expects regedit's own escaping: each backslash doubled and each quote preceded by a
    // backslash, so C:\a "b" is stored as "C:\\a \"b\"". The empty name is stored as @, and the
    // key becomes a section under HKEY_CURRENT_USER.
    void escapesAsRegeditWritesThem()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("p"),
                                QStringLiteral("C:\\a \"b\"")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QString(), QStringLiteral("d")));
        const QByteArray text = TestKit::readFile(m_path);
        QVERIFY2(text.contains("[HKEY_CURRENT_USER\\Software\\Tavrn]\n"), text);
        QVERIFY2(text.contains("\"p\"=\"C:\\\\a \\\"b\\\"\"\n"), text);
        QVERIFY2(text.contains("@=\"d\"\n"), text);
    }

    void keysAndValueNamesIgnoreCase()
    {
        // A CRLF fixture whose key is spelled in mixed case, so that lookups with other spellings
        // must still match it.
        QVERIFY(TestKit::writeFile(m_path, "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\r\n"
                                           "\"Version\"=\"3\"\r\n"));
        Registry reg(m_path);
        QVERIFY(reg.keyExists(QStringLiteral("SOFTWARE\\tavrn\\installedgame\\12")));
        QVERIFY(reg.keyExists(QStringLiteral("software\\TAVRN")));
        QCOMPARE(reg.value(QStringLiteral("software\\TAVRN\\InstalledGame\\12"), QStringLiteral("VERSION")).text,
                 QStringLiteral("3"));
        // Writing under an all-capitals spelling of an existing key and value must update them
        // rather than add a second key or value.
        QVERIFY(reg.writeString(QStringLiteral("SOFTWARE\\TAVRN\\INSTALLEDGAME\\12"), QStringLiteral("version"),
                                QStringLiteral("4")));
        // One key, one value: the spelling already in the file is kept.
        QCOMPARE(reg.subKeys(QStringLiteral("Software\\Tavrn\\InstalledGame")), QStringList{"12"});
        QCOMPARE(reg.valueNames(QStringLiteral("Software\\Tavrn\\InstalledGame\\12")), QStringList{"Version"});
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("Version")).text,
                 QStringLiteral("4"));
    }

    // Only the two leaf keys and Software\Other have sections of their own; their parents exist
    // only by being named in a path.
    void parentsOfANamedKeyExist()
    {
        QVERIFY(TestKit::writeFile(m_path, "Windows Registry Editor Version 5.00\n\n"
                                           "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\12]\n"
                                           "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\7]\n"
                                           "[HKEY_CURRENT_USER\\Software\\Other]\n"));
        Registry reg(m_path);
        QVERIFY(reg.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame")));
        // Subkeys come in file order, not sorted: "Tavrn" is listed before "Other" because its
        // section comes first.
        QCOMPARE(reg.subKeys(QStringLiteral("Software")), (QStringList{"Tavrn", "Other"}));
        QCOMPARE(reg.subKeys(QStringLiteral("Software\\Tavrn\\InstalledGame")), (QStringList{"12", "7"}));
        // "Installed" is a prefix of "InstalledGame" but not a whole path component, so it must
        // not count as a key.
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Tavrn\\Installed")));
    }

    // The three-argument calls elsewhere create missing keys; passing false makes a missing key a
    // failure that leaves the disk untouched.
    void createFlagDecidesForMissingKeys()
    {
        Registry reg(m_path);
        QVERIFY(!reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("x"), QStringLiteral("1"), false));
        QVERIFY(!QFile::exists(m_path));
        // Succeeds even though no file exists yet, because "Software" always counts as existing.
        QVERIFY(reg.writeString(QStringLiteral("Software"), QStringLiteral("x"), QStringLiteral("1"), false));
        QVERIFY(reg.createKey(QStringLiteral("Software\\Tavrn")));
        QVERIFY(reg.keyExists(QStringLiteral("Software\\Tavrn")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("x"), QStringLiteral("2"), false));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("x")).text, QStringLiteral("2"));
    }

    // A value containing a line break is refused as a whole. Written out, it would put a new
    // section line into the file.
    void lineBreaksAreRefusedNotWritten()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("a")));
        QVERIFY(!reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"),
                                 QStringLiteral("a\n[HKEY_CURRENT_USER\\Software\\Evil]")));
        // Neither the section named in the refused data nor a changed value may appear afterwards.
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Evil")));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).text, QStringLiteral("a"));
    }

    void deleteValueAndKey()
    {
        Registry reg(m_path);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn\\InstalledGame\\1"), QStringLiteral("Version"), QStringLiteral("1")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn\\InstalledGame\\2"), QStringLiteral("Version"), QStringLiteral("2")));
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("p")));
        // Deletion matches the key and the name in any case; the repeat then returns false because
        // nothing is left to delete.
        QVERIFY(reg.deleteValue(QStringLiteral("software\\tavrn"), QStringLiteral("EZPATH")));
        QVERIFY(!reg.deleteValue(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")));
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath")).kind, RegistryValue::Missing);
        // Deleting a key removes its whole subtree, here both numbered subkeys, but keeps the
        // parent key.
        QVERIFY(reg.deleteKey(QStringLiteral("Software\\Tavrn\\InstalledGame")));
        QVERIFY(!reg.keyExists(QStringLiteral("Software\\Tavrn\\InstalledGame\\2")));
        QVERIFY(reg.keyExists(QStringLiteral("Software\\Tavrn")));
        QVERIFY(!reg.deleteKey(QStringLiteral("Software\\Nothing")));
    }

    // Only string values are read as text; dword and hex entries, including a hex entry continued
    // onto a second line, read as kind Other. The HKEY_LOCAL_MACHINE section is outside the keys
    // this API addresses. All of these must come back byte for byte after an unrelated write.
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
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("Version")).kind,
                 RegistryValue::Other);
        QCOMPARE(reg.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\12"), QStringLiteral("Blob")).kind,
                 RegistryValue::Other);
        QVERIFY(reg.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), QStringLiteral("/p")));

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

    // In each row, "A" must read as a string, or the row holds "-" for a missing or non-string
    // value. Each damaged line is dropped on its own, while the lines around it that are well
    // formed are kept.
    void malformedInputReadsWhatIsWellFormed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedA"); // value "A" of Software\T, or "-" when missing
        QTest::addColumn<QString>("expectedB");

        const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\T]\n";
        QTest::newRow("empty file") << QByteArray() << "-" << "-";
        QTest::newRow("well-formed") << head + "\"A\"=\"1\"\n\"B\"=\"2\"\n" << "1" << "2";
        QTest::newRow("truncated in a string") << head + "\"A\"=\"1\"\n\"B\"=\"C:\\\\Ga" << "1" << "-";
        QTest::newRow("truncated in a name") << head + "\"A\"=\"1\"\n\"B" << "1" << "-";
        QTest::newRow("truncated section") << head + "\"A\"=\"1\"\n[HKEY_CURRENT_USER\\Softw" << "1" << "-";
        QTest::newRow("garbage after string") << head + "\"A\"=\"1\" junk\n\"B\"=\"2\"\n" << "-" << "2";
        QTest::newRow("no equals") << head + "\"A\" \"1\"\n\"B\"=\"2\"\n" << "-" << "2";
        QTest::newRow("unknown data kind") << head + "\"A\"=qword:1\n\"B\"=\"2\"\n" << "-" << "2";
        // Values that come before any section header belong to no key, so "A" is never read.
        QTest::newRow("values before any section")
            << QByteArray("\"A\"=\"x\"\n[HKEY_CURRENT_USER\\Software\\T]\n\"B\"=\"2\"\n") << "-" << "2";
        // A section header missing its closing bracket is dropped, and the values under it are not
        // given to the section above.
        QTest::newRow("broken section hides its values")
            << head + "\"A\"=\"1\"\n[HKEY_CURRENT_USER\\Software\\T\n\"B\"=\"2\"\n" << "1" << "-";
        // The explicit length keeps the embedded zero byte and everything after it, which a plain
        // C-string conversion would cut off.
        QTest::newRow("binary noise") << head + QByteArray("\"A\"=\"1\"\n\xff\xfe\x00\x01[\n\"B\"=\"2\"\n", 23)
                                      << "1" << "2";
        QTest::newRow("no header, CRLF") << QByteArray("[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"1\"\r\n")
                                         << "1" << "-";
        // An escape other than a backslash or a quote is kept as written, so "a\nb" reads as four
        // characters, not as a line break.
        QTest::newRow("unknown escape kept") << head + "\"A\"=\"a\\nb\"\n" << "a\\nb" << "-";
        // Value names match in any case, so the later "a" replaces "A" and "3" wins.
        QTest::newRow("later duplicate wins") << head + "\"A\"=\"1\"\n\"a\"=\"3\"\n" << "3" << "-";
        // Neither deletion marker deletes anything. "A"=- is no string value, and "B" after the
        // [-…] header is not read as a value of Software\T.
        QTest::newRow("deletion markers ignored")
            << head + "\"A\"=-\n[-HKEY_CURRENT_USER\\Software\\T]\n\"B\"=\"2\"\n" << "-" << "-";

        // A byte order mark, followed by the text's raw UTF-16 code units at two bytes each, so
        // the reader has to recognise the encoding instead of taking the bytes as 8-bit text.
        QByteArray utf16("\xFF\xFE", 2);
        const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"塔凛\"\r\n");
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        QTest::newRow("utf-16 as regedit exports") << utf16 << "塔凛" << "-";
    }
    void malformedInputReadsWhatIsWellFormed()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedA);
        QFETCH(QString, expectedB);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(TestKit::writeFile(m_path, content));
        Registry reg(m_path);
        // Every result that is not a String maps to "-", the same convention as the data columns.
        auto text = [&reg](const char *name) {
            const RegistryValue value = reg.value(QStringLiteral("Software\\T"), QLatin1String(name));
            return value.kind == RegistryValue::String ? value.text : QStringLiteral("-");
        };
        QCOMPARE(text("A"), expectedA);
        QCOMPARE(text("B"), expectedB);
        // Writing to a damaged file gives a well-formed one that keeps what was read.
        QVERIFY(reg.writeString(QStringLiteral("Software\\T"), QStringLiteral("C"), QStringLiteral("3")));
        QCOMPARE(text("A"), expectedA);
        QCOMPARE(text("B"), expectedB);
        QCOMPARE(reg.value(QStringLiteral("Software\\T"), QStringLiteral("C")).text, QStringLiteral("3"));
    }

    // A ReadBatch makes every read on reg use one snapshot of the file for as long as the batch
    // lives, even while another Registry object changes the file.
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
                // A nested batch shares the outer snapshot rather than taking a new one.
                const Registry::ReadBatch inner(reg);
                QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("1"));
            }
            QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("1"));
            // Our own change ends the snapshot.
            QVERIFY(reg.writeString(key, QStringLiteral("GamePath"), QStringLiteral("/g")));
            // After reg's own write, the other object's Version 2 becomes visible, so the snapshot
            // no longer applies.
            QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("2"));
        }
        QVERIFY(Registry(m_path).writeString(key, QStringLiteral("Version"), QStringLiteral("3")));
        // Once the batch is gone, each read follows the file as it is at that moment.
        QCOMPARE(reg.value(key, QStringLiteral("Version")).text, QStringLiteral("3"));
        QVERIFY(reg.keyExists(key));
    }

    void defaultPathFollowsEnvironment()
    {
        // Both variables are saved first because qputenv and qunsetenv change the whole process
        // environment, which later tests share.
        const QByteArray savedReg = qgetenv("TAVRINHUB_REGISTRY");
        const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(m_path));
        QCOMPARE(Registry::defaultPath(), m_path);
        // TAVRINHUB_REGISTRY takes precedence, so it must be removed before the XDG_CONFIG_HOME
        // fallback can be observed.
        qunsetenv("TAVRINHUB_REGISTRY");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        QCOMPARE(Registry::defaultPath(), m_dir.path() + QStringLiteral("/tavrinhub/registry.reg"));
        // qgetenv returns a null array for an unset variable, which is how an unset variable is
        // told apart from one set to an empty value when restoring.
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

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
