#pragma once

#include "install/programrunner.h"
#include "wine/wineprefix.h"

#include <functional>

class DownloadView;

// Runs Windows setup and update programs in the client's Wine prefix and
// everything else as the runner it wraps does. A prefix that is not there
// yet is made first while the download window says so ("正在准备Windows运行环境";
// its cancel button stops it), and after a Windows program the prefix's
// server is waited for, so that what the program recorded is in "user.reg"
// before the icons are read.
class WineProgramRunner : public ProgramRunner
{
public:
    // other and the view must outlive the runner; view may give null (no window).
    WineProgramRunner(ProgramRunner &other, WinePrefix prefix, std::function<DownloadView *()> view);

    Outcome runAndWait(const QString &program, const QStringList &arguments, const QString &workingFolder,
                       const QProcessEnvironment &environment) override;
    Outcome runWindowsCommandLine(const QString &commandLine, const QString &workingFolder,
                                  const QProcessEnvironment &environment) override;
    bool startDetached(const QString &program, const QString &workingFolder) override;
    QString failureDetail() const override { return m_failure; }
    int lastExitCode() const override { return m_other.lastExitCode(); }

    const WinePrefix &prefix() const { return m_prefix; }

    static const QString PreparingText;

private:
    // Makes the prefix when needed; false with m_failure set, or when cancelled.
    bool prepare(const QString &program, bool &cancelled);
    // After a Windows program: its records reach "user.reg".
    void waitForRegistry();

    ProgramRunner &m_other;
    WinePrefix m_prefix;
    std::function<DownloadView *()> m_view;
    QString m_failure;
};
