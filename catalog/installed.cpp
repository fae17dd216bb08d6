/*
 * Answers which games are installed and where, from two sources: the client's own registry first
 * and, when a Wine prefix is given, that prefix's user registry file. Lookups and icons are read
 * through the same templates for both sources, and paths from the prefix are turned into local
 * paths. A ReadBatch lets a run of reads share one read of the prefix's registry. An uninstaller
 * found in the prefix is matched to the game's folder among the Windows uninstall entries of the
 * machine and user registries.
 */
#include "catalog/installed.h"

#include "catalog/cataloglog.h"
#include "files/registry.h"
#include "wine/winegameprocess.h"
#include "wine/wineregistry.h"

#include <QFileInfo>

#include <algorithm>

#include <type_traits>

namespace {

// A value of another kind than text reads as missing, for every value.
template <typename Source>
QString textValue(const Source &source, const QString &key, const QString &name)
{
    RegistryValue value;
    if constexpr (std::is_same_v<Source, Registry>)
        value = source.value(key, name);
    else
        value = source.registryValue(key, name);
    // Example: a Version stored as a dword reads as an empty string, so its parse fails and the
    // version is left unchanged.
    return value.kind == RegistryValue::String ? value.text : QString();
}

template <typename Source>
void readVersion(const Source &source, const QString &key, int32_t &version)
{
    int32_t read = 0;
    // The caller's version is written only when the text parses, so a missing or bad Version keeps
    // whatever was passed in.
    if (parseInstalledVersion(textValue(source, key, QStringLiteral("Version")), read))
        version = read;
}

template <typename Source>
QString lookupIn(const Source &source, int32_t id, int32_t &installedVersion)
{
    const QString key = installedGameKey(id);
    // No key means not installed: the path is empty and the version untouched.
    if (!source.keyExists(key))
        return QString();
    readVersion(source, key, installedVersion);
    return textValue(source, key, QStringLiteral("GamePath"));
}

template <typename Source>
InstalledIcon readIconIn(const Source &source, int32_t id)
{
    InstalledIcon icon;
    const QString key = installedGameKey(id);
    if (!source.keyExists(key))
        return icon;
    // Set even when GameIcon is missing, so readIcon does not go on to the prefix for a key found
    // here.
    icon.keyOpened = true;
    icon.gameIcon = textValue(source, key, QStringLiteral("GameIcon"));
    readVersion(source, key, icon.installedVersion);
    return icon;
}

const QStringList UninstallKeys{
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
    // Where 32-bit setups write on a 64-bit Windows.
    QStringLiteral("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
};

// What the client reads of the prefix's user registry: the keys below which
// setup programs record their games and their uninstallers.
QStringList prefixKeys()
{
    // The cache keeps only these keys of a registry that can be large.
    return QStringList{QStringLiteral("Software\\Tavrn\\InstalledGame")} + UninstallKeys;
}

} // namespace

QString installedGameKey(int32_t id)
{
    return QStringLiteral("Software\\Tavrn\\InstalledGame\\") + QString::number(id);
}

bool parseInstalledVersion(const QString &text, int32_t &version)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok)
        version = value;
    return ok;
}

QString lookupInstalledGame(const Registry &registry, int32_t id, int32_t &installedVersion)
{
    return lookupIn(registry, id, installedVersion);
}

InstalledIcon readInstalledIcon(const Registry &registry, int32_t id)
{
    return readIconIn(registry, id);
}

// InstalledGames

InstalledGames::InstalledGames(const Registry &registry)
    : m_registry(&registry)
{
}

InstalledGames::InstalledGames(const Registry &registry, WinePrefix prefix)
    : m_registry(&registry)
    , m_prefix(std::move(prefix))
{
}

InstalledGames::ReadBatch::ReadBatch(const InstalledGames &games)
    : m_games(games)
    , m_registryBatch(*games.m_registry)
{
    // The prefix's registry is read when the first game needs it.
    if (!m_games.m_inBatch) {
        // Only the outermost batch takes the flag, so nested batches share its snapshot and only
        // it clears the flag. The snapshot is dropped at both ends, so each new batch reads the
        // file again when needed.
        m_games.m_inBatch = true;
        m_games.m_snapshot.reset();
        m_began = true;
    }
}

InstalledGames::ReadBatch::~ReadBatch()
{
    if (m_began) {
        m_games.m_inBatch = false;
        m_games.m_snapshot.reset();
    }
}

void InstalledGames::prefetch() const
{
    if (m_prefix)
        WineRegistryFile::prefetch(m_prefix->userRegistryPath(), prefixKeys());
}

std::shared_ptr<const WineRegistryFile> InstalledGames::prefixRegistry() const
{
    if (!m_prefix)
        return nullptr;
    // Within a batch the first read is reused, even if Wine writes the file meanwhile.
    if (m_inBatch && m_snapshot)
        return m_snapshot;
    // Read again only when Wine has written it since; of a prefix's large
    // registry only the games' keys are kept.
    auto file = WineRegistryFile::cached(m_prefix->userRegistryPath(), prefixKeys());
    if (m_inBatch)
        m_snapshot = file;
    return file;
}

QString InstalledGames::localPath(const QString &path, bool fromPrefix) const
{
    // A value from the prefix must be a drive path to be mapped; an empty one passes this check.
    if (fromPrefix && !path.isEmpty() && !isWindowsDrivePath(path)) {
        qCWarning(lcCatalog).noquote() << "an installed game's path in the Wine prefix is not a Windows path:" << path;
        return QString();
    }
    // Without a prefix, or for a path that is not a drive path, the text is returned as it is.
    if (!m_prefix || !isWindowsDrivePath(path))
        return path;
    const std::optional<QString> local = m_prefix->unixPath(path);
    if (!local) {
        qCWarning(lcCatalog).noquote() << "an installed game's path is not in the Wine prefix:" << path;
        return QString();
    }
    return *local;
}

