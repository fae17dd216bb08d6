#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts the programs the install and update flows fetch: a game's setup
// program, which the flow waits for, and the client's updater, which runs
// on its own. Never through a shell. A runner for a Wine prefix of the
// client's own can take the place of the local one.
class ProgramRunner
{
public:
    enum class Outcome {
        NotStarted,
        Ended,     // with any exit code
        Abandoned, // the program is ending; the setup program is left running
        Cancelled, // the player stopped what had to come before the program
    };

    virtual ~ProgramRunner() = default;
    // Starts program with its arguments and waits for its end while the
    // calling thread's events keep being dispatched. environment is the
    // whole environment of the program.
    virtual Outcome runAndWait(const QString &program, const QStringList &arguments, const QString &workingFolder,
                               const QProcessEnvironment &environment) = 0;
    // Runs a Windows command line as Windows' CreateProcess takes it (a
    // program recorded by a Windows setup, with its arguments) and waits as
    // RunAndWait does, for it and for what it starts. workingFolder is a
    // Unix folder. Only a runner for a Wine prefix can.
    virtual Outcome runWindowsCommandLine(const QString &commandLine, const QString &workingFolder,
                                          const QProcessEnvironment &environment)
    {
        Q_UNUSED(commandLine);
        Q_UNUSED(workingFolder);
        Q_UNUSED(environment);
        return Outcome::NotStarted;
    }
    // Starts program with no arguments and lets it run; false when it could not be started.
    virtual bool startDetached(const QString &program, const QString &workingFolder) = 0;
    // Why the last program was not started, for the player; empty when
    // there is nothing to add to the failure itself.
    virtual QString failureDetail() const { return QString(); }
    // The exit code of the last program that Ended (0 when none did).
    virtual int lastExitCode() const { return 0; }
};

// The local system: a Windows program ("MZ") through `wine` when Wine is
// installed, anything else made executable and started directly.
class LocalProgramRunner : public ProgramRunner
{
public:
    Outcome runAndWait(const QString &program, const QStringList &arguments, const QString &workingFolder,
                       const QProcessEnvironment &environment) override;
    bool startDetached(const QString &program, const QString &workingFolder) override;
    int lastExitCode() const override { return m_exitCode; }

private:
    int m_exitCode = 0;
};
