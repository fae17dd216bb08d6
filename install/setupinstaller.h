#pragma once

#include "catalog/launch.h"
#include "install/downloadview.h"
#include "install/installjob.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "install/programrunner.h"

class Dialogs;
class HttpDownload;

// Installs or updates a game: asks, then runs an InstallJob (its setup
// program downloaded into the "Setup" folder while the download window shows
// the progress, run and waited for on the event loop) and, once it has
// ended, says how and has the install icons refreshed. One job at a time;
// one asked for meanwhile (of another game) waits in a queue, in memory
// only, and starts when the one before it has ended.
class SetupInstaller : public QObject, public InstallFlow
{
    Q_OBJECT

public:
    // How an install or update ended; Cancelled also when the run ends.
    enum class Outcome { Installed, Failed, Cancelled };
    Q_ENUM(Outcome)

    struct Parts
    {
        QString programFolder;  // ends with "/"
        QString registryPath;   // where the setup program records the game
        QUrl homePage;          // opened when a download fails
        std::function<void(const QUrl &)> openAddress;
        // The name of a catalog game, shown while its setup downloads.
        std::function<QString(int32_t id)> gameName;
    };

    // dialogs and runner must outlive the installer.
    SetupInstaller(Parts parts, Dialogs &dialogs, ProgramRunner &runner, QObject *parent = nullptr);
    ~SetupInstaller() override;

    void installGame(int32_t id, const QString &downloadAddress) override;
    bool updateGame(int32_t id, const QString &downloadAddress, std::function<void()> startInstalled) override;
    // Removes an installed game with the uninstaller its setup recorded:
    // asks first, runs it and waits as for a setup program, then the
    // installed games are read again. Without an uninstaller the player is
    // told and nothing is deleted.
    void uninstallGame(const QString &gameName, const std::optional<UninstallCommand> &uninstaller);

    // The window that shows downloads; null goes back to showing nothing.
    // It must stay alive until replaced.
    void setView(DownloadView *view);
    DownloadView &view() const { return *m_view; }
    HttpDownload &download() const { return *m_download; }
    // A job or an uninstaller is under way.
    bool busy() const { return m_current || m_uninstalling; }
    // The job under way, or null.
    InstallJob *currentJob() const { return m_current; }
    // How many installs and updates wait.
    int queued() const { return int(m_queue.size()); }
    // Forgets those that wait (the run ends); how many there were.
    int dropQueue();

    // "<program folder>Setup/<id>.exe"; a negative id keeps its sign.
    QString setupFilePath(int32_t id) const;
    // The setup program's environment: the client's, with the program
    // folder first on PATH (for tavrinhub-reg) and TAVRINHUB_REGISTRY set.
    QProcessEnvironment setupEnvironment() const;

signals:
    // A setup program has run (or could not be started by an install): the
    // registry may say something new about the installed games.
    void installIconsChanged();
    // An uninstaller has run: games may be gone, so the views are built anew.
    void installedGamesChanged();
    // While a setup downloads: bytes so far and the total (-1 while unknown).
    void downloadProgress(const QString &gameName, qint64 received, qint64 total);
    // An install or update is over, whichever way.
    void installEnded(const QString &gameName, SetupInstaller::Outcome outcome);
    // A job has been queued or started (state Waiting or Downloading), or
    // has moved on.
    void jobStateChanged(const QString &gameName, InstallJob::State state);

private:
    // Both entry points; the result is UpdateGame's.
    bool ask(InstallJob::Kind kind, int32_t id, const QString &downloadAddress, std::function<void()> startInstalled);
    void startNextSoon();
    void startNext();
    void start(InstallJob *job);
    void jobMovedOn(InstallJob *job, InstallJob::State state);
    void jobEnded(InstallJob *job);
    void reportDownloadFailure(bool withErrorIcon);
    void uninstallEnded(const QString &gameName, ProgramRunner::Outcome outcome);
    // The download window comes back for a wait without a measure.
    void showPreparing(const QString &path);
    void hidePreparing();

    Parts m_parts;
    Dialogs &m_dialogs;
    ProgramRunner &m_runner;
    HttpDownload *m_download;
    HeadlessDownloadView m_headless;
    DownloadView *m_view = &m_headless;
    bool m_uninstalling = false;
    bool m_preparingShown = false;
    InstallJob *m_current = nullptr;
    QList<InstallJob *> m_queue;
};
