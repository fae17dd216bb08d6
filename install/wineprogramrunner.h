#pragma once

#include "install/programrunner.h"
#include "wine/wineprefix.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

// Runs Windows setup and update programs in the client's Wine prefix and
// everything else as the runner it wraps does. A prefix that is not there
// yet is made first (Events::preparing; cancel() stops it), or meanwhile
// when prepareAhead() is told a Windows program is coming; after a Windows
// program the prefix's server is waited for, so that what the program
// recorded is in "user.reg" before the icons are read.
class WineProgramRunner : public QObject, public ProgramRunner
{
    Q_OBJECT

public:
    // other must outlive the runner.
    WineProgramRunner(ProgramRunner &other, WinePrefix prefix, QObject *parent = nullptr);
    ~WineProgramRunner() override;

    void run(const QString &program, const QStringList &arguments, const QString &workingFolder,
             const QProcessEnvironment &environment, Events events) override;
    void runWindowsCommandLine(const QString &commandLine, const QString &workingFolder,
                               const QProcessEnvironment &environment, Events events) override;
    void cancel() override;
    void prepareAhead() override;
    bool startDetached(const QString &program, const QString &workingFolder) override;
    QString failureDetail() const override { return m_failure; }
    int lastExitCode() const override { return m_other.lastExitCode(); }

    const WinePrefix &prefix() const { return m_prefix; }
    // The prefix is being made (ahead of a program or for one).
    bool preparing() const { return m_preparation != nullptr; }

    static const QString PreparingText;

private:
    struct Pending
    {
        QString program; // checked for the 32-bit support it needs
        QStringList arguments;
        QString workingFolder;
        QProcessEnvironment environment;
        Events events;
    };
    // Nothing to make: the prefix and its Chinese locale are there.
    bool ready() const;
    void startPreparation();
    void preparationEnded(const WinePrefix::Outcome &outcome);
    // The program itself, in the prepared prefix.
    void runPrepared(Pending pending);
    void end(Outcome outcome);

    ProgramRunner &m_other;
    WinePrefix m_prefix;
    QPointer<WinePrefixTask> m_preparation;
    QElapsedTimer m_preparationClock;
    QPointer<WinePrefixTask> m_serverWait;
    std::optional<Pending> m_pending; // waits for the preparation
    Events m_events;                  // of the run under way
    QString m_failure;
};
