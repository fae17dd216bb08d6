/*
 * Builds the client's windowless machinery from an Environment and runs it. The constructor uses
 * whatever the environment supplies. Otherwise it makes and owns its own game starter, program
 * runner and installer, and runs setup programs in the Wine prefix when one is set. It wires the
 * session's signals into the catalog, the account store and the client's own signals. start() runs
 * once: leftovers are removed, the cached catalog and saved accounts are read, a silent login goes
 * out, and the retry timer runs until the first connection. shutdown() runs once, stops the worker
 * threads and writes files only if start() ran.
 */
#include "app/client.h"

#include "app/applog.h"
#include "app/portalconfigfile.h"
#include "files/folderpath.h"
#include "files/gbk.h"
#include "files/savefile.h"
#include "install/httpdownload.h"
#include "install/installlog.h"
#include "install/programrunner.h"
#include "install/selfupdate.h"
#include "install/setupinstaller.h"
#include "install/wineprogramrunner.h"
#include "session/tcpconnection.h"
#include "store/userfiles.h"
#include "ui/dialogs.h"
#include "wine/gameprocess.h"
#include "wine/winegameprocess.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstring>

Client::Environment Client::Environment::fromLayout(const ProgramFolder::Layout &layout)
{
    Environment env;
    env.programFolder = layout.folder;
    env.config = PortalConfigFile::load(layout.portalIni);
    env.registryPath = Registry::defaultPath();
    env.winePrefix = WinePrefix::defaultPath();
    env.wineStartHelper = findWineStartHelper(QCoreApplication::applicationDirPath());
    // Only an Installed layout counts as package-managed; the self-updater is told so below.
    env.packageManaged = layout.mode == ProgramFolder::Mode::Installed;
    return env;
}

