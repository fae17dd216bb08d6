#pragma once

#include "wine/gameprocess.h"
#include "wine/wineprefix.h"

#include <QByteArray>

// Starts games as DetachedGameProcess does, except that a Windows executable
// runs through Wine in the client's prefix (quiet, no menu entries, code
// page 936) with its own folder as working folder, where Windows games look
// for their files. A Windows game gets the command line the Windows client
// gave it: its quoted Windows path, then the arguments joined by single
// spaces and not quoted, through the prefix's start helper.
class WineGameProcess : public DetachedGameProcess
{
public:
    explicit WineGameProcess(WinePrefix prefix) : m_prefix(std::move(prefix)) {}

    bool startGame(const QString &program, const QStringList &arguments,
                   const QString &workingFolder) override;

    // The folder a Windows game at path runs in.
    static QString gameFolder(const QString &path);

private:
    WinePrefix m_prefix;
};

// Whether the file starts with "MZ", as Windows executables do.
bool isWindowsExecutable(const QString &path);

// The Windows command line of a program: its path quoted, then, when there
// are any, the arguments joined by single spaces as they are.
QString windowsCommandLine(const QString &windowsPath, const QStringList &arguments);

// The program of a Windows command line: up to the closing quote when it
// starts with one, else up to the first ".exe" followed by a space or the
// end, else up to the first space.
QString windowsCommandProgram(const QString &commandLine);

// The arguments of the start helper for a command line and a working
// folder (a Windows path, or empty for the helper's own), both as
// hexadecimal UTF-8 so that nothing on the way quotes or re-encodes them;
// wait makes the helper return the program's exit code once it and what it
// started have ended.
QStringList startHelperArguments(const QString &helper, const QString &commandLine, const QString &windowsFolder,
                                 bool wait);

// The client's tavrinhub-start.exe beside the program, or where the
// package installs it (../lib/tavrinhub); empty when it is not there.
QString findWineStartHelper(const QString &programDir);
