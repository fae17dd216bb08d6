/*
 * Wraps another ProgramRunner: Windows executables run through it inside the Wine prefix, and
 * anything else is handed straight to it. A run that comes before the prefix and its Chinese
 * locale are ready is parked in m_pending while a WinePrefixTask prepares the prefix.
 * preparationEnded then either ends that run with the task's error or passes it to runPrepared.
 * After a Windows program ends, a second task waits for the prefix's server, and only then does
 * end() call the caller's ended callback. One run's events are held in m_events at a time.
 */
#include "install/wineprogramrunner.h"

#include "install/installlog.h"
#include "wine/winegameprocess.h"


const QString WineProgramRunner::PreparingText = QStringLiteral("正在准备Windows运行环境");

WineProgramRunner::WineProgramRunner(ProgramRunner &other, WinePrefix prefix, QObject *parent)
    : QObject(parent)
    , m_other(other)
    , m_prefix(std::move(prefix))
{
}

// Both are QPointers that are set to null once their task is finished or destroyed, so deleting
// them here only removes a task still under way.
WineProgramRunner::~WineProgramRunner()
{
    // The tasks' helpers end with them; the player's programs do not.
    delete m_preparation;
    delete m_serverWait;
}

bool WineProgramRunner::ready() const
{
    // A prefix that exists but has no named Chinese locale still counts as not ready, so run()
    // sends it through preparation again.
    return m_prefix.isPrepared() && !m_prefix.chineseLocale().name.isEmpty();
}

void WineProgramRunner::prepareAhead()
{
    // Nothing is started while a preparation already runs, or when no wine program is found (run()
    // would fail then anyway), or when there is nothing to make.
    if (m_preparation || WinePrefix::wineProgram().isEmpty() || ready())
        return;
    qCInfo(lcInstall) << "a Windows program is coming: the Wine prefix is made meanwhile";
    startPreparation();
}

void WineProgramRunner::startPreparation()
{
    m_preparation = new WinePrefixTask(m_prefix, WinePrefixTask::Kind::Prepare, this);
    // The clock starts before the task so that the logged time covers the whole preparation.
    m_preparationClock.start();
    connect(m_preparation, &WinePrefixTask::finished, this, [this](const WinePrefix::Outcome &outcome) {
        qCInfo(lcInstall).noquote() << "preparing the Wine prefix took" << m_preparationClock.elapsed() << "ms:"
                                    << (outcome.cancelled ? QStringLiteral("cancelled")
                                                          : outcome.ok() ? QStringLiteral("ready") : outcome.error);
        preparationEnded(outcome);
    });
    m_preparation->start(WinePrefix::PrepareTimeoutMs);
}

void WineProgramRunner::preparationEnded(const WinePrefix::Outcome &outcome)
{
    // deleteLater and not delete, because this runs inside the task's own finished signal.
    if (m_preparation)
        m_preparation->deleteLater();
    m_preparation = nullptr;
    // Made ahead with no program waiting: a failure is told when one comes
    // (it is made again then).
    if (!m_pending)
        return;
    // The pending run is taken out and m_pending is cleared before any callback runs, so a run()
    // started from the ended callback finds no stale entry.
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    if (!outcome.ok()) {
        m_failure = outcome.error;
        // end() reads m_events, so the pending events must be put there first. A cancelled task
        // gives Cancelled; any other failure gives NotStarted, with the task's error kept as the
        // failure detail.
        m_events = std::move(pending.events);
        return end(outcome.cancelled ? Outcome::Cancelled : Outcome::NotStarted);
    }
    runPrepared(std::move(pending));
}

