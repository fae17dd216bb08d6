/*
 * Runs a program as a child QProcess on the local system. run() turns the file into a command with
 * ProgramCommand::forFile, starts it with output forwarded and input from the null device, and
 * reports through the caller's Events. ended() records the exit code, schedules the process's
 * deletion and calls ended once. startDetached() launches a program that the runner does not
 * follow.
 */
#include "install/programrunner.h"

#include "install/installlog.h"
#include "wine/gameprocess.h"

#include <QProcess>

LocalProgramRunner::LocalProgramRunner() = default;

LocalProgramRunner::~LocalProgramRunner()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Deleting a running QProcess would kill the player's setup program.
        m_process->disconnect();
        qCInfo(lcInstall).noquote() << "setup program left running:" << m_program;
        (void)m_process.release();
    }
}

void LocalProgramRunner::run(const QString &program, const QStringList &arguments, const QString &workingFolder,
                             const QProcessEnvironment &environment, Events events)
{
    const auto command = ProgramCommand::forFile(program, arguments);
    // An unusable file, or a run while the last process still runs, is reported as NotStarted
    // before run() returns; the running process keeps its own events.
    if (!command || (m_process && m_process->state() != QProcess::NotRunning)) {
        qCWarning(lcInstall).noquote() << "cannot start" << program;
        if (events.ended)
            events.ended(Outcome::NotStarted);
        return;
    }
    m_events = std::move(events);
    m_program = program;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(command->program);
    m_process->setArguments(command->arguments);
    m_process->setWorkingDirectory(workingFolder);
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    QProcess *process = m_process.get();
    QObject::connect(process, &QProcess::started, process, [this] {
        qCInfo(lcInstall).noquote() << "setup program started:" << m_program;
        if (m_events.started)
            m_events.started();
    });
    QObject::connect(process, &QProcess::finished, process, [this] { ended(); });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished, which calls ended() there.
        if (error == QProcess::FailedToStart)
            ended();
    });
    process->start();
}

void LocalProgramRunner::ended()
{
    // Not deleted here: this runs inside the process's own signal.
    QProcess *process = m_process.get();
    process->disconnect();
    Outcome outcome = Outcome::Ended;
    if (process->error() == QProcess::FailedToStart) {
        qCWarning(lcInstall).noquote() << "cannot start" << m_program << "-" << process->errorString();
        outcome = Outcome::NotStarted;
    } else {
        // A crash gives -1, so lastExitCode() is non-zero; a program that never started leaves the
        // previous exit code in place.
        m_exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        qCInfo(lcInstall).noquote() << "setup program ended with" << process->exitCode() << ":" << m_program;
    }
    QProcess *done = m_process.release();
    done->deleteLater();
    // The callback is taken out and the events cleared before it is called, so a callback that
    // starts a new run keeps that run's events.
    const auto callback = std::exchange(m_events.ended, {});
    m_events = {};
    if (callback)
        callback(outcome);
}

bool LocalProgramRunner::startDetached(const QString &program, const QString &workingFolder)
{
    const auto command = ProgramCommand::forFile(program, {});
    return command && QProcess::startDetached(command->program, command->arguments, workingFolder);
}
