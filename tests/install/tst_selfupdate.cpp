// The client self-update against the built tavrin-portal: the download, the
// digest check, "update.exe" and the end of the run.
#include "app/client.h"
#include "install/selfupdate.h"
#include "tests/common/recordingdialogs.h"
#include "tests/common/testkit.h"
#include "tests/install/installfixture.h"
#include "tests/session/sessionfakes.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace InstallFixture;
using TestKit::PortalProcess;
using TestKit::RecordingDialogs;

namespace {

// A shell script padded with 70000 '#' characters; its MD5 is the digest the tests announce, in
// either case, or replace with another file's.
const QByteArray NewClient = "#!/bin/sh\n# the new client's updater\n" + QByteArray(70000, '#') + "\n";
// The information box shown once update.exe is in place, before it is started.
const QString Updated = QStringLiteral("塔凛e站已经自动更新完毕，现在需要暂时退出程序以便更新。");
// The box shown when the updater cannot be put in place or started.
const QString CannotStart = QStringLiteral("启动安装程序失败");

// Lower-case hex; the tests apply toUpper() where they need the other case.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Boxes that stay open, as a real one does, while whileOpen runs; the
// network is served meanwhile.
class ModalDialogs : public RecordingDialogs
{
public:
    // Runs inside the first message only, while the box counts as open.
    std::function<void()> whileOpen;

    void message(const QString &caption, const QString &text, BoxIcon icon) override
    {
        RecordingDialogs::message(caption, text, icon);
        // Boxes raised while whileOpen runs are still recorded, but do not run it again.
        if (m_open || !whileOpen)
            return;
        m_open = true;
        whileOpen();
        m_open = false;
    }

private:
    // Set only while whileOpen runs.
    bool m_open = false;
};

} // namespace

class SelfUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void matchingDigestStartsTheUpdater_data();
    void matchingDigestStartsTheUpdater();
    void mismatchStartsNothing();
    void failedDownloadIsQuiet();
    void failedCopyStartsNothing();
    void updaterThatCannotStart();
    void secondFrameWhileRunningIsIgnored();
    void failedUpdateLetsALaterFrameTryAgain();
    void framesWhileTheBoxIsOpenAreIgnored();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void updaterReplacedMeanwhileIsNotStarted();
    void clientSavesItsFilesAndAsksToEnd();
    void packageManagedClientFetchesNothing();

private:
    // A whole client against the test's portal, its programs run by runner.
    Client::Environment clientEnvironment(ProgramRunner &runner) const;
    // Replaces m_updater, destroying the previous updater; the returned reference lasts until the
    // next call or init().
    SelfUpdater &makeUpdater(const QString &path = QStringLiteral("/down/tavrinhub.exe"));
    // m_folder ends in '/', so a bare name can be appended.
    QString file(const QString &name) const { return m_folder + name; }

    PortalProcess m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    RecordingDialogs m_dialogs;
    RecordingRunner m_runner;
    // Counts the calls of each updater's endRun.
    int m_endRuns = 0;
    // Owned here so the updater outlives the test body's spies and waits.
    std::unique_ptr<SelfUpdater> m_updater;
};

void SelfUpdateTest::initTestCase()
{
    QVERIFY(m_portal.start(PortalJson));
    QVERIFY(portalFile(m_portal, "down/tavrinhub.exe", NewClient));
}

void SelfUpdateTest::init()
{
    // The old updater is destroyed while its folder still exists, before the folder is replaced.
    m_updater.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->path() + '/';
    m_dialogs.boxes.clear();
    // A fresh runner clears the started programs and makes it startable again.
    m_runner = RecordingRunner();
    m_endRuns = 0;
    // secondFrameWhileRunningIsIgnored throttles the portal and may stop before it lifts the
    // throttle.
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
}

SelfUpdater &SelfUpdateTest::makeUpdater(const QString &path)
{
    SelfUpdater::Parts parts;
    parts.programFolder = m_folder;
    parts.source = QUrl(portalAddress(m_portal, path));
    parts.endRun = [this] { ++m_endRuns; };
    m_updater = std::make_unique<SelfUpdater>(parts, m_dialogs, m_runner);
    return *m_updater;
}

void SelfUpdateTest::matchingDigestStartsTheUpdater_data()
{
    QTest::addColumn<bool>("lowerCase");
    QTest::addColumn<bool>("oldUpdater");
    QTest::newRow("lower-case digest") << true << false;
    QTest::newRow("upper-case digest, old update.exe overwritten") << false << true;
}

