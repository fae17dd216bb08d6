#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How a program file is started on this system: a Windows executable (a
// file starting with "MZ") through `wine` found on PATH, any other file
// directly, made executable when it is not. Nothing when it cannot be
// started (missing, or a Windows program without Wine).
struct ProgramCommand
{
    QString program;
    QStringList arguments;
    static std::optional<ProgramCommand> forFile(const QString &path, const QStringList &arguments);
};

// Starts a game program and lets it run on its own: the client neither waits
// for it nor watches it. Arguments go to the program one by one, never
// through a shell.
class GameProcessStarter
{
public:
    virtual ~GameProcessStarter() = default;
    // False when the program could not be started; nothing is reported.
    virtual bool startGame(const QString &program, const QStringList &arguments,
                           const QString &workingFolder) = 0;
};

// The real starter. A Windows executable (a file starting with "MZ") runs
// through `wine` found on PATH, and does not run without it; any other file
// is made executable when it is not and started directly. A relative program
// path is taken relative to workingFolder.
class DetachedGameProcess : public GameProcessStarter
{
public:
    bool startGame(const QString &program, const QStringList &arguments,
                   const QString &workingFolder) override;
};