// Initialisation follows declaration order: m_registry reads m_env after it is moved in, and
// m_installed reads m_registry, which is declared before it.
Client::Client(Environment environment, Dialogs &dialogs, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_dialogs(dialogs)
    , m_registry(m_env.registryPath)
    , m_installed(m_env.winePrefix.isEmpty() ? InstalledGames(m_registry)
                                             : InstalledGames(m_registry, WinePrefix(m_env.winePrefix, m_env.wineStartHelper)))
    , m_downloads(DownloadWorker::Hooks{
          [](const QString &status) { qCDebug(lcInstall).noquote() << "background download:" << status; }, {},
          [](const DownFile &entry, bool written) {
              qCInfo(lcInstall).noquote() << "background download of" << entry.source
                                          << (written ? "written to" : "failed for") << entry.destination;
          }})
{
    // Every path below is built by appending to this, for example "/opt/t" becomes "/opt/t/" and
    // then "/opt/t/gamesvr.tvr".
    m_env.programFolder = withTrailingSlash(m_env.programFolder);
    GameProcessStarter *starter = m_env.starter;
    // A starter given by the environment is used but not owned; only one made here is kept in
    // m_ownStarter.
    if (!starter) {
        if (m_env.winePrefix.isEmpty())
            m_ownStarter = std::make_unique<DetachedGameProcess>();
        else
            m_ownStarter = std::make_unique<WineGameProcess>(WinePrefix(m_env.winePrefix, m_env.wineStartHelper));
        starter = m_ownStarter.get();
    }
    ProgramRunner *runner = m_env.runner;
    if (!runner) {
        m_ownRunner = std::make_unique<LocalProgramRunner>();
        runner = m_ownRunner.get();
    }
    // Windows setup programs run in the client's Wine prefix.
    ProgramRunner *setupRunner = runner;
    // Only setup programs go through the Wine wrapper; the self-updater below still gets the plain
    // runner.
    if (!m_env.winePrefix.isEmpty()) {
        m_wineRunner =
            std::make_unique<WineProgramRunner>(*runner, WinePrefix(m_env.winePrefix, m_env.wineStartHelper));
        setupRunner = m_wineRunner.get();
    }
    InstallFlow *install = m_env.install;
    // When the environment brings its own flow, m_installer stays null, so attachDownloadView and
    // uninstallGame do nothing.
    if (!install) {
        SetupInstaller::Parts parts;
        parts.programFolder = m_env.programFolder;
        parts.registryPath = m_registry.filePath();
        parts.homePage = QUrl(m_env.config.webAddress(QStringLiteral("/")));
        parts.openAddress = [](const QUrl &address) { QDesktopServices::openUrl(address); };
        parts.gameName = [this](int32_t id) {
            // The count comes from the catalog data, so it is clamped to [0, MaxGames]. For
            // example, -3 skips the loop and 500 stops at MaxGames. An unknown id gives an empty
            // name.
            for (int32_t i = 0; i < std::clamp(m_catalog.gameCount, 0, int32_t(MaxGames)); ++i) {
                if (m_catalog.games[i].id == id)
                    return Gbk::fieldText(m_catalog.games[i].name, sizeof m_catalog.games[i].name);
            }
            return QString();
        };
        m_installer = new SetupInstaller(std::move(parts), m_dialogs, *setupRunner, this);
        connect(m_installer, &SetupInstaller::installIconsChanged, this, &Client::installIconsChanged);
        connect(m_installer, &SetupInstaller::installedGamesChanged, this, &Client::installedGamesChanged);
        install = m_installer;
    }
    SelfUpdater::Parts update;
    update.programFolder = m_env.programFolder;
    update.source = QUrl(PortalConfig::address(m_env.config.update, QStringLiteral("/down/tavrinhub.exe")));
    update.packageManaged = m_env.packageManaged;
    // shutdown() writes the files before exitRequested ends the run.
    update.endRun = [this] {
        shutdown();
        emit exitRequested();
    };
    m_selfUpdater = new SelfUpdater(std::move(update), m_dialogs, *runner, this);
    // The account callback reads m_session, which is created further down; its null check makes an
    // early call return a logged-out account.
    m_launcher = std::make_unique<GameLauncher>(
        m_catalog, m_installed, *install, *starter,
        [this] {
            LaunchAccount account;
            if (m_session) {
                const PortalSession::Account current = m_session->currentAccount();
                account.loggedIn = current.loggedIn;
                account.userName = current.userName;
                account.password = current.password;
            }
            return account;
        },
        m_env.programFolder);
    // The connection is a child of the client, and the session keeps a reference to it, so the
    // session must go first.
    m_connection = new TcpConnection(m_env.config, this);
    m_session = std::make_unique<PortalSession>(*m_connection, m_adapter, m_env.config, m_env.programFolder);
    PortalSession *session = m_session.get();
    // The catalog is filled entry by entry as records arrive; catalogComplete then hands it to
    // takeCatalog.
    connect(session, &PortalSession::catalogReset, this, [this] { m_catalog.resetCatalog(); });
    connect(session, &PortalSession::gameReceived, this, [this](const GameEntry &record) { m_catalog.appendGame(record); });
    connect(session, &PortalSession::roomReceived, this, [this](const RoomEntry &record) { m_catalog.appendRoom(record); });
    connect(session, &PortalSession::catalogComplete, this, &Client::takeCatalog);
    connect(session, &PortalSession::noticeReceived, this, &Client::noticeReceived);
    connect(session, &PortalSession::messageWindowRequested, this, &Client::messageWindowRequested);
    connect(session, &PortalSession::clientUpdateAnnounced, this, &Client::updateClient);
    // Nothing is reported when no browser starts.
    connect(session, &PortalSession::addressReceived, this, [](const QUrl &address) { QDesktopServices::openUrl(address); });
    // The offline state and next try are read from the session when the signal fires, not passed
    // with it.
    connect(session, &PortalSession::connectionStateChanged, this,
            [this] { emit connectionStateChanged(m_session->offline(), m_session->nextReconnect()); });
    // Recorded once the portal has accepted the account, and the name of
    // each accepted login is the one the next start logs in with.
    connect(session, &PortalSession::accountAccepted, this,
            [this](const QByteArray &userName, const QByteArray &password, bool withPassword) {
                // savedAccountsChanged fires only when remember reports a change.
                if (m_accounts.remember(userName, password, withPassword))
                    emit savedAccountsChanged();
            });
    connect(session, &PortalSession::loginSucceeded, this,
            [this] { m_accounts.setLastUserField(m_session->userNameField()); });
    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("retryTimer"));
    m_retryTimer->setInterval(RetryIntervalMs);
    // Each timeout retries with what the login box holds at that moment, or the saved login when
    // there is no form.
    connect(m_retryTimer, &QTimer::timeout, this,
            [this] { m_session->retryLogin(m_loginForm ? m_loginForm() : savedLogin()); });
    // It only serves the first connection; an idle client should not wake for it.
    connect(m_connection, &Connection::connected, m_retryTimer, &QTimer::stop);
    // A large Wine registry is read while the windows are built.
    m_installed.prefetch();
}

