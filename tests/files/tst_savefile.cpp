/*
 * Exercises saveWholeFile, which writes the new content in full beside the target before it
 * replaces the old file, and removeSaveLeftovers, which clears what interrupted saves leave
 * behind. A failed save (size limit, missing folder, a folder in the way) must keep the old file
 * and leave no temporary file. Saves through a link must keep the target's permissions, while
 * owner-only saves replace any link with a new file. A save killed part-way leaves a hidden
 * .name.saving-* file that only a later cleanup removes. killedSave forks a child for this, so the
 * size limit and the signal hit only that child.
 */
#include "files/savefile.h"
#include "tests/common/childprocess.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestKit;

class TestSaveFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The save target, the same name in every test; init sets it again.
    QString m_path;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir dir(m_dir.path());
        // Hidden is included so .gamesvr.tvr.saving-* files from a previous test do not count in
        // this one; folders are not removed.
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            QVERIFY(dir.remove(name));
        m_path = m_dir.filePath(QStringLiteral("gamesvr.tvr"));
    }

    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("saved");

        // The old content differs from the new in size and letter, so readFile shows which version
        // is on disk.
        const QByteArray old(1234, 'o');
        // A limit of 1 is a marker for 1 MiB, well above the 2000 bytes written.
        QTest::newRow("room enough") << old << 2000 << 1 << true;
        // Small files stay in the write buffer until the flush.
        QTest::newRow("short file, disk full") << old << 1234 << 100 << false;
        // A limit of 0 refuses even the first byte.
        QTest::newRow("no room at all") << old << 1234 << 0 << false;
        // 200000 bytes against a 50000 limit fails during the writes themselves, not at the flush.
        QTest::newRow("large file, disk full") << old << 200000 << 50000 << false;
        // With no old file, a failed save must leave no file at all.
        QTest::newRow("no old file, disk full") << QByteArray() << 1234 << 100 << false;
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(QByteArray, old);
        QFETCH(int, newSize);
        QFETCH(int, limit);
        QFETCH(bool, saved);
        if (!old.isEmpty())
            QVERIFY(writeFile(m_path, old));
        const QByteArray fresh(newSize, 'n');
        // "room enough" is 1 MiB.
        const rlim_t bytes = limit == 1 ? rlim_t(1) << 20 : rlim_t(limit);
        // The save runs under RLIMIT_FSIZE set to bytes; the row expects 0 from this when the save
        // succeeds and 1 when it fails.
        const int code = underFileSizeLimit(bytes, [&] { return saveWholeFile(m_path, fresh); });
        QCOMPARE(code, saved ? 0 : 1);
        // MissingFile is what readFile reports for an absent file, so the row with no old file
        // also checks that nothing appeared.
        QCOMPARE(readFile(m_path), saved ? fresh : (old.isEmpty() ? MissingFile : old));
        // No temporary file is left behind either way.
        const QStringList expected = saved || !old.isEmpty() ? QStringList{"gamesvr.tvr"} : QStringList{};
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), expected);
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << QStringLiteral("no/such/folder/user.dat");
        QTest::newRow("a folder in the way") << QStringLiteral("taken");
    }
    void failuresSayWhy()
    {
        QFETCH(QString, path);
        // The folder is made for both rows; in the first row the path never reaches it.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("taken")));
        QString error;
        QVERIFY(!saveWholeFile(m_dir.filePath(path), "x", &error));
        // The error must name the file it could not write; only the file name is compared because
        // the folder part differs.
        QVERIFY2(error.contains(QFileInfo(path).fileName()), qPrintable(error));
        QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("taken"))).isDir());
        // A save blocked by a folder must not drop a temporary file into that folder.
        QVERIFY(QDir(m_dir.filePath(QStringLiteral("taken"))).isEmpty());
        // init deletes only files, so the folder is removed here before the next row.
        QVERIFY(QDir(m_dir.path()).rmdir(QStringLiteral("taken")));
    }

    void keepsPermissionsAndFollowsLinks()
    {
        QVERIFY(writeFile(m_path, "old"));
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QString link = m_dir.filePath(QStringLiteral("link.tvr"));
        QVERIFY(QFile::link(m_path, link));

        // Saving through the link writes to the file the link points at, and the link itself stays
        // a link.
        QVERIFY(saveWholeFile(link, "new"));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(m_path), QByteArray("new"));
        // ReadUser and WriteUser appear beside the Owner flags because Qt reports the current
        // user's access, and that user owns the file; ReadGroup set above survives the save.
        QCOMPARE(QFileInfo(m_path).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);

        const QString secret = m_dir.filePath(QStringLiteral("token"));
        // OwnerOnly gives the new file owner read and write and nothing else.
        QVERIFY(saveWholeFile(secret, "t", nullptr, SaveAccess::OwnerOnly));
        QCOMPARE(QFileInfo(secret).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // A secret is never written through a link (one planted where the
    // portal's admin token goes, say): the link is replaced by the file.
    void secretReplacesALink_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("link to nothing yet") << true;
    }
    void secretReplacesALink()
    {
        QFETCH(bool, dangling);
        const QString victim = m_dir.filePath(QStringLiteral("victim"));
        if (!dangling)
            QVERIFY(writeFile(victim, "precious"));
        const QString link = m_dir.filePath(QStringLiteral("admin.token"));
        // The link stands where the secret goes; in the dangling row victim does not exist yet.
        QVERIFY(QFile::link(victim, link));

        QVERIFY(saveWholeFile(link, "token", nullptr, SaveAccess::OwnerOnly));
        // The link is gone and a regular file has taken its place, so the token never reaches
        // victim.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(readFile(link), QByteArray("token"));
        QCOMPARE(QFileInfo(link).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // In the dangling row the save must not create victim through the link.
        QCOMPARE(readFile(victim), dangling ? MissingFile : QByteArray("precious"));
        if (!dangling)
            QVERIFY(QFile::remove(victim));
    }

    // What saves cut short by a kill leave beside the file goes at the next
    // start; a save under way, links and other files stay.
    void leftoversOfCutShortSavesGo()
    {
        QVERIFY(writeFile(m_path, "old"));
        const QString link = m_dir.filePath(QStringLiteral("link.tvr"));
        QVERIFY(QFile::link(m_path, link));
        // Four killed saves of the file plus one through the link: the link's leftover is named
        // after gamesvr.tvr, the file it points to, so 4 + 1 = 5 match below, while user.dat's
        // leftover gets its own name.
        for (int i = 0; i < 4; ++i)
            killedSave(m_path);
        killedSave(link);
        killedSave(m_dir.filePath(QStringLiteral("user.dat")));
        QDir dir(m_dir.path());
        const QStringList leftovers =
            dir.entryList({QStringLiteral(".gamesvr.tvr.saving-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers.size(), 5);

        // One save still under way, and names that are not leftovers of ours.
        const QString live = m_dir.filePath(QStringLiteral(".gamesvr.tvr.saving-live"));
        QFile liveFile(live);
        QVERIFY(liveFile.open(QIODevice::WriteOnly));
        // An exclusive flock on a .saving- file marks a save still running, so cleanup has to skip
        // it.
        QCOMPARE(::flock(liveFile.handle(), LOCK_EX), 0);
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("victim")), "precious"));
        // A link that carries a leftover's name is not removed either.
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("victim")),
                            m_dir.filePath(QStringLiteral(".gamesvr.tvr.saving-lnk"))));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral(".gamesvr.tvr.old-copy")), "mine"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral(".gamesvr.tvr.bak")), "mine"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("gamesvr.tvr.abc")), "mine"));

        // Cleanup started from the link still works on gamesvr.tvr's leftovers and returns the 5
        // it removed.
        QCOMPARE(removeSaveLeftovers(link), 5);
        QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : leftovers)
            QVERIFY2(!left.contains(name), qPrintable(name));
        for (const char *name : {".gamesvr.tvr.saving-live", ".gamesvr.tvr.saving-lnk", ".gamesvr.tvr.old-copy",
                                 ".gamesvr.tvr.bak", "gamesvr.tvr.abc", "gamesvr.tvr", "link.tvr", "victim"})
            QVERIFY2(left.contains(QLatin1String(name)), name);
        // Leftovers of another target stay: user.dat's single one is still there.
        QCOMPARE(dir.entryList({QStringLiteral(".user.dat.*")}, QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(readFile(m_path), QByteArray("old"));

        // Its save ended without its rename: a leftover now.
        liveFile.close();
        // close released the lock, so .saving-live now counts as a leftover and is the 1 removed.
        QCOMPARE(removeSaveLeftovers(m_path), 1);
        QCOMPARE(removeSaveLeftovers(m_dir.filePath(QStringLiteral("user.dat"))), 1);
        // A save works on as before.
        QVERIFY(saveWholeFile(m_path, "new"));
        QCOMPARE(readFile(m_path), QByteArray("new"));
        // A save that finished leaves nothing for cleanup.
        QCOMPARE(removeSaveLeftovers(m_path), 0);
    }

private:
    // A save killed part-way (by the file size limit): its file beside the
    // target stays behind.
    static void killedSave(const QString &path)
    {
        // A child process takes the limit and the signal, so the test process keeps its own
        // settings.
        const pid_t pid = fork();
        if (pid == 0) {
            // Core dumps are turned off so the killed child writes no core file.
            const struct rlimit noCore = {0, 0};
            const struct rlimit limit = {1000, 1000};
            setrlimit(RLIMIT_CORE, &noCore);
            // With the default SIGXFSZ action the child dies once a write passes the limit; if the
            // signal were ignored the write would only fail.
            std::signal(SIGXFSZ, SIG_DFL);
            // 1000 bytes against 5000 written: the child is killed part-way, with its temporary
            // file half-written.
            setrlimit(RLIMIT_FSIZE, &limit);
            saveWholeFile(path, QByteArray(5000, 'k'));
            // This is reached only if the save was not killed; _exit skips the inherited atexit
            // handlers and Qt shutdown in the child.
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        // A normal exit would mean the save ended without a kill and left no leftover to test.
        QVERIFY(WIFSIGNALED(status));
    }
};

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
