// GLib reads the entry as a desktop would; its headers go before Qt's.
#ifdef HAVE_GLIB
#include <glib.h>
#endif

#include "desktop/autostart.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

#ifdef HAVE_GLIB
// The entry's keys and arguments as GLib's key file and shell parser see them.
struct GlibView {
    // Everything but loaded stays empty or false when GLib could not parse the file.
    bool loaded = false;
    QString type, name, exec;
    bool autostartEnabled = false;
    QStringList arguments;
};

GlibView readWithGlib(const QString &path)
{
    GlibView view;
    GKeyFile *file = g_key_file_new();
    if (g_key_file_load_from_file(file, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr)) {
        view.loaded = true;
        // A missing key gives null, which becomes an empty string; the returned buffer must be
        // freed with g_free.
        auto text = [file](const char *key) {
            gchar *value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
            const QString result = QString::fromUtf8(value);
            g_free(value);
            return result;
        };
        view.type = text("Type");
        view.name = text("Name");
        view.exec = text("Exec");
        // A missing or non-boolean key reads as false.
        view.autostartEnabled = g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr);
        gchar **argv = nullptr;
        // A failed parse leaves arguments empty, so the comparison at the end of
        // programPathsSurvive fails.
        if (g_shell_parse_argv(view.exec.toUtf8().constData(), nullptr, &argv, nullptr)) {
            for (gchar **arg = argv; *arg; ++arg)
                view.arguments << QString::fromUtf8(*arg).replace(QLatin1String("%%"), QLatin1String("%"));
            g_strfreev(argv);
        }
    }
    g_key_file_free(file);
    return view;
}
#endif

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private:
    // One temporary folder is shared by every slot, each using its own subpath, and it is removed
    // with the test object.
    QTemporaryDir m_dir;

