/*
 * Tests WineProgramRunner, which wraps a RecordingRunner. Programs it does not take into the Wine
 * prefix pass straight to the wrapped runner. A Windows setup first has the prefix prepared, which
 * is reported through the preparing event, and is then handed on with Wine's variables added to
 * its environment. For each test, init makes a fresh folder, setup file, recorder state and
 * runner, and the test installs a FakeWine whose programs decide whether preparation succeeds,
 * fails or hangs. runToEnd drives one run through the event loop, and lineCount counts lines in
 * the prefix's boots and server-calls files.
 */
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
    // Every program handed to run, in call order; startDetached adds nothing here.
    QStringList waited;
    QList<QProcessEnvironment> environments;
    // Chooses both the outcome run reports and what startDetached returns; init resets it to true
    // for each test.
    bool startable = true;

    void run(const QString &program, const QStringList &, const QString &, const QProcessEnvironment &environment,
             Events events) override
    {
        waited << program;
        environments << environment;
        // Ends the run before returning, so runToEnd's wait finds it ended at once and no process
        // is ever started.
        events.ended(startable ? Outcome::Ended : Outcome::NotStarted);
    }
    bool startDetached(const QString &, const QString &) override { return startable; }
};

// One run to its end on the event loop; preparations counts the times the
// runner said it makes the Windows environment first.
struct Run
{
    ProgramRunner::Outcome outcome = ProgramRunner::Outcome::NotStarted;
    int preparations = 0;
    bool ended = false;
};

// Passes no arguments and waits up to 60 seconds for the ended event; whilePreparing runs inside
// each preparing event, where a test can schedule a cancel.
Run runToEnd(ProgramRunner &runner, const QString &program, const QString &folder,
             const QProcessEnvironment &environment, std::function<void()> whilePreparing = {})
{
    // Shared with both callbacks so the Run they write to stays alive even if the runner calls
    // them after this function has returned.
    auto run = std::make_shared<Run>();
    ProgramRunner::Events events;
    events.preparing = [run, whilePreparing] {
        ++run->preparations;
        if (whilePreparing)
            whilePreparing();
    };
    events.ended = [run](ProgramRunner::Outcome outcome) {
        run->outcome = outcome;
        run->ended = true;
    };
    runner.run(program, {}, folder, environment, std::move(events));
    // On timeout only a warning is logged and the Run comes back with ended false and outcome
    // NotStarted, so the caller's own check fails.
    if (!QTest::qWaitFor([&] { return run->ended; }, 60000))
        qWarning("the run did not end");
    return *run;
}

int lineCount(const QString &path)
{
    const QByteArray bytes = TestKit::readFile(path);
    // A missing file counts as 0; otherwise newlines are counted, so "a\nb\n" gives 2 and a last
    // line without a newline is not counted.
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
    void preparedAheadOfTheProgram();
    void preparationAheadCancelled();

private:
    // Replaced in every init, which deletes the previous test's folder and all the runner made in
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only a path: init does not create it, so tests can check whether the runner did.
    QString m_prefix;
    QString m_setup;
    RecordingRunner m_other;
    std::unique_ptr<WineProgramRunner> m_runner;
};

void TestWineRunner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prefix = m_dir->filePath("data/tavrinhub/wine");
    m_setup = m_dir->filePath("Setup/8.exe");
    QVERIFY(QDir().mkpath(m_dir->filePath("Setup")));
    // Same .exe extension as the shell script otherProgramsRunAsBefore writes, yet only this file
    // is taken into the prefix.
    QVERIFY(TestKit::writeFile(m_setup, "MZ\x90\0\3\0\0\0"));
    m_other.waited.clear();
    m_other.environments.clear();
    m_other.startable = true;
    m_runner = std::make_unique<WineProgramRunner>(m_other, WinePrefix(m_prefix));
}

void TestWineRunner::otherProgramsRunAsBefore()
{
    const QString script = m_dir->filePath("Setup/1.exe");
    QVERIFY(TestKit::writeFile(script, "#!/bin/sh\n"));
    QProcessEnvironment environment;
    environment.insert("TAVRINHUB_REGISTRY", "/r.reg");
    const Run run = runToEnd(*m_runner, script, m_dir->path(), environment);
    QCOMPARE(run.outcome, ProgramRunner::Outcome::Ended);
    QCOMPARE(m_other.waited, QStringList{script});
    // The wrapped runner gets the caller's environment without Wine's variables.
    QVERIFY(!m_other.environments[0].contains("WINEPREFIX"));
    QCOMPARE(run.preparations, 0);
    QVERIFY(!QFileInfo::exists(m_prefix));
}

void TestWineRunner::wineMissing()
{
    const FakeWine wine({});
    QVERIFY(wine.ok());
    QCOMPARE(runToEnd(*m_runner, m_setup, m_dir->path(), {}).outcome, ProgramRunner::Outcome::NotStarted);
    QVERIFY2(m_runner->failureDetail().contains("sudo apt install wine"), qPrintable(m_runner->failureDetail()));
    QVERIFY(m_other.waited.isEmpty());
}

