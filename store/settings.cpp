/*
 * Loads and saves the player's options in the [option] section of "set.ini" through IniFile, and
 * emits changed() when they change. When load() cannot read the file, it records that path in
 * m_kept. save() then skips that path, so a file read as empty is never written back over the real
 * one.
 */
#include "store/settings.h"

#include "store/inifile.h"
#include "store/storelog.h"

#include <QDir>

namespace {

const QByteArray OptionSection = "option";

QString settingsFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("set.ini"));
}

} // namespace

bool Settings::readAutorun(const QString &folder)
{
    IniFile options(settingsFile(folder));
    // A file that cannot be read counts as autorun on, as a missing file or key does.
    return !options.load() || options.readInt(OptionSection, "autorun", 1) != 0;
}

void Settings::load(const QString &folder)
{
    const QString path = settingsFile(folder);
    IniFile ini(path);
    m_kept.clear();
    // An unreadable file reads as empty: the defaults apply.
    if (!ini.load()) {
        m_kept = path;
        qCWarning(lcStore).noquote() << path << "cannot be read - it is kept as it is and not written in this run";
    }
    // With the file unreadable, every read here gets its default.
    m_autorun = ini.readInt(OptionSection, "autorun", 1) != 0;
    m_rememberUser = ini.readInt(OptionSection, "saveuser", 1) != 0;
    // Only exactly 1 turns the password choice on, while any non-zero value keeps the user choice
    // on.
    m_rememberPassword = ini.readInt(OptionSection, "savepwd", 0) == 1;
    switch (ini.readInt(OptionSection, "select", 1)) {
    case 0:
        m_gameList = GameList::Tree;
        break;
    case 1:
        m_gameList = GameList::Icons;
        break;
    default:
        break;
    }
    // Emitted on every load, even when no value changed.
    emit changed();
}

bool Settings::save(const QString &folder) const
{
    const QString path = settingsFile(folder);
    // m_kept is empty unless a load failed, and a file path built this way is never empty, so only
    // a kept file matches.
    if (path == m_kept)
        return true;
    IniFile ini(path);
    // A settings file that exists but cannot be read is left alone rather
    // than replaced by one that has lost its other lines.
    if (!ini.load())
        return false;
    // Only these four keys change; every other line of the file is written back as it was read.
    ini.setValue(OptionSection, "saveuser", m_rememberUser ? "1" : "0");
    ini.setValue(OptionSection, "savepwd", m_rememberPassword ? "1" : "0");
    ini.setValue(OptionSection, "autorun", m_autorun ? "1" : "0");
    ini.setValue(OptionSection, "select", m_gameList == GameList::Tree ? "0" : "1");
    return ini.save(SaveAccess::OwnerOnly);
}

void Settings::setAutorun(bool on)
{
    // Setting the current value emits nothing.
    if (on == m_autorun)
        return;
    m_autorun = on;
    emit changed();
}

void Settings::setRememberUser(bool on)
{
    if (on == m_rememberUser)
        return;
    m_rememberUser = on;
    emit changed();
}

void Settings::setRememberPassword(bool on)
{
    if (on == m_rememberPassword)
        return;
    m_rememberPassword = on;
    emit changed();
}

void Settings::setGameList(GameList list)
{
    if (list == m_gameList)
        return;
    m_gameList = list;
    emit changed();
}