// The worker threads stop before members are destroyed. The session is reset here because the
// connection and timer, as QObject children, are deleted only after this body.
Client::~Client()
{
    m_downloads.stop();
    m_selfUpdater->stop();
    // The session goes before the connection it listens to.
    m_session.reset();
}

void Client::attachDownloadView(DownloadView *view)
{
    if (m_installer)
        m_installer->setView(view);
}

QString Client::cachePath() const
{
    return m_env.programFolder + QStringLiteral("gamesvr.tvr");
}

void Client::start(LoginForm loginForm)
{
    // start() works once; after shutdown() it does nothing, even if start() never ran.
    if (m_started || m_shutDown)
        return;
    m_started = true;
    m_loginForm = std::move(loginForm);
    // Leftovers are removed before the cache and user files in the same folder are read.
    removeLeftovers();

    // The catalog of the last run, until the server sends the current one.
    if (!m_catalog.loadCatalogCache(cachePath()))
        qCInfo(lcApp) << "no catalog cache read from" << cachePath();
    // Emitted even when no cache was read, so the views are built, possibly empty.
    emit catalogChanged();

    m_downloads.start();
    loadUserFiles(m_accounts, m_settings, m_env.programFolder);
    // Until a login replaces it, the name of the last one.
    m_session->setUserNameField(m_accounts.lastUserField());
    emit accountsLoaded();
    // The first login uses the form at once; the retry timer repeats it every minute until the
    // connection first connects.
    m_session->login(m_loginForm ? m_loginForm() : savedLogin(), LoginTrigger::Program);
    m_retryTimer->start();
}

PortalSession::Credentials Client::savedLogin() const
{
    PortalSession::Credentials saved;
    saved.userName = m_accounts.lastUser();
    // No saved password gives an empty one.
    saved.password = m_accounts.passwordFor(saved.userName).value_or(QString());
    return saved;
}

