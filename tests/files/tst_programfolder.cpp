/*
 * Checks how ProgramFolder::decide chooses between a portable layout, with everything beside the
 * executable, and an installed one, where the player's files go below the given data folder and
 * the artwork comes from share/tavrinhub next to the executable's folder. It also checks how
 * prepare then links the shared folders into the player's folder. Every test builds its own folder
 * tree below one temporary root, which init empties first, and passes that root's data and config
 * folders in place of the real ones. decides cuts the root off each path, so the rows can name
 * paths relatively.
 */
#include "files/programfolder.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using ProgramFolder::Layout;
using ProgramFolder::Mode;

class ProgramFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void decides_data();
    void decides();
    void readOnlyCopyKeepsItsFilesInTheDataFolder();
    void prepareLinksTheSharedFolders();
    void prepareRenewsMovedLinksAndKeepsThePlayersFolders();
    void prepareReportsAFolderItCannotMake();
    void portableLayoutNeedsNoPreparing();

private:
    // The result ends in '/', so root().size() is exactly the prefix that decides cuts from each
    // path.
    QString root() const { return m_dir.path() + '/'; }
    Layout installedLayout() const
    {
        // This gives an installed layout only if the test first made usr/share/tavrinhub/img and
        // no img beside usr/bin.
        return ProgramFolder::decide(root() + "usr/bin", root() + "data", root() + "config");
    }

    QTemporaryDir m_dir;
};

void ProgramFolderTest::init()
{
    QVERIFY(m_dir.isValid());
    // The QTemporaryDir lives as long as the test object, so each test wipes and remakes its
    // folder instead of getting a new one.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path()));
}

void ProgramFolderTest::decides_data()
{
    QTest::addColumn<QStringList>("folders"); // made below the root first
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shared");

    // In these rows an img folder beside the executable makes the layout portable, with folder and
    // shared folder both the executable's own.
    QTest::newRow("build tree") << QStringList {"build/bin/img"} << "build/bin" << false << "build/bin/"
                                << "build/bin/";
    // Installed when ../share/tavrinhub/img exists next to the executable's folder; the player's
    // folder is then tavrinhub below the given data folder.
    QTest::newRow("installed") << QStringList {"usr/bin", "usr/share/tavrinhub/img"} << "usr/bin" << true
                               << "data/tavrinhub/" << "usr/share/tavrinhub/";
    QTest::newRow("portable copy inside a prefix") << QStringList {"usr/bin/img", "usr/share/tavrinhub/img"}
                                                   << "usr/bin" << false << "usr/bin/" << "usr/bin/";
    QTest::newRow("no artwork anywhere") << QStringList {"bare"} << "bare" << false << "bare/" << "bare/";
    // A share/tavrinhub with no img inside is not enough to count as installed.
    QTest::newRow("share without artwork") << QStringList {"usr/bin", "usr/share/tavrinhub"} << "usr/bin" << false
                                           << "usr/bin/" << "usr/bin/";
    // A trailing slash on the executable's folder must not shift the ../share lookup by one level.
    QTest::newRow("trailing slash") << QStringList {"opt/t/bin/", "opt/t/share/tavrinhub/img"} << "opt/t/bin/" << true
                                    << "data/tavrinhub/" << "opt/t/share/tavrinhub/";
}

void ProgramFolderTest::decides()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, executable);
    QFETCH(bool, installed);
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(root() + folder));
    const Layout layout = ProgramFolder::decide(root() + executable, root() + "data", root() + "config");
    QCOMPARE(layout.mode == Mode::Installed, installed);
    // mid(root().size()) strips the temporary root, so "build/bin/" is compared instead of the
    // full path.
    QTEST(layout.folder.mid(root().size()), "folder");
    QTEST(layout.sharedFolder.mid(root().size()), "shared");
    // An installed layout lists the per-user config first and the shared one second, and QCOMPARE
    // on the list checks that order too.
    const QStringList ini = installed ? QStringList {root() + "config/tavrinhub/portal.ini",
                                                     layout.sharedFolder + "portal.ini"}
                                      : QStringList {layout.folder + "portal.ini"};
    QCOMPARE(layout.portalIni, ini);
}