void TestWineRunner::preparesOnceThenRunsInPrefix()
{
    const FakeWine wine(FakeWine::Working());
    QVERIFY(wine.ok());
    QProcessEnvironment environment;
    environment.insert("TAVRINHUB_REGISTRY", "/r.reg");
    const Run first = runToEnd(*m_runner, m_setup, m_dir->path(), environment);
    QCOMPARE(first.outcome, ProgramRunner::Outcome::Ended);
    QCOMPARE(first.preparations, 1);
    QVERIFY(!m_runner->preparing());
    QVERIFY(m_runner->prefix().isPrepared());
    QCOMPARE(m_other.waited, QStringList{m_setup});
    const QProcessEnvironment &used = m_other.environments[0];
    // The prefix and WINEDEBUG=-all are added, and the caller's own variable is kept.
    QCOMPARE(used.value("WINEPREFIX"), m_prefix);
    QCOMPARE(used.value("WINEDEBUG"), QStringLiteral("-all"));
    QCOMPARE(used.value("TAVRINHUB_REGISTRY"), QStringLiteral("/r.reg"));
    // Once after the first boot, once after the setup program.
    QCOMPARE(lineCount(m_prefix + "/server-calls"), 2);

    // The next one finds the prefix made.
    const Run second = runToEnd(*m_runner, m_setup, m_dir->path(), environment);
    QCOMPARE(second.outcome, ProgramRunner::Outcome::Ended);
    QCOMPARE(second.preparations, 0);
    // Still a single boot after two runs; the second run adds one server call, making 3.
    QCOMPARE(lineCount(m_prefix + "/boots"), 1);
    QCOMPARE(lineCount(m_prefix + "/server-calls"), 3);

    // A setup program that cannot be started is not waited for.
    m_other.startable = false;
    QCOMPARE(runToEnd(*m_runner, m_setup, m_dir->path(), environment).outcome, ProgramRunner::Outcome::NotStarted);
    // The server call after the setup only follows a setup that started, so the count stays at 3.
    QCOMPARE(lineCount(m_prefix + "/server-calls"), 3);
}

void TestWineRunner::failedPreparation()
{
    // Wine fails during preparation with a message on standard error; that text becomes the
    // failure detail, and the setup is never handed on.
    const FakeWine wine({{"wine", "echo 'wine: could not load kernel32.dll' >&2\nexit 1\n"}, {"wineserver", ""}});
    QVERIFY(wine.ok());
    QCOMPARE(runToEnd(*m_runner, m_setup, m_dir->path(), {}).outcome, ProgramRunner::Outcome::NotStarted);
    QVERIFY2(m_runner->failureDetail().contains("could not load kernel32.dll"), qPrintable(m_runner->failureDetail()));
    QVERIFY(m_other.waited.isEmpty());
}

void TestWineRunner::cancelWhilePreparing()
{
    const FakeWine wine({{"wine", "exec sleep 600\n"}, {"wineserver", ""}});
    QVERIFY(wine.ok());
    QElapsedTimer clock;
    clock.start();
    const Run run = runToEnd(*m_runner, m_setup, m_dir->path(), {},
                             [this] { QTimer::singleShot(300, m_runner.get(), [this] { m_runner->cancel(); }); });
    QCOMPARE(run.outcome, ProgramRunner::Outcome::Cancelled);
    // Far below the 600 second sleep, so cancel did not wait out the hanging process.
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(m_runner->failureDetail().isEmpty());
    QVERIFY(!m_runner->prefix().isPrepared());
    QVERIFY(m_other.waited.isEmpty());
}

// A Windows setup announced by its first bytes: the prefix is made while
// the rest downloads, and the setup then waits only for what is left of it.
void TestWineRunner::preparedAheadOfTheProgram()
{
    const FakeWine wine(FakeWine::Working());
    QVERIFY(wine.ok());
    m_runner->prepareAhead();
    QVERIFY(m_runner->preparing());
    // The boots count of 1 below confirms this second call started no second preparation.
    m_runner->prepareAhead(); // once
    QTRY_VERIFY_WITH_TIMEOUT(!m_runner->preparing(), 30000);
    QVERIFY(m_runner->prefix().isPrepared());

    const Run run = runToEnd(*m_runner, m_setup, m_dir->path(), {});
    QCOMPARE(run.outcome, ProgramRunner::Outcome::Ended);
    QCOMPARE(run.preparations, 0);
    QCOMPARE(lineCount(m_prefix + "/boots"), 1);
    QCOMPARE(m_other.waited, QStringList{m_setup});

    // Nothing more to make: announcing another one starts nothing.
    m_runner->prepareAhead();
    QVERIFY(!m_runner->preparing());
}

// The download was cancelled while the prefix was made for it: the
// preparation stops, and the next Windows setup makes the prefix itself.
void TestWineRunner::preparationAheadCancelled()
{
    {
        // Scoped so the hanging Wine is gone before the working one is set up below.
        const FakeWine slow({{"wine", "exec sleep 600\n"}, {"wineserver", ""}});
        QVERIFY(slow.ok());
        m_runner->prepareAhead();
        QVERIFY(m_runner->preparing());
        QTest::qWait(200);
        m_runner->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!m_runner->preparing(), 10000);
        QVERIFY(!m_runner->prefix().isPrepared());
    }
    const FakeWine wine(FakeWine::Working());
    QVERIFY(wine.ok());
    const Run run = runToEnd(*m_runner, m_setup, m_dir->path(), {});
    QCOMPARE(run.outcome, ProgramRunner::Outcome::Ended);
    // The cancelled preparation left the prefix unprepared, so this run prepares it itself.
    QCOMPARE(run.preparations, 1);
    QVERIFY(m_runner->prefix().isPrepared());
}

QTEST_GUILESS_MAIN(TestWineRunner)
#include "tst_winerunner.moc"