void Client::removeLeftovers() const
{
    // What saves and downloads cut short by a kill or a crash left behind.
    int removed = 0;
    // removeSaveLeftovers returns how many files it removed, and these counts are summed.
    for (const char *name : {"gamesvr.tvr", "user.dat", "set.ini"})
        removed += removeSaveLeftovers(m_env.programFolder + QLatin1String(name));
    removed += removeSaveLeftovers(m_registry.filePath());
    const QString update = m_selfUpdater->temporaryFile();
    // The self-updater's temporary file, with its part and resume files, is always removed.
    QStringList downloads{update, HttpDownload::partFile(update), HttpDownload::resumeFile(update)};
    // A setup's part with its validator beside it is continued by the next
    // install of that game; without one it is of no use.
    const QDir setup(m_env.programFolder + QStringLiteral("Setup"));
    const auto entries = QDir::Files | QDir::Hidden | QDir::System;
    // A part file is kept only when its ".resume" file exists.
    for (const QString &name : setup.entryList({QStringLiteral("*.exe.part")}, entries)) {
        const QString part = setup.filePath(name);
        if (!QFileInfo(part + QStringLiteral(".resume")).isFile())
            downloads << part;
    }
    for (const QString &name : setup.entryList({QStringLiteral("*.exe.part.resume")}, entries)) {
        const QString resume = setup.filePath(name);
        // chopped(7) strips ".resume", so "a.exe.part.resume" is checked against "a.exe.part"; a
        // resume file without its part is removed.
        if (!QFileInfo(resume.chopped(7)).exists())
            downloads << resume;
    }
    for (const QString &file : downloads) {
        const QFileInfo info(file);
        // isSymLink catches a link whose target is gone, for which exists() is false. Directories
        // are never removed.
        if ((info.exists() || info.isSymLink()) && !info.isDir() && QFile::remove(file))
            ++removed;
    }
    if (removed)
        qCInfo(lcApp) << removed << "files left by an interrupted run removed";
}

void Client::launchRoom(int roomSlot, int gameSlot)
{
    // Only a NeedsLogin result raises a box; other results are left to the launcher.
    if (m_launcher->launchRoom(roomSlot, gameSlot) == RoomLaunch::NeedsLogin)
        m_dialogs.message(QStringLiteral("塔凛提示"), QStringLiteral("你尚未登陆，请先登陆之后进入游戏。"),
                          BoxIcon::Warning);
}

void Client::launchListGame(int gameSlot)
{
    m_launcher->launchListGame(gameSlot);
}

bool Client::isGameInstalled(int gameSlot) const
{
    return !gameFolder(gameSlot).isEmpty();
}

QString Client::gameFolder(int gameSlot) const
{
    // Out-of-range slots give an empty folder, which isGameInstalled reads as not installed.
    if (gameSlot < 0 || gameSlot >= MaxGames)
        return QString();
    return m_installed.gameFolder(m_catalog.games[gameSlot].id);
}

void Client::uninstallGame(int gameSlot)
{
    if (gameSlot < 0 || gameSlot >= MaxGames || !m_installer)
        return;
    // The entry is copied, so the name and id stay fixed while the uninstall flow runs.
    const GameEntry game = m_catalog.games[gameSlot];
    m_installer->uninstallGame(Gbk::fieldText(game.name, sizeof game.name), m_installed.findUninstaller(game.id));
}

void Client::shutdown()
{
    // A second call, such as from main after endRun has already run it, does nothing.
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_retryTimer->stop();
    // The threads end before the program does.
    m_downloads.stop();
    m_selfUpdater->stop();
    // Waiting installs are not kept for the next run: the player asks again.
    if (m_installer)
        m_installer->dropQueue();
    // If start() never ran, the stores were never loaded, so nothing is written over the saved
    // files.
    if (!m_started)
        return;
    // A file kept at the start was reported then.
    if (!m_catalog.cacheKept() && !m_catalog.saveCatalogCache(cachePath()))
        qCWarning(lcApp) << "the catalog cache could not be written:" << cachePath();
    if (!saveUserFiles(m_accounts, m_settings, m_env.programFolder))
        qCWarning(lcApp) << "the saved accounts could not be written in" << m_env.programFolder;
    // No connection event may reach the windows that go away after this.
    m_session->stop();
}

// What the portal sends ------------------------------------------------------

void Client::updateClient(const QByteArray &md5)
{
    emit clientUpdateAnnounced(md5);
    // The announcement is still forwarded after shutdown, but the updater is not started.
    if (!m_shutDown)
        m_selfUpdater->start(md5);
}

void Client::takeCatalog()
{
    // The catalog is given the cache path along with the arrival.
    m_catalog.catalogArrived(cachePath());
    emit catalogChanged();
}
