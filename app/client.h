#pragma once

#include "catalog/catalog.h"
#include "catalog/launch.h"
#include "desktop/adapteraddress.h"
#include "files/programfolder.h"
#include "files/registry.h"
#include "install/downloadworker.h"
#include "session/portalconfig.h"
#include "session/portalsession.h"
#include "store/accounts.h"
#include "store/settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Connection;
class Dialogs;
class DownloadView;
class GameProcessStarter;
class ProgramRunner;
class QTimer;
class SelfUpdater;
class SetupInstaller;

// The client without its windows: the registry, the catalog, the saved
// accounts, the connection and session with the portal, game launch, the
// install and update flow, the background downloads, the self-update, the
// retry of the first connection and the save at exit. Windows show its state
// and hand it the player's actions; the login box's content is given to
// start().
class Client : public QObject
{
    Q_OBJECT

public:
    // What a run is made of; tests put in their own.
    struct Environment
    {
        QString programFolder;                  // ends with "/"
        PortalConfig config;
        QString registryPath;                   // the per-user registry file
        QString winePrefix;                     // where Windows games run; empty: none
        QString wineStartHelper;                // tavrinhub-start.exe; empty: none
        GameProcessStarter *starter = nullptr;  // null: detached processes
        InstallFlow *install = nullptr;         // null: setup programs downloaded and run
        ProgramRunner *runner = nullptr;        // null: setup programs and the updater run here
        bool packageManaged = false;            // an installed client: updated by the package manager
        // The run's own, from the program folder the start decided.
        static Environment fromLayout(const ProgramFolder::Layout &layout);
    };

    static constexpr int RetryIntervalMs = 60000;

    // What the login box holds when the program logs in by itself.
    using LoginForm = std::function<PortalSession::Credentials()>;

    // dialogs shows every box the client's logic raises; it must outlive the client.
    Client(Environment environment, Dialogs &dialogs, QObject *parent = nullptr);
    ~Client() override;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Begins the run: what an interrupted run left unfinished goes, then the
    // catalog of the last run, the saved accounts, the silent login with
    // what loginForm gives (without one, savedLogin()) and the retry timer.
    // loginForm must stay callable until shutdown().
    void start(LoginForm loginForm = {});
    // Between start() and shutdown().
    bool isStarted() const { return m_started && !m_shutDown; }

    // What the login box shows at start: the last user and, when it was
    // saved, its password.
    PortalSession::Credentials savedLogin() const;
    void launchRoom(int roomSlot, int gameSlot);
    void launchListGame(int gameSlot);
    // For a game's context menu: whether it is installed, its folder, and
    // its removal by the uninstaller its setup recorded.
    bool isGameInstalled(int gameSlot) const;
    QString gameFolder(int gameSlot) const;
    void uninstallGame(int gameSlot);

    // The end of the run: the catalog cache, the saved accounts and the
    // settings are written, the timer stops and the session ends. Once;
    // nothing is written when the run never started.
    void shutdown();

    PortalSession &session() const { return *m_session; }
    // The player's session is lost and being restored (see PortalSession).
    bool offline() const { return m_session && m_session->offline(); }
    const Catalog &catalog() const { return m_catalog; }
    const AccountStore &accounts() const { return m_accounts; }
    AccountStore &accounts() { return m_accounts; }
    Settings &settings() { return m_settings; }
    const Settings &settings() const { return m_settings; }
    const Registry &registry() const { return m_registry; }
    // The client's registry file, then the Wine prefix's.
    const InstalledGames &installedGames() const { return m_installed; }
    Dialogs &dialogs() const { return m_dialogs; }
    const PortalConfig &config() const { return m_env.config; }
    const QString &programFolder() const { return m_env.programFolder; }
    Connection &connection() const { return *m_connection; }

    // The window that shows setup downloads; it must stay alive until
    // replaced or the client ends. Null shows nothing.
    void attachDownloadView(DownloadView *view);
    // The install flow, or null when the environment brought its own.
    SetupInstaller *installer() const { return m_installer; }
    SelfUpdater &selfUpdater() const { return *m_selfUpdater; }
    // A file for the background worker; false when its queue is full.
    bool addDownload(const DownFile &entry) { return m_downloads.add(entry); }
    DownloadWorker &downloads() { return m_downloads; }

signals:
    // The catalog was replaced: the views are built again.
    void catalogChanged();
    void noticeReceived(const QString &text, const QString &link);
    void messageWindowRequested();
    void clientUpdateAnnounced(const QByteArray &md5);
    // A setup program has run: the install icons may have changed.
    void installIconsChanged();
    // Games may have been removed: the views are built anew.
    void installedGamesChanged();
    // The updater has started: the files are written and the run must end.
    void exitRequested();
    // "user.dat" and "set.ini" have been read: the login box shows them.
    void accountsLoaded();
    // A name joined the saved accounts.
    void savedAccountsChanged();
    // The session with the portal was lost and is being restored, or is back.
    void connectionStateChanged(bool offline, const QDateTime &nextTry);

private:
    // The portal announced a new client.
    void updateClient(const QByteArray &md5);
    // The portal's catalog is complete: it replaces the views' one.
    void takeCatalog();

    QString cachePath() const;
    // The files of saves and downloads an earlier run left unfinished.
    void removeLeftovers() const;

    Environment m_env;
    Dialogs &m_dialogs;
    Registry m_registry;
    InstalledGames m_installed;
    Catalog m_catalog;
    AccountStore m_accounts;
    Settings m_settings;
    SystemAdapterAddress m_adapter;
    std::unique_ptr<GameProcessStarter> m_ownStarter;
    std::unique_ptr<ProgramRunner> m_ownRunner;
    std::unique_ptr<ProgramRunner> m_wineRunner;
    SetupInstaller *m_installer = nullptr;
    SelfUpdater *m_selfUpdater = nullptr;
    DownloadWorker m_downloads;
    std::unique_ptr<GameLauncher> m_launcher;
    Connection *m_connection = nullptr;
    QTimer *m_retryTimer = nullptr;
    LoginForm m_loginForm;
    std::unique_ptr<PortalSession> m_session;
    bool m_started = false;
    bool m_shutDown = false;
};
