#pragma once

#include <QString>
#include <QStringList>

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
