#pragma once

#include "catalog/launch.h"

class Dialogs;

// Until setup programs can be downloaded and run: says plainly that the game
// cannot be installed or updated from here yet, and starts nothing.
class InterimInstallFlow : public InstallFlow
{
public:
    explicit InterimInstallFlow(Dialogs &dialogs) : m_dialogs(dialogs) {}
    void InstallGame(int32_t id, const QString &downloadAddress) override;
    bool UpdateGame(int32_t id, const QString &downloadAddress) override;

private:
    Dialogs &m_dialogs;
};