void ProgramFolderTest::readOnlyCopyKeepsItsFilesInTheDataFolder()
{
    // Root ignores permission bits, so the read-only folder would look writable and the test would
    // prove nothing.
    if (::geteuid() == 0)
        QSKIP("root may write everywhere");
    QVERIFY(QDir().mkpath(root() + "cd/img"));
    QVERIFY(QFile::setPermissions(root() + "cd", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // An executable folder with img that cannot be written is treated as installed, yet that same
    // folder stays the shared one.
    const Layout layout = ProgramFolder::decide(root() + "cd", root() + "data", root() + "config");
    // Write permission comes back before any QCOMPARE, because a failing one returns at once and
    // would leave a folder the temporary directory cannot clean out.
    QFile::setPermissions(root() + "cd", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(layout.mode, Mode::Installed);
    QCOMPARE(layout.folder, root() + "data/tavrinhub/");
    QCOMPARE(layout.sharedFolder, root() + "cd/");
}

void ProgramFolderTest::prepareLinksTheSharedFolders()
{
    for (const QString &dir : ProgramFolder::sharedFolders())
        QVERIFY(QDir().mkpath(root() + "usr/share/tavrinhub/" + dir));
    QVERIFY(TestKit::writeFile(root() + "usr/share/tavrinhub/img/background.bmp", "BM"));
    QVERIFY(QDir().mkpath(root() + "usr/bin"));
    const Layout layout = installedLayout();
    QCOMPARE(layout.mode, Mode::Installed);

    QString error;
    // prepare fills error on failure, and qPrintable puts it into the test's failure message.
    QVERIFY2(ProgramFolder::prepare(layout, &error), qPrintable(error));
    for (const QString &dir : ProgramFolder::sharedFolders()) {
        const QFileInfo link(layout.folder + dir);
        QVERIFY2(link.isSymLink(), qPrintable(dir));
        QCOMPARE(link.symLinkTarget(), root() + "usr/share/tavrinhub/" + dir);
    }
    // The file is read through the link, so a link to the wrong target fails here as well.
    QCOMPARE(TestKit::readFile(layout.folder + "img/background.bmp"), QByteArray("BM"));
    // A second start finds everything in place.
    QVERIFY2(ProgramFolder::prepare(layout, &error), qPrintable(error));
    // After the second call the folder must hold exactly 4 entries; a repeated prepare may add
    // nothing beside what the first made.
    QCOMPARE(QDir(layout.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
}

void ProgramFolderTest::prepareRenewsMovedLinksAndKeepsThePlayersFolders()
{
    QVERIFY(QDir().mkpath(root() + "usr/share/tavrinhub/img"));
    QVERIFY(QDir().mkpath(root() + "usr/bin"));
    const Layout layout = installedLayout();
    // An earlier installation under another prefix, and pages of the player's own.
    QVERIFY(QDir().mkpath(layout.folder + "pages"));
    QVERIFY(TestKit::writeFile(layout.folder + "pages/error.html", "mine"));
    // The old link points into usr/local, which does not exist here, so prepare has to replace a
    // dangling link too.
    QVERIFY(QFile::link(root() + "usr/local/share/tavrinhub/img", layout.folder + "img"));

    QVERIFY(ProgramFolder::prepare(layout));
    QCOMPARE(QFileInfo(layout.folder + "img").symLinkTarget(), root() + "usr/share/tavrinhub/img");
    // pages is a real folder of the player's, so prepare leaves it and the file inside alone.
    QVERIFY(!QFileInfo(layout.folder + "pages").isSymLink());
    QCOMPARE(TestKit::readFile(layout.folder + "pages/error.html"), QByteArray("mine"));
}

void ProgramFolderTest::prepareReportsAFolderItCannotMake()
{
    QVERIFY(QDir().mkpath(root() + "usr/share/tavrinhub/img"));
    QVERIFY(QDir().mkpath(root() + "usr/bin"));
    QVERIFY(QDir().mkpath(root() + "data"));
    // A file stands where the folder should be.
    QVERIFY(TestKit::writeFile(root() + "data/tavrinhub", "x"));
    QString error;
    QVERIFY(!ProgramFolder::prepare(installedLayout(), &error));
    // The message has to name the path that could not be made.
    QVERIFY2(error.contains(root() + "data/tavrinhub"), qPrintable(error));
}

void ProgramFolderTest::portableLayoutNeedsNoPreparing()
{
    QVERIFY(QDir().mkpath(root() + "bin/img"));
    const Layout layout = ProgramFolder::decide(root() + "bin", root() + "data", root() + "config");
    QVERIFY(ProgramFolder::prepare(layout));
    // A portable layout leaves the data folder alone, not even creating it.
    QVERIFY(!QFileInfo::exists(root() + "data"));
    QCOMPARE(QDir(root() + "bin").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"img"});
}

QTEST_GUILESS_MAIN(ProgramFolderTest)
#include "tst_programfolder.moc"
