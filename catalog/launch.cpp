/*
 * Turns a double-click on a catalog room or game into an install, an update or a started game
 * process. Both launch methods copy their catalog entry and call prepare, which looks the game up
 * in the installed registries. With no path it installs; with a catalog version above the
 * installed one it offers an update; otherwise it returns the path to start. While an update is
 * under way prepare returns empty and gives InstallFlow a callback that starts the installed path
 * if the update cannot be carried out. Room launches also need a logged-in account, read afresh
 * each time and passed on the command line.
 */
#include "catalog/launch.h"

#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "files/gbk.h"
#include "files/registry.h"
#include "wine/gameprocess.h"


namespace {

// The session's buffers are NUL-terminated C strings.
QString bufferText(const QByteArray &buffer)
{
    return Gbk::fieldText(buffer.constData(), std::size_t(buffer.size()));
}

bool validGameSlot(int slot)
{
    // Slots outside the catalog's fixed arrays are turned away before m_catalog.games or
    // m_catalog.rooms is indexed.
    return slot >= 0 && slot < MaxGames;
}

bool validRoomSlot(int slot)
{
    return slot >= 0 && slot < MaxRooms;
}

} // namespace

QStringList gameArguments(const LaunchAccount &account, const RoomEntry &room)
{
    return QStringList{
        QStringLiteral("NetWork"),
        bufferText(account.userName),
        bufferText(account.password),
        Gbk::fieldText(room.launchText, sizeof room.launchText),
        QString::number(room.launchNumber),
    };
}

GameLauncher::GameLauncher(const Catalog &catalog, InstalledGames installed, InstallFlow &install,
                           GameProcessStarter &starter, std::function<LaunchAccount()> account,
                           QString workingFolder)
    : m_catalog(catalog)
    , m_installed(std::move(installed))
    , m_install(install)
    , m_starter(starter)
    , m_account(std::move(account))
    , m_workingFolder(std::move(workingFolder))
{
}

QString GameLauncher::prepare(const GameEntry &game, int32_t lookupId,
                              std::function<void(const QString &path)> startLater)
{
    // Stays 0 when "Version" is missing or unreadable, so any catalog version above 0 offers an
    // update.
    int32_t installedVersion = 0;
    const QString path = m_installed.lookup(lookupId, installedVersion);
    const QString address = Gbk::fieldText(game.downloadAddress, sizeof game.downloadAddress);
    if (path.isEmpty()) {
        // Installing never starts the game; the user double-clicks again.
        m_install.installGame(game.id, address);
        return QString();
    }
    // For example, catalog version 5 and installed 4 asks InstallFlow; when it is busy or declined
    // (false), the installed path is returned and started now. The callback captures path and
    // startLater by value, since it may run after prepare has returned.
    if (game.version > installedVersion
        && m_install.updateGame(game.id, address, [path, startLater] { startLater(path); }))
        return QString();
    return path;
}

RoomLaunch GameLauncher::launchRoom(int roomSlot, int gameSlot)
{
    if (!validRoomSlot(roomSlot) || !validGameSlot(gameSlot))
        return RoomLaunch::Handled;
    // Copies: the questions below run an event loop in which a new catalog
    // may be written into the slots, and an update may start the game later.
    const RoomEntry room = m_catalog.rooms[roomSlot];
    const GameEntry game = m_catalog.games[gameSlot];
    // The deferred start reads the account only when it runs, because the login state may have
    // changed while the update was tried.
    const QString path = prepare(game, room.gameId, [this, room](const QString &installed) {
        const LaunchAccount account = m_account ? m_account() : LaunchAccount();
        if (account.loggedIn)
            m_starter.startGame(installed, gameArguments(account, room), m_workingFolder);
    });
    // Empty means an install or update has taken over, so there is nothing left for the caller.
    if (path.isEmpty())
        return RoomLaunch::Handled;
    const LaunchAccount account = m_account ? m_account() : LaunchAccount();
    if (!account.loggedIn)
        return RoomLaunch::NeedsLogin;
    // Failure to start is silent: the game's file is outside our control.
    m_starter.startGame(path, gameArguments(account, room), m_workingFolder);
    return RoomLaunch::Handled;
}

void GameLauncher::launchListGame(int gameSlot)
{
    if (!validGameSlot(gameSlot))
        return;
    const GameEntry game = m_catalog.games[gameSlot];
    // A list game is looked up by its own id, while a room uses its room.gameId.
    const QString path = prepare(game, game.id, [this](const QString &installed) {
        m_starter.startGame(installed, QStringList(), m_workingFolder);
    });
    if (path.isEmpty())
        return;
    m_starter.startGame(path, QStringList(), m_workingFolder);
}
