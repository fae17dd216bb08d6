#pragma once

#include "catalog/launch.h"
#include "install/downloadview.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Dialogs;
class HttpDownload;
class ProgramRunner;

// Installs or updates a game: asks, downloads its setup program into the
// "Setup" folder while the download window shows the progress, runs it,
// waits for it with the windows still painting and the session served, and
// has the install icons refreshed. One install or update at a time; one
// asked for meanwhile (of another game) waits in a queue, in memory only,
// and starts when the one before it has ended.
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
    bool updateGame(int32_t id, const QString &downloadAddress) override;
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
    // A download or a setup program is under way.
    bool busy() const { return m_busy; }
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

private:
    enum class Kind { Install, Update };
    struct Pending
    {
        Kind kind;
        int32_t id;
        QString address;
    };
    // The steps of both entry points; the result is UpdateGame's.
    bool run(Kind kind, int32_t id, const QString &downloadAddress);
    // The steps after the question: download, setup, refresh.
    bool carryOut(Kind kind, int32_t id, const QString &downloadAddress);
    void startNextSoon();
    void startNext();
    void reportDownloadFailure(bool withErrorIcon);

    Parts m_parts;
    Dialogs &m_dialogs;
    ProgramRunner &m_runner;
    HttpDownload *m_download;
    HeadlessDownloadView m_headless;
    DownloadView *m_view = &m_headless;
    bool m_busy = false;
    std::optional<int32_t> m_current; // the game being installed or updated
    QString m_currentName;
    QList<Pending> m_queue;
};
