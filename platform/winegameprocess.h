#pragma once

#include "platform/gameprocess.h"
#include "platform/wineprefix.h"

// Starts games as DetachedGameProcess does, except that a Windows executable
// runs through `wine` in the client's prefix (quiet, no menu entries) with
// its own folder as working folder, where Windows games look for their files.
class WineGameProcess : public DetachedGameProcess
{
public:
    explicit WineGameProcess(WinePrefix prefix) : m_prefix(std::move(prefix)) {}

    bool startGame(const QString &program, const QStringList &arguments,
                   const QString &workingFolder) override;

    // The folder a Windows game at path runs in.
    static QString GameFolder(const QString &path);

private:
    WinePrefix m_prefix;
};

// Whether the file starts with "MZ", as Windows executables do.
bool IsWindowsExecutable(const QString &path);