void SelfUpdateTest::matchingDigestStartsTheUpdater()
{
    QFETCH(bool, lowerCase);
    QFETCH(bool, oldUpdater);
    if (oldUpdater) {
        QFile old(file("update.exe"));
        // A stale update.exe that the new one must overwrite.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old updater") > 0);
    }
    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    // The digest is accepted in either letter case.
    const QByteArray digest = lowerCase ? md5Hex(NewClient) : md5Hex(NewClient).toUpper();
    QVERIFY(updater.start(digest));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::Ready);
    QCOMPARE(readFile(file("update.exe")), NewClient);
    // The downloaded temporary file is gone once update.exe holds the bytes.
    QVERIFY(!QFile::exists(file("update.tmp")));
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("提示信息"));
    QCOMPARE(m_dialogs.boxes[0].text, Updated);
    QCOMPARE(m_dialogs.boxes[0].icon, BoxIcon::Information);
    // update.exe is started detached, exactly once.
    QCOMPARE(m_runner.detached, QStringList{file("update.exe")});
    QCOMPARE(m_endRuns, 1);
    QVERIFY(!updater.isRunning());
}

void SelfUpdateTest::mismatchStartsNothing()
{
    QFile old(file("update.exe"));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old updater") > 0);
    // Closed so the old content is on disk before the updater runs.
    old.close();
    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    // A digest that cannot match NewClient.
    QVERIFY(updater.start(md5Hex("something else")));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::Mismatch);
    QVERIFY(!QFile::exists(file("update.tmp")));
    // A mismatch leaves the old update.exe untouched.
    QCOMPARE(readFile(file("update.exe")), QByteArray("old updater"));
    QVERIFY(m_dialogs.boxes.isEmpty());
    QVERIFY(m_runner.detached.isEmpty());
    QCOMPARE(m_endRuns, 0);
}

void SelfUpdateTest::failedDownloadIsQuiet()
{
    // A path the portal does not serve.
    SelfUpdater &updater = makeUpdater(QStringLiteral("/down/none.exe"));
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::DownloadFailed);
    // A failed download shows no box.
    QVERIFY(m_dialogs.boxes.isEmpty());
    QVERIFY(m_runner.detached.isEmpty());
    QVERIFY(!QFile::exists(file("update.tmp")));
}

void SelfUpdateTest::failedCopyStartsNothing()
{
    // A folder where "update.exe" should go: the copy cannot replace it.
    QVERIFY(QDir().mkpath(file("update.exe")));
    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::CopyFailed);
    QVERIFY(m_runner.detached.isEmpty());
    // The box comes with no icon, unlike the information box.
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, CannotStart);
    QCOMPARE(m_dialogs.boxes[0].icon, BoxIcon::None);
    QCOMPARE(m_endRuns, 0);
}

void SelfUpdateTest::updaterThatCannotStart()
{
    // The runner refuses to start any program.
    m_runner.startable = false;
    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    QTRY_COMPARE(finished.count(), 1);
    // The information box comes before the start is tried, and the failure box after it.
    QCOMPARE(m_dialogs.boxes.size(), 2);
    QCOMPARE(m_dialogs.boxes[0].text, Updated);
    QCOMPARE(m_dialogs.boxes[1].text, CannotStart);
    QCOMPARE(m_endRuns, 0);
}

void SelfUpdateTest::secondFrameWhileRunningIsIgnored()
{
    // Slowed so the download is still running when the second start comes.
    QVERIFY(admin(m_portal, "/throttle", "rate=100000"));
    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    QVERIFY(updater.isRunning());
    // A start while one is running returns false and does nothing.
    QVERIFY(!updater.start(md5Hex(NewClient)));
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    // Time for a second finished signal that must not come.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_runner.detached.size(), 1);
}

void SelfUpdateTest::failedUpdateLetsALaterFrameTryAgain()
{
    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex("something else")));
    QTRY_COMPARE(finished.count(), 1);
    // A mismatch ends the attempt, so the next start is taken.
    QVERIFY(!updater.underWay());
    QVERIFY(updater.start(md5Hex(NewClient)));
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(finished[1][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::Ready);
    QCOMPARE(m_runner.detached.size(), 1);
    // Done: the run ends, and nothing starts another one before it has.
    QVERIFY(!updater.start(md5Hex(NewClient)));
}

