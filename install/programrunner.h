#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

// Starts the programs the install and update flows fetch: a game's setup
// program or uninstaller, which the flow waits for, and the client's
// updater, which runs on its own. Never through a shell. A runner for a Wine
// prefix of the client's own can take the place of the local one. One run at
// a time; the caller waits for its end on the event loop.
class ProgramRunner
{
public:
    enum class Outcome {
        NotStarted,
        Ended,     // with any exit code
        Cancelled, // the player stopped what had to come before the program
    };

    // What a run tells its caller. ended comes once, possibly before run()
    // returns (a program that cannot be started).
    struct Events
    {
        // What the program needs is being made first (the Windows environment): seconds.
        std::function<void()> preparing;
        // The program runs.
        std::function<void()> started;
        std::function<void(Outcome)> ended;
    };

    virtual ~ProgramRunner() = default;
    // Starts program with its arguments; environment is the program's whole
    // environment.
    virtual void run(const QString &program, const QStringList &arguments, const QString &workingFolder,
                     const QProcessEnvironment &environment, Events events) = 0;
    // Runs a Windows command line as Windows' CreateProcess takes it (a
    // program recorded by a Windows setup, with its arguments) and waits for
    // it and for what it starts. workingFolder is a Unix folder. Only a
    // runner for a Wine prefix can.
    virtual void runWindowsCommandLine(const QString &commandLine, const QString &workingFolder,
                                       const QProcessEnvironment &environment, Events events)
    {
        Q_UNUSED(commandLine);
        Q_UNUSED(workingFolder);
        Q_UNUSED(environment);
        if (events.ended)
            events.ended(Outcome::NotStarted);
    }
    // Stops what is being made before the program (ended(Cancelled)); a
    // program that runs is never stopped.
    virtual void cancel() {}
    // A Windows program is on its way (its first bytes arrived): what
    // running it needs may be made meanwhile.
    virtual void prepareAhead() {}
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
    LocalProgramRunner();
    // A program still running is left running: it is the player's setup.
    ~LocalProgramRunner() override;

    void run(const QString &program, const QStringList &arguments, const QString &workingFolder,
             const QProcessEnvironment &environment, Events events) override;
    bool startDetached(const QString &program, const QString &workingFolder) override;
    int lastExitCode() const override { return m_exitCode; }

private:
    void ended();

    std::unique_ptr<QProcess> m_process;
    QString m_program;
    Events m_events;
    int m_exitCode = 0;
};
