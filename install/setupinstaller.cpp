/*
 * Installs and updates games one at a time from a queue, runs uninstallers, and reports through
 * dialogs, a DownloadView and signals. ask() asks the player and then either starts an InstallJob
 * or appends it to m_queue. start() connects the job to the view and gives it the shared
 * HttpDownload, the runner, the setup path and the environment. jobEnded(), reached through a
 * queued connection, turns the job's failure into messages and an Outcome, deletes the job and
 * schedules startNext() for the head of the queue. Uninstalls go straight to the runner and are
 * refused while busy().
 */
#include "install/setupinstaller.h"

#include "install/httpdownload.h"
#include "install/installlog.h"
#include "install/programrunner.h"
#include "install/wineprogramrunner.h"
#include "ui/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <utility>

namespace {

const QString AppTitle = QStringLiteral("塔凛e站");
const QString FailureCaption = QStringLiteral("提示信息");
const QString DownloadFailed = QStringLiteral("自动更新游戏失败，请至游戏官方网站下载");

} // namespace

SetupInstaller::SetupInstaller(Parts parts, Dialogs &dialogs, ProgramRunner &runner, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_dialogs(dialogs)
    , m_runner(runner)
    , m_download(new HttpDownload(this))
{
    // Installs the headless view, so m_view points at a view from construction on.
    setView(nullptr);
}

SetupInstaller::~SetupInstaller()
{
    // The download goes with the installer (a part that can be continued is
    // kept); a setup program that runs is left to the runner.
    for (InstallJob *job : std::as_const(m_queue))
        job->disconnect(this);
    if (m_current)
        m_current->disconnect(this);
}

void SetupInstaller::setView(DownloadView *view)
{
    // The old view loses its cancel action, so it can no longer reach this installer.
    if (m_view)
        m_view->setCancelAction({});
    m_view = view ? view : &m_headless;
    m_view->setQueued(int(m_queue.size()));
    // Cancel stops the current job first, then offers to drop the queue; answering no keeps the
    // queued jobs, and the next one starts once the current one has ended.
    m_view->setCancelAction([this] {
        if (m_current)
            m_current->cancel();
        if (!m_queue.isEmpty()
            && m_dialogs.askYesNo(QStringLiteral("信息"),
                                  QStringLiteral("还有%1个游戏等待下载，要一起取消么？").arg(m_queue.size())))
            dropQueue();
    });
}

QString SetupInstaller::setupFilePath(int32_t id) const
{
    // For a program folder of "/opt/hub/" and id 42 this gives "/opt/hub/Setup/42.exe", so the
    // folder is expected to end with "/".
    return m_parts.programFolder + QStringLiteral("Setup/") + QString::number(id) + QStringLiteral(".exe");
}

QProcessEnvironment SetupInstaller::setupEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString folder = m_parts.programFolder;
    // The trailing "/" is dropped except from "/" itself; with "/opt/hub/", an application folder
    // of "/usr/lib/hub" and PATH "/usr/bin", PATH becomes "/opt/hub:/usr/lib/hub:/usr/bin".
    if (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    QStringList path {folder};
    // An installed client's tavrinhub-reg is beside the program, not in its program folder.
    const QString programDir = QCoreApplication::applicationDirPath();
    if (!programDir.isEmpty() && programDir != folder)
        path << programDir;
    // An empty PATH is not appended, since that would leave a trailing ":" that means the current
    // folder.
    if (!environment.value(QStringLiteral("PATH")).isEmpty())
        path << environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), path.join(u':'));
    // The registry variable is set only when a registry path is given; otherwise any inherited
    // value stays.
    if (!m_parts.registryPath.isEmpty())
        environment.insert(QStringLiteral("TAVRINHUB_REGISTRY"), m_parts.registryPath);
    return environment;
}

void SetupInstaller::installGame(int32_t id, const QString &downloadAddress)
{
    ask(InstallJob::Kind::Install, id, downloadAddress, {});
}

bool SetupInstaller::updateGame(int32_t id, const QString &downloadAddress, std::function<void()> startInstalled)
{
    // True when the update was started or queued; false when it was already there or the player
    // said no.
    return ask(InstallJob::Kind::Update, id, downloadAddress, std::move(startInstalled));
}