Client::Environment SelfUpdateTest::clientEnvironment(ProgramRunner &runner) const
{
    Client::Environment env;
    env.programFolder = m_folder;
    env.config.server = QStringLiteral("127.0.0.1");
    env.config.port = m_portal.sessionPort;
    // Both the web and update addresses point at the portal's web port.
    env.config.web = env.config.update = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    env.registryPath = m_dir->filePath("registry.reg");
    env.runner = &runner;
    return env;
}

// The server announces the update again and again while "更新完毕" is open:
// one download, one box, one updater.
void SelfUpdateTest::framesWhileTheBoxIsOpenAreIgnored()
{
    // Announcements sent while the information box is open.
    constexpr int Repeats = 20;
    ModalDialogs dialogs;
    RecordingRunner runner;
    const Client::Environment env = clientEnvironment(runner);
    FakeSessionWindow box;
    box.userNameTextField = QStringLiteral("player");
    box.passwordTextField = QStringLiteral("tavrin123");
    Client client(env, dialogs);
    QSignalSpy announced(&client, &Client::clientUpdateAnnounced);
    QSignalSpy finished(&client.selfUpdater(), &SelfUpdater::finished);
    QSignalSpy exit(&client, &Client::exitRequested);
    // Runs inside the Updated box: 20 more announcements must all arrive, one plus Repeats in all,
    // while no second download, box or start happens.
    dialogs.whileOpen = [&] {
        for (int i = 0; i < Repeats; ++i)
            QVERIFY(admin(m_portal, "/update"));
        QTRY_COMPARE_WITH_TIMEOUT(announced.count(), 1 + Repeats, 10000);
        // Time for downloads that should not have started to end.
        QTest::qWait(1000);
    };
    box.attach(client.session());
    client.start([&box] { return box.credentials(); });
    client.session().login(box.credentials());
    // The session must be logged in before the portal's update announcement can reach it.
    QTRY_VERIFY_WITH_TIMEOUT(client.session().isLoggedIn(), 10000);

    // The first announcement starts the only download, and its box runs whileOpen.
    QVERIFY(admin(m_portal, "/update"));
    QTRY_COMPARE_WITH_TIMEOUT(exit.count(), 1, 20000);
    // Every announcement arrived, but only one update finished.
    QCOMPARE(announced.count(), 1 + Repeats);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].text, Updated);
    QCOMPARE(runner.detached, QStringList{file("update.exe")});
}

// Links planted where the update's files go: nothing is written through
// them, and only the file the client wrote is started.
void SelfUpdateTest::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("update.tmp.part") << "update.tmp.part";
    QTest::newRow("update.tmp") << "update.tmp";
    QTest::newRow("update.exe") << "update.exe";
}

void SelfUpdateTest::plantedLinksAreNotFollowed()
{
    QFETCH(QString, name);
    const QString victim = file("victim.sh");
    QVERIFY(TestKit::writeFile(victim, "#!/bin/sh\necho victim\n"));
    // Not executable, so giving the file an execute bit through the link would show.
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::link(victim, file(name)));

    SelfUpdater &updater = makeUpdater();
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::Ready);
    QCOMPARE(readFile(victim), QByteArray("#!/bin/sh\necho victim\n"));
    // No execute bit was set on the link's target.
    QCOMPARE(QFileInfo(victim).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    // The link was replaced by a file of its own, not written through.
    QVERIFY(!QFileInfo(file("update.exe")).isSymLink());
    QCOMPARE(readFile(file("update.exe")), NewClient);
    QCOMPARE(m_runner.detached, QStringList{file("update.exe")});
}

// The updater that was checked is the one started: another file put in its
// place while the box is open is not.
void SelfUpdateTest::updaterReplacedMeanwhileIsNotStarted()
{
    ModalDialogs dialogs;
    SelfUpdater::Parts parts;
    parts.programFolder = m_folder;
    parts.source = QUrl(portalAddress(m_portal, QStringLiteral("/down/tavrinhub.exe")));
    parts.endRun = [this] { ++m_endRuns; };
    SelfUpdater updater(parts, dialogs, m_runner);
    dialogs.whileOpen = [&] {
        // The checked update.exe is swapped for a link to another file with the same bytes, so
        // only the file's identity differs.
        QVERIFY(QFile::remove(file("update.exe")));
        QVERIFY(TestKit::writeFile(file("other"), NewClient));
        QVERIFY(QFile::link(file("other"), file("update.exe")));
    };
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    QTRY_COMPARE(finished.count(), 1);
    // The replaced file is not started, although its content matches the digest.
    QVERIFY(m_runner.detached.isEmpty());
    QCOMPARE(dialogs.boxes.size(), 2);
    QCOMPARE(dialogs.boxes[0].text, Updated);
    QCOMPARE(dialogs.boxes[1].text, CannotStart);
    QCOMPARE(m_endRuns, 0);
    // The attempt ends, so a later announcement could try again.
    QVERIFY(!updater.underWay());
}

