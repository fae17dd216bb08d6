/*
 * Carries one game install or update through its states. start() connects the shared HttpDownload
 * to the job and fetches the setup into setupPath. downloadEnded() drops those connections and
 * then either ends the job or hands the file to the ProgramRunner in runSetup(), whose Events
 * callbacks move the state on. Every end goes through end(), which keeps only the first one, so
 * finished is emitted at most once per job. setState() emits stateChanged only on a real change.
 */
#include "install/installjob.h"

#include "install/installlog.h"
#include "install/programrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

InstallJob::InstallJob(Kind kind, int32_t id, QString gameName, QString address, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_id(id)
    , m_gameName(std::move(gameName))
    , m_address(std::move(address))
{
}

void InstallJob::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void InstallJob::start(const Tools &tools)
{
    // Only a Waiting job starts; a second call, or one after cancel(), does nothing.
    if (m_state != State::Waiting)
        return;
    m_tools = tools;
    QDir().mkpath(QFileInfo(m_tools.setupPath).absolutePath());
    // A leftover setup file that cannot be removed is only logged, and the download still starts.
    if (QFile::exists(m_tools.setupPath) && !QFile::remove(m_tools.setupPath))
        qCWarning(lcInstall).noquote() << "the old setup file could not be deleted:" << m_tools.setupPath;

    HttpDownload *download = m_tools.download;
    connect(download, &HttpDownload::connected, this, &InstallJob::connected);
    connect(download, &HttpDownload::packetReceived, this, &InstallJob::progress);
    connect(download, &HttpDownload::retrying, this,
            [this](int, int delayMs, qint64, const QString &) { emit retrying(delayMs); });
    // A Windows setup is coming: its environment is made while it downloads.
    connect(download, &HttpDownload::headArrived, this, [this](const QByteArray &head) {
        if (head.startsWith("MZ"))
            m_tools.runner->prepareAhead();
    });
    connect(download, &HttpDownload::finished, this, &InstallJob::downloadEnded);
    qCInfo(lcInstall).noquote() << (m_kind == Kind::Update ? "update" : "install") << "of game" << m_id << "from"
                                << m_address;
    setState(State::Downloading);
    download->start(m_address, m_tools.setupPath);
}

void InstallJob::cancel()
{
    switch (m_state) {
    case State::Waiting:
        // Nothing runs yet, so the job ends here. While downloading, the end comes later through
        // downloadEnded(), whose default case gives Cancelled; while preparing, it comes through
        // the runner's ended(Cancelled). A running setup and an ended job are left alone.
        end(State::Cancelled);
        break;
    case State::Downloading:
        m_tools.download->abort();
        // The Windows environment made meanwhile is not needed now.
        m_tools.runner->cancel();
        break;
    case State::PreparingWindows:
        m_tools.runner->cancel();
        break;
    default:
        break;
    }
}

void InstallJob::downloadEnded(HttpDownload::Result result)
{
    // The download is shared with later jobs, so every connection to this job is cut first and its
    // next use sends nothing here.
    disconnect(m_tools.download, nullptr, this, nullptr);
    switch (result) {
    case HttpDownload::Result::Succeeded:
        return runSetup();
    case HttpDownload::Result::FileError:
        qCWarning(lcInstall).noquote() << "setup download of game" << m_id
                                       << "failed:" << m_tools.download->errorString();
        return end(State::Failed, Failure::DownloadFile);
    case HttpDownload::Result::Failed:
        return end(State::Failed, Failure::Download);
    // Any other result, such as an abort, ends the job as Cancelled with no failure.
    default:
        return end(State::Cancelled);
    }
}

void InstallJob::runSetup()
{
    ProgramRunner::Events events;
    events.preparing = [this] { setState(State::PreparingWindows); };
    events.started = [this] { setState(State::RunningSetup); };
    events.ended = [this](ProgramRunner::Outcome outcome) {
        switch (outcome) {
        case ProgramRunner::Outcome::Cancelled:
            return end(State::Cancelled);
        case ProgramRunner::Outcome::NotStarted:
            m_failureDetail = m_tools.runner->failureDetail();
            return end(State::Failed, Failure::SetupNotStarted);
        case ProgramRunner::Outcome::Ended:
            // Set for any exit code, so setupRan() is true even when the job then fails.
            m_setupRan = true;
            // A setup that ends with an error code (NSIS: 1 cancelled, 2
            // aborted) has not installed the game.
            if (m_tools.runner->lastExitCode() != 0)
                return end(State::Failed, Failure::SetupFailed);
            return end(State::Done);
        }
    };
    // ended may be called inside run() itself, so the job can already be over when this returns.
    m_tools.runner->run(m_tools.setupPath, {}, m_tools.workingFolder, m_tools.environment, std::move(events));
    // Being started (the events may have moved the job on already).
    if (m_state == State::Downloading)
        setState(State::RunningSetup);
}

void InstallJob::end(State state, Failure failure)
{
    // A second end is ignored and keeps the first state and failure.
    if (isOver())
        return;
    m_failure = failure;
    setState(state);
    emit finished();
}
