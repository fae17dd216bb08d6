#pragma once

#include "catalog/installed.h"
#include "protocol/records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class Catalog;
class GameProcessStarter;

// The install and update flows, built elsewhere. Both return once the
// player has been asked; the work goes on on the event loop.
class InstallFlow
{
public:
    virtual ~InstallFlow() = default;
    virtual void installGame(int32_t id, const QString &downloadAddress) = 0;
    // False when no update is under way (busy or declined): the caller
    // starts the installed version. When an update under way cannot be
    // carried out (its setup cannot be written or started), startInstalled
    // is called then.
    virtual bool updateGame(int32_t id, const QString &downloadAddress, std::function<void()> startInstalled) = 0;
};

// The session's state a room launch needs: the logged-in flag and the user
// name and password buffers of the last login action (GBK bytes; anything
// from the first NUL on is ignored).
struct LaunchAccount
{
    bool loggedIn = false;
    QByteArray userName;
    QByteArray password;
};

// What a room launch came to: the game is started only for a logged-in player,
// and telling the others so is the caller's.
enum class RoomLaunch { Handled, NeedsLogin };

// A double-click on a room or a game: install, update or start the game.
class GameLauncher
{
public:
    // Everything referenced must outlive the launcher. account is asked at
    // each room launch. workingFolder is the client's program folder, the
    // folder games are started in.
    GameLauncher(const Catalog &catalog, InstalledGames installed, InstallFlow &install,
                 GameProcessStarter &starter, std::function<LaunchAccount()> account, QString workingFolder);

    // A room of the tree starts its game with the account on its command line.
    RoomLaunch launchRoom(int roomSlot, int gameSlot);
    // A game of the icon list starts with no arguments and no login.
    void launchListGame(int gameSlot);

private:
    // Installs or updates when needed; the game path to start, or empty.
    // startLater starts the installed version when an update under way
    // cannot be carried out.
    QString prepare(const GameEntry &game, int32_t lookupId, std::function<void(const QString &path)> startLater);

    const Catalog &m_catalog;
    InstalledGames m_installed;
    InstallFlow &m_install;
    GameProcessStarter &m_starter;
    std::function<LaunchAccount()> m_account;
    QString m_workingFolder;
};

// The game's command line, one argument each: "NetWork", the user name, the
// password, the room's launchText and its launchNumber in decimal.
QStringList gameArguments(const LaunchAccount &account, const RoomEntry &room);
