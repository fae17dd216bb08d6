#include "install/programrunner.h"

#include "install/installlog.h"
#include "wine/gameprocess.h"

#include <QEventLoop>
#include <QProcess>

#include <memory>

ProgramRunner::Outcome LocalProgramRunner::runAndWait(const QString &program, const QStringList &arguments,
                                                      const QString &workingFolder,
                                                      const QProcessEnvironment &environment)
{
    const auto command = ProgramCommand::forFile(program, arguments);
    if (!command) {
        qCWarning(lcInstall).noquote() << "cannot start" << program;
        return Outcome::NotStarted;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(command->program);
    process->setArguments(command->arguments);
    process->setWorkingDirectory(workingFolder);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());

    QEventLoop loop;
    bool ended = false;
    QObject::connect(process.get(), &QProcess::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(process.get(), &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    process->start();
    if (!process->waitForStarted(-1)) {
        qCWarning(lcInstall).noquote() << "cannot start" << program << "-" << process->errorString();
        return Outcome::NotStarted;
    }
    qCInfo(lcInstall).noquote() << "setup program started:" << program;
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    if (!ended && process->state() != QProcess::NotRunning) {
        // Deleting a running QProcess would kill the player's setup program.
        process->disconnect();
        process.release();
        qCInfo(lcInstall).noquote() << "setup program left running:" << program;
        return Outcome::Abandoned;
    }
    m_exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    qCInfo(lcInstall).noquote() << "setup program ended with" << process->exitCode() << ":" << program;
    return Outcome::Ended;
}

bool LocalProgramRunner::startDetached(const QString &program, const QString &workingFolder)
{
    const auto command = ProgramCommand::forFile(program, {});
    return command && QProcess::startDetached(command->program, command->arguments, workingFolder);
}