QString InstalledGames::lookup(int32_t id, int32_t &installedVersion) const
{
    // A key in the client's registry wins even when its GamePath is empty; the prefix is not tried
    // then.
    if (m_registry->keyExists(installedGameKey(id)))
        return localPath(lookupIn(*m_registry, id, installedVersion), false);
    const auto wine = prefixRegistry();
    if (!wine)
        return QString();
    return localPath(lookupIn(*wine, id, installedVersion), true);
}

InstalledIcon InstalledGames::readIcon(int32_t id) const
{
    InstalledIcon icon = readIconIn(*m_registry, id);
    bool fromPrefix = false;
    if (!icon.keyOpened) {
        if (const auto wine = prefixRegistry()) {
            icon = readIconIn(*wine, id);
            fromPrefix = true;
        }
    }
    icon.gameIcon = localPath(icon.gameIcon, fromPrefix);
    return icon;
}

namespace {

QString normalisedWindowsPath(QString path)
{
    path = path.trimmed();
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    // Example: C:/Games/Foo/ with spaces around becomes c:\games\foo.
    return path.toLower();
}

// 0 when unrelated, else the closer the higher: the same folder, one inside
// the game's folder, then one holding it.
int closeness(const QString &candidate, const QString &gameFolder)
{
    if (candidate.isEmpty() || gameFolder.isEmpty())
        return 0;
    // Example with the game in c:\games\foo: c:\games\foo scores 3000, c:\games\foo\bin 1996,
    // c:\games 996 and c:\games\foobar 0. The appended backslash keeps a longer name from counting
    // as inside.
    if (candidate == gameFolder)
        return 3000;
    if (candidate.startsWith(gameFolder + QLatin1Char('\\')))
        return 2000 - int(candidate.size() - gameFolder.size());
    // "c:" alone would hold every game of the drive.
    if (candidate.contains(QLatin1Char('\\')) && gameFolder.startsWith(candidate + QLatin1Char('\\')))
        return 1000 - int(gameFolder.size() - candidate.size());
    return 0;
}

QString windowsFolderOf(const QString &path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    // No backslash gives an empty folder, which closeness scores 0.
    return cut < 0 ? QString() : path.left(cut);
}

void collectUninstallEntries(const WineRegistryFile &file, QList<UninstallEntry> &entries)
{
    for (const QString &parent : UninstallKeys) {
        for (const QString &name : file.subKeys(parent)) {
            const QString key = parent + QLatin1Char('\\') + name;
            UninstallEntry entry;
            entry.key = key;
            entry.uninstallString = textValue(file, key, QStringLiteral("UninstallString"));
            entry.installLocation = textValue(file, key, QStringLiteral("InstallLocation"));
            // Entries with a blank UninstallString are skipped, as they give nothing to run.
            if (!entry.uninstallString.trimmed().isEmpty())
                entries.append(entry);
        }
    }
}

} // namespace

std::optional<UninstallEntry> matchUninstallEntry(const QList<UninstallEntry> &entries, const QString &gameFolder)
{
    const QString game = normalisedWindowsPath(gameFolder);
    // A folder with no backslash, such as a drive alone, matches nothing.
    if (!game.contains(QLatin1Char('\\')))
        return std::nullopt;
    std::optional<UninstallEntry> best;
    int bestScore = 0;
    for (const UninstallEntry &entry : entries) {
        const QString program = normalisedWindowsPath(windowsCommandProgram(entry.uninstallString));
        const int score = std::max(closeness(windowsFolderOf(program), game),
                                   closeness(normalisedWindowsPath(entry.installLocation), game));
        // Strictly greater: a score of 0 never wins, and among equal scores the earliest entry is
        // kept.
        if (score > bestScore) {
            bestScore = score;
            best = entry;
        }
    }
    return best;
}

QString InstalledGames::gameFolder(int32_t id) const
{
    int32_t version = 0;
    const QString path = lookup(id, version);
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

std::optional<UninstallCommand> InstalledGames::findUninstaller(int32_t id) const
{
    const QString key = installedGameKey(id);
    // A key in the client's registry gives its own UninstallString, or nothing, without looking in
    // the prefix. The command's first field is false here and true for one found in the prefix.
    if (m_registry->keyExists(key)) {
        const QString program = textValue(*m_registry, key, QStringLiteral("UninstallString"));
        if (program.isEmpty())
            return std::nullopt;
        return UninstallCommand{false, program};
    }
    if (!m_prefix)
        return std::nullopt;
    const auto user = prefixRegistry();
    if (!user || !user->keyExists(key))
        return std::nullopt;
    const QString gamePath = textValue(*user, key, QStringLiteral("GamePath"));
    if (!isWindowsDrivePath(gamePath))
        return std::nullopt;
    QList<UninstallEntry> entries;
    // The machine registry is read whole on each call, not through the cache. Its entries come
    // first, so they win ties against the user's.
    const WineRegistryFile machine = WineRegistryFile::load(m_prefix->machineRegistryPath());
    collectUninstallEntries(machine, entries);
    collectUninstallEntries(*user, entries);
    // The game's folder is the folder of its normalised GamePath, e.g. c:\games\1 for
    // C:\Games\1\game.exe.
    const auto entry = matchUninstallEntry(entries, windowsFolderOf(normalisedWindowsPath(gamePath)));
    if (!entry)
        return std::nullopt;
    qCInfo(lcCatalog).noquote() << "game" << id << "is removed by" << entry->key << ":" << entry->uninstallString;
    return UninstallCommand{true, entry->uninstallString.trimmed()};
}