void WineProgramRunner::run(const QString &program, const QStringList &arguments, const QString &workingFolder,
                            const QProcessEnvironment &environment, Events events)
{
    // Cleared on every call so that failureDetail() describes only this run.
    m_failure.clear();
    if (!isWindowsExecutable(program))
        return m_other.run(program, arguments, workingFolder, environment, std::move(events));
    // Without wine the ended callback is called at once, before run() returns.
    if (WinePrefix::wineProgram().isEmpty()) {
        m_failure = wineMissingMessage();
        if (events.ended)
            events.ended(Outcome::NotStarted);
        return;
    }
    Pending pending{program, arguments, workingFolder, environment, std::move(events)};
    // When a preparation is already under way, for example one started by prepareAhead, the run
    // waits for it and does not start a second one.
    if (!m_preparation && ready())
        return runPrepared(std::move(pending));
    // A prefix made before the client compiled its own Chinese locale gets
    // it first, unannounced: a second or two, or nothing where it cannot be had.
    const bool announce = m_preparation || !m_prefix.isPrepared();
    if (announce && pending.events.preparing)
        pending.events.preparing();
    m_pending = std::move(pending);
    if (!m_preparation)
        startPreparation();
}

void WineProgramRunner::runWindowsCommandLine(const QString &commandLine, const QString &workingFolder,
                                              const QProcessEnvironment &environment, Events events)
{
    m_failure.clear();
    const QString helper = m_prefix.startHelper();
    if (helper.isEmpty() || !isWindowsExecutable(helper)) {
        m_failure = QStringLiteral("找不到客户端的tavrinhub-start.exe，无法运行Windows程序。请重新安装客户端。");
        if (events.ended)
            events.ended(Outcome::NotStarted);
        return;
    }
    // When the command line names a program that maps into the prefix, its support is checked
    // here, so the failure is reported before the helper is started.
    if (const auto program = m_prefix.unixPath(windowsCommandProgram(commandLine))) {
        m_failure = m_prefix.missingSupportFor(*program);
        if (!m_failure.isEmpty()) {
            if (events.ended)
                events.ended(Outcome::NotStarted);
            return;
        }
    }
    // mid(1) drops the list's first entry; the helper goes to run() as the program.
    const QStringList arguments =
        startHelperArguments(helper, commandLine, m_prefix.windowsPath(workingFolder), true).mid(1);
    // The helper is itself a Windows executable, so going through run() gives it the same
    // preparation and server wait as any other program.
    run(helper, arguments, workingFolder, environment, std::move(events));
}

void WineProgramRunner::runPrepared(Pending pending)
{
    // The events are stored before the support check so that end() can report NotStarted.
    m_events = std::move(pending.events);
    m_failure = m_prefix.missingSupportFor(pending.program);
    if (!m_failure.isEmpty())
        return end(Outcome::NotStarted);
    Events inner;
    inner.started = m_events.started;
    // Only ended is intercepted; the wrapped runner's ending is held back until the server wait is
    // over.
    inner.ended = [this](Outcome outcome) {
        if (outcome == Outcome::NotStarted)
            m_failure = m_other.failureDetail();
        if (outcome != Outcome::Ended)
            return end(outcome);
        // Wine's server keeps the registry in memory and writes it when it
        // ends, and every 30 s while programs of the prefix still run.
        m_serverWait = new WinePrefixTask(m_prefix, WinePrefixTask::Kind::WaitForServer, this);
        connect(m_serverWait, &WinePrefixTask::finished, this, [this](const WinePrefix::Outcome &written) {
            m_serverWait->deleteLater();
            m_serverWait = nullptr;
            if (!written.ok())
                qCWarning(lcInstall).noquote() << "the Wine prefix's registry may not be written yet:" << written.error;
            // Ended is reported even when the wait failed; only a warning is logged.
            end(Outcome::Ended);
        });
        m_serverWait->start(WinePrefix::ServerTimeoutMs);
    };
    m_other.run(pending.program, pending.arguments, pending.workingFolder, m_prefix.environment(pending.environment),
                std::move(inner));
}

void WineProgramRunner::end(Outcome outcome)
{
    // The callback is taken out and m_events is cleared before it is called, so a callback that
    // starts a new run keeps the events it sets.
    const auto callback = std::exchange(m_events.ended, {});
    m_events = {};
    if (callback)
        callback(outcome);
}

void WineProgramRunner::cancel()
{
    // Only a preparation is stopped; a program already handed to m_other keeps running.
    if (m_preparation)
        m_preparation->cancel(); // ends a waiting run with Cancelled
}

bool WineProgramRunner::startDetached(const QString &program, const QString &workingFolder)
{
    // Only the client's updater starts this way, and it is no Windows program.
    return m_other.startDetached(program, workingFolder);
}
