#include "install/wineprogramrunner.h"

#include "install/downloadview.h"
#include "install/installlog.h"
#include "wine/winegameprocess.h"

#include <QElapsedTimer>

const QString WineProgramRunner::PreparingText = QStringLiteral("正在准备Windows运行环境");

WineProgramRunner::WineProgramRunner(ProgramRunner &other, WinePrefix prefix, std::function<DownloadView *()> view)
    : m_other(other)
    , m_prefix(std::move(prefix))
    , m_view(std::move(view))
{
}

bool WineProgramRunner::prepare(const QString &program, bool &cancelled)
{
    cancelled = false;
    if (WinePrefix::wineProgram().isEmpty()) {
        m_failure = wineMissingMessage();
        return false;
    }
    if (m_prefix.isPrepared()) {
        // A prefix made before the client compiled its own Chinese locale.
        m_prefix.ensureChineseLocale();
        return true;
    }

    DownloadView *view = m_view ? m_view() : nullptr;
    // The window comes back for the wait, and its cancel button ends it.
    if (view) {
        view->begin(program);
        view->setStatus(PreparingText);
        view->setBusy(true);
    }
    QElapsedTimer clock;
    clock.start();
    const WinePrefix::Outcome outcome =
        m_prefix.prepare(WinePrefix::PrepareTimeoutMs, [view] { return view && view->isFinished(); });
    if (view) {
        view->setBusy(false);
        if (!view->isFinished())
            view->end();
    }
    qCInfo(lcInstall).noquote() << "preparing the Wine prefix took" << clock.elapsed() << "ms:"
                                << (outcome.cancelled ? QStringLiteral("cancelled")
                                                      : outcome.ok() ? QStringLiteral("ready") : outcome.error);
    cancelled = outcome.cancelled;
    if (!outcome.ok())
        m_failure = outcome.error;
    return outcome.ok();
}

void WineProgramRunner::waitForRegistry()
{
    // Wine's server keeps the registry in memory and writes it when it ends,
    // and every 30 s while programs of the prefix still run.
    const WinePrefix::Outcome written = m_prefix.waitForServer();
    if (!written.ok())
        qCWarning(lcInstall).noquote() << "the Wine prefix's registry may not be written yet:" << written.error;
}

ProgramRunner::Outcome WineProgramRunner::runAndWait(const QString &program, const QStringList &arguments,
                                                     const QString &workingFolder,
                                                     const QProcessEnvironment &environment)
{
    m_failure.clear();
    if (!isWindowsExecutable(program))
        return m_other.runAndWait(program, arguments, workingFolder, environment);

    bool cancelled = false;
    if (!prepare(program, cancelled))
        return cancelled ? Outcome::Cancelled : Outcome::NotStarted;
    m_failure = m_prefix.missingSupportFor(program);
    if (!m_failure.isEmpty())
        return Outcome::NotStarted;

    const Outcome outcome = m_other.runAndWait(program, arguments, workingFolder, m_prefix.environment(environment));
    if (outcome == Outcome::NotStarted) {
        m_failure = m_other.failureDetail();
        return outcome;
    }
    if (outcome == Outcome::Ended)
        waitForRegistry();
    return outcome;
}

ProgramRunner::Outcome WineProgramRunner::runWindowsCommandLine(const QString &commandLine,
                                                                const QString &workingFolder,
                                                                const QProcessEnvironment &environment)
{
    m_failure.clear();
    const QString helper = m_prefix.startHelper();
    if (helper.isEmpty() || !isWindowsExecutable(helper)) {
        m_failure = QStringLiteral("找不到客户端的tavrinhub-start.exe，无法运行Windows程序。请重新安装客户端。");
        return Outcome::NotStarted;
    }
    bool cancelled = false;
    if (!prepare(helper, cancelled))
        return cancelled ? Outcome::Cancelled : Outcome::NotStarted;
    if (const auto program = m_prefix.unixPath(windowsCommandProgram(commandLine))) {
        m_failure = m_prefix.missingSupportFor(*program);
        if (!m_failure.isEmpty())
            return Outcome::NotStarted;
    }
    const QStringList arguments =
        startHelperArguments(helper, commandLine, m_prefix.windowsPath(workingFolder), true).mid(1);
    const Outcome outcome = m_other.runAndWait(helper, arguments, workingFolder, m_prefix.environment(environment));
    if (outcome == Outcome::NotStarted) {
        m_failure = m_other.failureDetail();
        return outcome;
    }
    if (outcome == Outcome::Ended)
        waitForRegistry();
    return outcome;
}

bool WineProgramRunner::startDetached(const QString &program, const QString &workingFolder)
{
    // Only the client's updater starts this way, and it is no Windows program.
    return m_other.startDetached(program, workingFolder);
}