void SetupInstaller::uninstallGame(const QString &gameName, const std::optional<UninstallCommand> &uninstaller)
{
    if (busy()) {
        m_dialogs.message(AppTitle, QStringLiteral("正在下载，请稍后"), BoxIcon::None);
        return;
    }
    if (!uninstaller) {
        m_dialogs.message(FailureCaption,
                          QStringLiteral("没有找到“%1”的卸载程序，没有删除任何文件。").arg(gameName), BoxIcon::None);
        return;
    }
    if (!m_dialogs.askYesNo(QStringLiteral("信息"), QStringLiteral("确定要卸载“%1”吗？").arg(gameName)))
        return;
    // The answer may have come after something else started.
    if (busy()) {
        m_dialogs.message(AppTitle, QStringLiteral("正在下载，请稍后"), BoxIcon::None);
        return;
    }

    m_uninstalling = true;
    qCInfo(lcInstall).noquote() << "uninstall of" << gameName << "with" << uninstaller->commandLine;
    ProgramRunner::Events events;
    events.preparing = [this, command = uninstaller->commandLine] { showPreparing(command); };
    events.started = [this] { hidePreparing(); };
    events.ended = [this, gameName](ProgramRunner::Outcome outcome) {
        // Not inside the runner's own call.
        QMetaObject::invokeMethod(
            this, [this, gameName, outcome] { uninstallEnded(gameName, outcome); }, Qt::QueuedConnection);
    };
    // A Windows command line goes through runWindowsCommandLine(), which the base runner answers
    // with NotStarted; any other command line is passed as the program itself, with no arguments.
    if (uninstaller->windows)
        m_runner.runWindowsCommandLine(uninstaller->commandLine, m_parts.programFolder, setupEnvironment(),
                                       std::move(events));
    else
        m_runner.run(uninstaller->commandLine, {}, m_parts.programFolder, setupEnvironment(), std::move(events));
}

void SetupInstaller::uninstallEnded(const QString &gameName, ProgramRunner::Outcome outcome)
{
    hidePreparing();
    m_uninstalling = false;
    // Jobs queued while the uninstaller ran start on a later turn of the event loop.
    if (!m_queue.isEmpty())
        startNextSoon();
    if (outcome == ProgramRunner::Outcome::NotStarted) {
        QString text = QStringLiteral("启动“%1”的卸载程序失败").arg(gameName);
        const QString detail = m_runner.failureDetail();
        if (!detail.isEmpty())
            text += QStringLiteral("\n\n") + detail;
        m_dialogs.message(FailureCaption, text, BoxIcon::None);
        return;
    }
    // Cancelled reports nothing, and Ended counts with any exit code.
    if (outcome == ProgramRunner::Outcome::Ended)
        emit installedGamesChanged();
}

void SetupInstaller::showPreparing(const QString &path)
{
    // The window comes back for the wait, and its cancel button ends it.
    m_preparingShown = true;
    // A download window that is already open keeps its game and progress; only a finished one is
    // begun anew with path.
    if (m_view->isFinished())
        m_view->begin(path);
    m_view->setStatus(WineProgramRunner::PreparingText);
    m_view->setBusy(true);
}

void SetupInstaller::hidePreparing()
{
    if (!m_preparingShown)
        return;
    m_preparingShown = false;
    m_view->setBusy(false);
    if (!m_view->isFinished())
        m_view->end();
}

void SetupInstaller::reportDownloadFailure(bool withErrorIcon)
{
    m_dialogs.message(FailureCaption, DownloadFailed, withErrorIcon ? BoxIcon::Error : BoxIcon::None);
    // The home page opens only when a callback is given and the URL is valid.
    if (m_parts.openAddress && m_parts.homePage.isValid())
        m_parts.openAddress(m_parts.homePage);
}

bool SetupInstaller::ask(InstallJob::Kind kind, int32_t id, const QString &downloadAddress,
                         std::function<void()> startInstalled)
{
    const bool update = kind == InstallJob::Kind::Update;
    // The id alone decides, so an install and an update of the same game also count as already
    // there.
    const bool alreadyThere = (m_current && m_current->id() == id)
        || std::any_of(m_queue.cbegin(), m_queue.cend(), [id](const InstallJob *job) { return job->id() == id; });
    if (alreadyThere) {
        m_dialogs.message(AppTitle, QStringLiteral("正在下载，请稍后"), BoxIcon::None);
        return false;
    }
    const QString question = update ? QStringLiteral("该游戏已经有了更新版本，您要更新安装么？")
                                    : QStringLiteral("你尚未安装此游戏，要下载安装么？");
    if (!m_dialogs.askYesNo(QStringLiteral("信息"), question))
        return false;

    const QString name = m_parts.gameName ? m_parts.gameName(id) : QString();
    auto *job = new InstallJob(kind, id, name, downloadAddress, this);
    job->setStartInstalled(std::move(startInstalled));
    // The answer may have come after the other one ended.
    if (busy() || !m_queue.isEmpty()) {
        m_queue.append(job);
        m_view->setQueued(int(m_queue.size()));
        qCInfo(lcInstall).noquote() << (update ? "update" : "install") << "of game" << id << "queued, place"
                                    << m_queue.size();
        emit jobStateChanged(name, InstallJob::State::Waiting);
        const QString named = name.isEmpty() ? QStringLiteral("该游戏") : QStringLiteral("“%1”").arg(name);
        m_dialogs.message(AppTitle, QStringLiteral("%1已加入下载队列，将在前面的下载完成后开始。").arg(named),
                          BoxIcon::Information);
        // With nothing busy, the head of the queue starts on the next turn of the event loop, so
        // older jobs go first.
        startNextSoon();
        return true;
    }
    start(job);
    return true;
}

void SetupInstaller::startNextSoon()
{
    // Never inside the flow that just ended: its caller is still on the stack.
    QMetaObject::invokeMethod(this, &SetupInstaller::startNext, Qt::QueuedConnection);
}

