#pragma once

#include "files/registry.h"
#include "wine/wineprefix.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class WineRegistryFile;

// What the games' setup programs leave in the registry, one key per game.
// Nothing is cached: a setup program may change the key while we run.

// "Software\\Tavrn\\InstalledGame\\<id>", the id in decimal.
QString installedGameKey(int32_t id);

// Text of "Version" as a 32-bit number; false for anything else.
bool parseInstalledVersion(const QString &text, int32_t &version);

// The game's "GamePath", empty when the key or the value is missing. The
// caller sets installedVersion (normally 0); it is overwritten only when
// "Version" reads as a number.
QString lookupInstalledGame(const Registry &registry, int32_t id, int32_t &installedVersion);

// The key as the icons see it.
struct InstalledIcon
{
    bool keyOpened = false;
    QString gameIcon;             // "GameIcon", empty when missing
    int32_t installedVersion = 0; // "Version", 0 when unreadable
};

InstalledIcon readInstalledIcon(const Registry &registry, int32_t id);

// How an installed game is removed: the uninstaller its setup recorded.
struct UninstallCommand
{
    // A Windows command line ("UninstallString" of the prefix's Uninstall
    // entry for the game's folder), or a program of this system (the
    // "UninstallString" of the game's key in the client's registry file).
    bool windows = false;
    QString commandLine;
};

// The Uninstall entry among entries (key name → UninstallString,
// InstallLocation) that belongs to a game in gameFolder (a Windows path):
// its uninstaller or its install location is the folder, lies in it, or
// holds it (a drive's root never counts). The closest wins; nothing when
// none does.
struct UninstallEntry
{
    QString key;
    QString uninstallString;
    QString installLocation;
};
std::optional<UninstallEntry> matchUninstallEntry(const QList<UninstallEntry> &entries, const QString &gameFolder);

// Where the installed games are looked up: the game's key in the client's
// registry file first and, when it is not there, in the user registry of the
// Wine prefix, where Windows setup programs record theirs. The client's file
// is read afresh on each operation, the prefix's whenever Wine has written
// it since the last reading; Windows paths in "GamePath" and "GameIcon" become
// files in the prefix, and one that leads out of it reads as missing, as
// does any other path read from the prefix.
class InstalledGames
{
public:
    // The client's registry file alone (no Windows games).
    InstalledGames(const Registry &registry); // NOLINT: a registry is the plain case
    InstalledGames(const Registry &registry, WinePrefix prefix);

    // One reading of both files for many games, as Registry::ReadBatch.
    class ReadBatch
    {
    public:
        explicit ReadBatch(const InstalledGames &games);
        ~ReadBatch();
        ReadBatch(const ReadBatch &) = delete;
        ReadBatch &operator=(const ReadBatch &) = delete;

    private:
        const InstalledGames &m_games;
        Registry::ReadBatch m_registryBatch;
        bool m_began = false;
    };

    // Starts reading the prefix's registry in the background, so that a
    // large one is ready (or partly read) when the first game is looked up.
    void prefetch() const;

    // As LookupInstalledGame and ReadInstalledIcon, over both registries.
    QString lookup(int32_t id, int32_t &installedVersion) const;
    InstalledIcon readIcon(int32_t id) const;

    // The folder of an installed game's "GamePath" (a file of this system),
    // empty when it is not installed.
    QString gameFolder(int32_t id) const;
    // The game's uninstaller, when its setup recorded one.
    std::optional<UninstallCommand> findUninstaller(int32_t id) const;

    const Registry &registry() const { return *m_registry; }
    const std::optional<WinePrefix> &prefix() const { return m_prefix; }

private:
    // The prefix's user registry, or null when there is no prefix.
    std::shared_ptr<const WineRegistryFile> prefixRegistry() const;
    // A Windows path as a file of the prefix; other paths as they are, but
    // only from the client's own file: the prefix holds Windows paths alone.
    QString localPath(const QString &path, bool fromPrefix) const;

    const Registry *m_registry;
    std::optional<WinePrefix> m_prefix;
    mutable std::shared_ptr<const WineRegistryFile> m_snapshot;
    mutable bool m_inBatch = false;
};