// The whole client: the server pushes the update, the client saves its
// files before it asks to end.
void SelfUpdateTest::clientSavesItsFilesAndAsksToEnd()
{
    RecordingDialogs dialogs;
    RecordingRunner runner;
    const Client::Environment env = clientEnvironment(runner);
    FakeSessionWindow box;
    box.userNameTextField = QStringLiteral("player");
    box.passwordTextField = QStringLiteral("tavrin123");
    Client client(env, dialogs);
    QSignalSpy announced(&client, &Client::clientUpdateAnnounced);
    QSignalSpy exit(&client, &Client::exitRequested);
    box.attach(client.session());
    client.start([&box] { return box.credentials(); });
    client.session().login(box.credentials());
    QTRY_VERIFY_WITH_TIMEOUT(client.session().isLoggedIn(), 10000);

    // The portal announces the update to the logged-in client.
    QVERIFY(admin(m_portal, "/update"));
    QTRY_COMPARE_WITH_TIMEOUT(exit.count(), 1, 10000);
    QCOMPARE(announced.count(), 1);
    // The announced digest arrives as upper-case hex.
    QCOMPARE(announced[0][0].toByteArray(), md5Hex(NewClient).toUpper());
    QCOMPARE(runner.detached, QStringList{file("update.exe")});
    // The client's files are written to the program folder before it asks to end.
    for (const char *name : {"gamesvr.tvr", "user.dat", "set.ini"})
        QVERIFY2(QFile::exists(file(name)), name);
    // The client's downloads are stopped before the run ends.
    QVERIFY(client.downloads().isStopped());
}

// An installed client is the package manager's to replace: the frame
// fetches nothing, and the player hears of the new version once a run.
void SelfUpdateTest::packageManagedClientFetchesNothing()
{
    // Given no answers: any request at all would show in its count.
    CannedHttpServer server;
    QVERIFY(server.listen());
    SelfUpdater::Parts parts;
    parts.programFolder = m_folder;
    parts.source = QUrl(server.address(QStringLiteral("/down/tavrinhub.exe")));
    parts.endRun = [this] { ++m_endRuns; };
    // A package-managed client leaves the update to the package manager.
    parts.packageManaged = true;
    SelfUpdater updater(parts, m_dialogs, m_runner);
    QSignalSpy finished(&updater, &SelfUpdater::finished);
    QVERIFY(updater.start(md5Hex(NewClient)));
    // Told after the frame's handling, not inside it.
    QVERIFY(m_dialogs.boxes.isEmpty());
    QTRY_COMPARE(finished.count(), 1);
    // The outcome arrives later, from the event loop.
    QCOMPARE(finished[0][0].value<SelfUpdater::Outcome>(), SelfUpdater::Outcome::PackageManaged);
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("提示信息"));
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("塔凛e站有新版本了，请用系统的软件包管理器更新。"));
    QCOMPARE(m_dialogs.boxes[0].icon, BoxIcon::Information);
    // Once told, later announcements in the same run are refused.
    QVERIFY(!updater.start(md5Hex(NewClient)));
    QTest::qWait(200);
    QCOMPARE(m_dialogs.boxes.size(), 1);
    // Neither a second box nor a second outcome arrives.
    QCOMPARE(finished.count(), 1);
    // Nothing was fetched from the server.
    QCOMPARE(server.requests, 0);
    QVERIFY(m_runner.detached.isEmpty());
    QCOMPARE(m_endRuns, 0);
    // None of the update's files is created.
    for (const char *name : {"update.tmp", "update.tmp.part", "update.exe"})
        QVERIFY(!QFile::exists(file(QLatin1String(name))));
}

QTEST_GUILESS_MAIN(SelfUpdateTest)
#include "tst_selfupdate.moc"