void SetupInstaller::startNext()
{
    // A call that finds a job or an uninstall under way does nothing; jobEnded() or
    // uninstallEnded() schedules the next try.
    if (busy() || m_queue.isEmpty())
        return;
    InstallJob *next = m_queue.takeFirst();
    m_view->setQueued(int(m_queue.size()));
    start(next);
}

int SetupInstaller::dropQueue()
{
    const int dropped = int(m_queue.size());
    // The queue is emptied first and each job is disconnected before cancel(), so the Cancelled
    // end of a Waiting job reaches nothing here.
    for (InstallJob *job : std::exchange(m_queue, {})) {
        job->disconnect(this);
        job->cancel();
        job->deleteLater();
    }
    m_view->setQueued(0);
    if (dropped)
        qCInfo(lcInstall) << dropped << "queued installs dropped";
    return dropped;
}

void SetupInstaller::start(InstallJob *job)
{
    m_current = job;
    connect(job, &InstallJob::connected, this, [this] { m_view->setStatus(QStringLiteral("开始下载")); });
    connect(job, &InstallJob::progress, this, [this, job](qint64 received, qint64 total) {
        m_view->setProgress(received, total);
        emit downloadProgress(job->gameName(), received, total);
    });
    connect(job, &InstallJob::retrying, this, [this](int delayMs) {
        // The delay is rounded up to whole seconds: 1500 ms shows 2 and 1000 ms shows 1.
        m_view->setStatus(QStringLiteral("下载中断，%1秒后重新连接").arg((delayMs + 999) / 1000));
    });
    connect(job, &InstallJob::stateChanged, this, [this, job](InstallJob::State state) { jobMovedOn(job, state); });
    // Queued: the job may end inside a call of its own.
    connect(job, &InstallJob::finished, this, [this, job] { jobEnded(job); }, Qt::QueuedConnection);

    const QString setupPath = setupFilePath(job->id());
    m_view->setGameName(job->gameName());
    // The view is begun before the job starts, so the first state change and progress find it
    // ready.
    m_view->begin(setupPath);
    InstallJob::Tools tools;
    tools.download = m_download;
    tools.runner = &m_runner;
    tools.setupPath = setupPath;
    tools.workingFolder = m_parts.programFolder;
    tools.environment = setupEnvironment();
    job->start(tools);
}

void SetupInstaller::jobMovedOn(InstallJob *job, InstallJob::State state)
{
    emit jobStateChanged(job->gameName(), state);
    switch (state) {
    case InstallJob::State::PreparingWindows:
        // The wait is shown in the view, whose cancel button then reaches the job through
        // cancel().
        showPreparing(setupFilePath(job->id()));
        break;
    case InstallJob::State::RunningSetup:
        hidePreparing();
        if (!m_view->isFinished())
            m_view->end();
        break;
    default:
        break;
    }
}

void SetupInstaller::jobEnded(InstallJob *job)
{
    // finished arrives queued, so a job that is no longer current by then is ignored.
    if (job != m_current)
        return;
    m_current = nullptr;
    job->disconnect(this);
    // The job is deleted only later, so it and the startInstalled reference stay valid to the end
    // of this function.
    job->deleteLater();
    const std::function<void()> &startInstalled = job->startInstalled();
    hidePreparing();
    if (!m_view->isFinished())
        m_view->end();
    const bool update = job->kind() == InstallJob::Kind::Update;
    Outcome outcome = Outcome::Cancelled;
    // A file error shows the error icon and starts the installed version. A network failure shows
    // the plain message only, and a failed setup shows nothing. With no failure the outcome is
    // Installed when the job is Done and Cancelled otherwise.
    switch (job->failure()) {
    case InstallJob::Failure::DownloadFile:
        outcome = Outcome::Failed;
        reportDownloadFailure(true);
        if (startInstalled)
            startInstalled();
        break;
    case InstallJob::Failure::Download:
        outcome = Outcome::Failed;
        reportDownloadFailure(false);
        break;
    case InstallJob::Failure::SetupNotStarted: {
        outcome = Outcome::Failed;
        QString text = QStringLiteral("启动游戏安装程序失败");
        if (!job->failureDetail().isEmpty())
            text += QStringLiteral("\n\n") + job->failureDetail();
        m_dialogs.message(FailureCaption, text, BoxIcon::None);
        // An update whose setup did not start falls back to the installed version through
        // startInstalled.
        if (update) {
            if (startInstalled)
                startInstalled();
        } else {
            // An install looks at the icons all the same.
            emit installIconsChanged();
        }
        break;
    }
    case InstallJob::Failure::SetupFailed:
        outcome = Outcome::Failed;
        break;
    case InstallJob::Failure::None:
        outcome = job->state() == InstallJob::State::Done ? Outcome::Installed : Outcome::Cancelled;
        break;
    }
    if (job->setupRan())
        emit installIconsChanged();
    emit installEnded(job->gameName(), outcome);
    // The next queued job starts from the event loop, after this job's end has been reported.
    if (!m_queue.isEmpty())
        startNextSoon();
}