private slots:
    // Each row holds characters that the Exec quoting, the key-file escaping or field codes treat
    // specially. The slashes in a name make nested folders under programs/.
    void programPathsSurvive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "tavrinhub";
        QTest::newRow("blanks") << "my games/塔凛 e站/tavrin hub";
        QTest::newRow("double and single quotes") << "a \"quoted\" 'single' name";
        QTest::newRow("dollar and backtick") << "$HOME `id` $(id)/prog";
        QTest::newRow("backslashes") << "back\\slash\\\\double\\";
        QTest::newRow("percent and field codes") << "100% sure %f %u %%/prog";
        QTest::newRow("shell specials") << "a;b&c|d<e>f*g?h#i(j)k~l=m";
        QTest::newRow("tab and newline") << "tab\there/new\nline";
    }
    void programPathsSurvive()
    {
        QFETCH(QString, name);
        const QString program = m_dir.filePath(QStringLiteral("programs/") + name);
        const QString entry = m_dir.filePath(QStringLiteral("config/autostart/tavrinhub.desktop"));
        QVERIFY(Autostart::write(program, entry));

        // The round trip must return the exact program path followed by /background, however the
        // path was escaped.
        const auto arguments = Autostart::execArguments(entry);
        QVERIFY(arguments);
        QCOMPARE(*arguments, (QStringList{program, QStringLiteral("/background")}));
        QCOMPARE(Autostart::programFile(entry), program);
        // One value on one line.
        QCOMPARE(TestKit::readFile(entry).count("\nExec="), 1);

#ifdef HAVE_GLIB
        const GlibView glib = readWithGlib(entry);
        QVERIFY(glib.loaded);
        QCOMPARE(glib.type, QStringLiteral("Application"));
        QCOMPARE(glib.name, QStringLiteral("塔凛e站"));
        QVERIFY(glib.autostartEnabled);
        QCOMPARE(glib.arguments, (QStringList{program, QStringLiteral("/background")}));
#endif
    }

    void execLineIsEscapedForBothLevels()
    {
        // A path with blanks is quoted as a whole, with /background outside the quotes.
        QCOMPARE(Autostart::execLine(QStringLiteral("/opt/my games/tavrinhub")),
                 QStringLiteral("\"/opt/my games/tavrinhub\" /background"));
        // A backslash is four in the file and a dollar "\\$", as the desktop entry rules show.
        QCOMPARE(Autostart::execLine(QStringLiteral("/a \"b\" $c \\d 100%")),
                 QStringLiteral("\"/a \\\\\"b\\\\\" \\\\$c \\\\\\\\d 100%%\" /background"));
    }

    void writesAValidEntryAndCreatesTheFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("fresh/home/.config/autostart"));
        const QString entry = folder + QStringLiteral("/tavrinhub.desktop");
        QVERIFY(!QDir(folder).exists());
        QVERIFY(!Autostart::exists(entry));
        QVERIFY(Autostart::write(QStringLiteral("/opt/tavrin hub/tavrinhub"), entry));
        QVERIFY(Autostart::exists(entry));
        const QByteArray text = TestKit::readFile(entry);
        QVERIFY2(text.startsWith("[Desktop Entry]\n"), text);
        for (const char *line : {"\nType=Application\n", "\nExec=\"/opt/tavrin hub/tavrinhub\" /background\n",
                                 "\nX-GNOME-Autostart-enabled=true\n", "\nName=塔凛e站\n"})
            QVERIFY2(text.contains(line), line);

        // The same entry again (every start writes it) is left as it is.
        const auto inode = [&entry] {
            struct stat info {};
            // A failed stat gives -1, which no real inode equals.
            return ::stat(QFile::encodeName(entry).constData(), &info) == 0 ? qint64(info.st_ino) : qint64(-1);
        };
        const qint64 first = inode();
        QVERIFY(Autostart::write(QStringLiteral("/opt/tavrin hub/tavrinhub"), entry));
        QCOMPARE(inode(), first);

        // Rewritten in place, nothing else left in the folder.
        QVERIFY(Autostart::write(QStringLiteral("/usr/bin/tavrinhub"), entry));
        // A new inode shows the entry was replaced by a new file rather than overwritten. Listing
        // with Hidden would also show a leftover dot-file from that replacement.
        QVERIFY(inode() != first);
        QCOMPARE(Autostart::programFile(entry), QStringLiteral("/usr/bin/tavrinhub"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"tavrinhub.desktop"});
    }

    void removeDeletesAndToleratesAMissingEntry()
    {
        const QString entry = m_dir.filePath(QStringLiteral("remove/autostart/tavrinhub.desktop"));
        // Removing an entry that was never written counts as success, and so does removing it
        // again.
        QVERIFY(Autostart::remove(entry));
        QVERIFY(Autostart::write(QStringLiteral("/usr/bin/tavrinhub"), entry));
        QVERIFY(Autostart::remove(entry));
        QVERIFY(!Autostart::exists(entry));
        // After removal, reading gives no arguments and an empty program.
        QVERIFY(!Autostart::execArguments(entry));
        QCOMPARE(Autostart::programFile(entry), QString());
        QVERIFY(Autostart::remove(entry));
    }

    void writeFailsWhereNoFolderCanBe()
    {
        // The blocker is a plain file, so no folder can be made beneath it. The second write shows
        // that an empty program path is refused too.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QVERIFY(TestKit::writeFile(blocker, QByteArray()));
        QVERIFY(!Autostart::write(QStringLiteral("/usr/bin/tavrinhub"), blocker + QStringLiteral("/autostart/x.desktop")));
        QVERIFY(!Autostart::write(QString(), m_dir.filePath(QStringLiteral("empty/x.desktop"))));
    }

    void readsOnlyTheDesktopEntryGroup()
    {
        const QString entry = m_dir.filePath(QStringLiteral("groups.desktop"));
        // The Exec lines under the action group and under [Other] must be ignored. Blanks around
        // the equals sign must be accepted, and the program is the first argument after unquoting.
        const QByteArray text = "# comment\n[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nType=Application\n"
                                "Exec = \"/right one\" /background\n[Other]\nExec=/wrong too\n";
        QVERIFY(TestKit::writeFile(entry, text));
        QCOMPARE(Autostart::programFile(entry), QStringLiteral("/right one"));
    }

    void entryPathFollowsXdgConfigHome()
    {
        // The variable is saved and put back so later slots see it unchanged; if it was unset
        // before, it stays unset.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        QCOMPARE(Autostart::entryPath(), m_dir.path() + QStringLiteral("/autostart/tavrinhub.desktop"));
        qunsetenv("XDG_CONFIG_HOME");
        // With XDG_CONFIG_HOME unset, the path falls back to .config in the home folder.
        QCOMPARE(Autostart::entryPath(), QDir::homePath() + QStringLiteral("/.config/autostart/tavrinhub.desktop"));
        if (!saved.isNull())
            qputenv("XDG_CONFIG_HOME", saved);
    }
};

// The tests need no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
