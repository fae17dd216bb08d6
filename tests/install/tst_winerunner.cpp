#include "install/downloadview.h"
#include "install/wineprogramrunner.h"

#include "tests/common/fakewine.h"
#include "tests/common/testkit.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using TestKit::FakeWine;

namespace {

// Records the programs it is asked to run; runs nothing.
class RecordingRunner : public ProgramRunner
{
public:
    QStringList waited;
    QList<QProcessEnvironment> environments;
    bool startable = true;

    Outcome runAndWait(const QString &program, const QStringList &, const QString &,
                       const QProcessEnvironment &environment) override
    {
        waited << program;
        environments << environment;
        return startable ? Outcome::Ended : Outcome::NotStarted;
    }
    bool startDetached(const QString &, const QString &) override { return startable; }
};

// The download window as the runner uses it: every text it was given.
class RecordingView : public HeadlessDownloadView
{
public:
    void setStatus(const QString &text) override
    {
        statuses << text;
        HeadlessDownloadView::setStatus(text);
    }
    QStringList statuses;
};

int lineCount(const QString &path)
{
    const QByteArray bytes = TestKit::readFile(path);
    return bytes == TestKit::MissingFile ? 0 : int(bytes.count('\n'));
}

} // namespace

// Windows setup programs in the client's Wine prefix, against stand-ins for
// Wine's programs; the real Wine runs in tst_winegames.
class TestWineRunner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void otherProgramsRunAsBefore();
    void wineMissing();
    void preparesOnceThenRunsInPrefix();
    void failedPreparation();
    void cancelWhilePreparing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_prefix;
    QString m_setup;
    RecordingRunner m_other;
    RecordingView m_view;
    std::unique_ptr<WineProgramRunner> m_runner;
};

void TestWineRunner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prefix = m_dir->filePath("data/tavrinhub/wine");
    m_setup = m_dir->filePath("Setup/8.exe");
    QVERIFY(QDir().mkpath(m_dir->filePath("Setup")));
    QVERIFY(TestKit::writeFile(m_setup, "MZ\x90\0\3\0\0\0"));
    m_other.waited.clear();
    m_other.environments.clear();
    m_other.startable = true;
    m_view.statuses.clear();
    m_runner = std::make_unique<WineProgramRunner>(m_other, WinePrefix(m_prefix), [this] { return &m_view; });
}

void TestWineRunner::otherProgramsRunAsBefore()
{
    const QString script = m_dir->filePath("Setup/1.exe");
    QVERIFY(TestKit::writeFile(script, "#!/bin/sh\n"));
    QProcessEnvironment environment;
    environment.insert("TAVRINHUB_REGISTRY", "/r.reg");
    QCOMPARE(m_runner->runAndWait(script, {}, m_dir->path(), environment), ProgramRunner::Outcome::Ended);
    QCOMPARE(m_other.waited, QStringList{script});
    QVERIFY(!m_other.environments[0].contains("WINEPREFIX"));
    QVERIFY(m_view.statuses.isEmpty());
    QVERIFY(!QFileInfo::exists(m_prefix));
}

void TestWineRunner::wineMissing()
{
    const FakeWine wine({});
    QVERIFY(wine.ok());
    QCOMPARE(m_runner->runAndWait(m_setup, {}, m_dir->path(), {}), ProgramRunner::Outcome::NotStarted);
    QVERIFY2(m_runner->failureDetail().contains("sudo apt install wine"), qPrintable(m_runner->failureDetail()));
    QVERIFY(m_other.waited.isEmpty());
}

void TestWineRunner::preparesOnceThenRunsInPrefix()
{
    const FakeWine wine(FakeWine::Working());
    QVERIFY(wine.ok());
    QProcessEnvironment environment;
    environment.insert("TAVRINHUB_REGISTRY", "/r.reg");
    QCOMPARE(m_runner->runAndWait(m_setup, {}, m_dir->path(), environment), ProgramRunner::Outcome::Ended);
    QCOMPARE(m_view.statuses, QStringList{"正在准备Windows运行环境"});
    QVERIFY(m_view.isFinished());
    QVERIFY(m_runner->prefix().isPrepared());
    QCOMPARE(m_other.waited, QStringList{m_setup});
    const QProcessEnvironment &used = m_other.environments[0];
    QCOMPARE(used.value("WINEPREFIX"), m_prefix);
    QCOMPARE(used.value("WINEDEBUG"), QStringLiteral("-all"));
    QCOMPARE(used.value("TAVRINHUB_REGISTRY"), QStringLiteral("/r.reg"));
    // Once after the first boot, once after the setup program.
    QCOMPARE(lineCount(m_prefix + "/server-calls"), 2);

    // The next one finds the prefix made.
    QCOMPARE(m_runner->runAndWait(m_setup, {}, m_dir->path(), environment), ProgramRunner::Outcome::Ended);
    QCOMPARE(m_view.statuses.size(), 1);
    QCOMPARE(lineCount(m_prefix + "/boots"), 1);
    QCOMPARE(lineCount(m_prefix + "/server-calls"), 3);

    // A setup program that cannot be started is not waited for.
    m_other.startable = false;
    QCOMPARE(m_runner->runAndWait(m_setup, {}, m_dir->path(), environment), ProgramRunner::Outcome::NotStarted);
    QCOMPARE(lineCount(m_prefix + "/server-calls"), 3);
}

void TestWineRunner::failedPreparation()
{
    const FakeWine wine({{"wine", "echo 'wine: could not load kernel32.dll' >&2\nexit 1\n"}, {"wineserver", ""}});
    QVERIFY(wine.ok());
    QCOMPARE(m_runner->runAndWait(m_setup, {}, m_dir->path(), {}), ProgramRunner::Outcome::NotStarted);
    QVERIFY2(m_runner->failureDetail().contains("could not load kernel32.dll"), qPrintable(m_runner->failureDetail()));
    QVERIFY(m_view.isFinished());
    QVERIFY(m_other.waited.isEmpty());
}

void TestWineRunner::cancelWhilePreparing()
{
    const FakeWine wine({{"wine", "exec sleep 600\n"}, {"wineserver", ""}});
    QVERIFY(wine.ok());
    QTimer::singleShot(300, [this] { m_view.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_runner->runAndWait(m_setup, {}, m_dir->path(), {}), ProgramRunner::Outcome::Cancelled);
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(m_runner->failureDetail().isEmpty());
    QVERIFY(!m_runner->prefix().isPrepared());
    QVERIFY(m_other.waited.isEmpty());
}

QTEST_GUILESS_MAIN(TestWineRunner)
#include "tst_winerunner.moc"
