#pragma once

#include <QObject>
#include <QString>

// The player's choices that "set.ini" keeps: start with the desktop, the two
// check boxes of the login box, and the game list last shown. Windows show
// them and change them here; changed() tells the others.
class Settings : public QObject
{
    Q_OBJECT

public:
    enum class GameList { Tree, Icons };

    using QObject::QObject;

    // The start-with-desktop choice of folder's "set.ini": off only for
    // "autorun=0" in [option]. Read by every start, also before it writes
    // the autostart entry, so that the choice lasts from run to run.
    static bool readAutorun(const QString &folder);

    // The whole of folder's "set.ini": the check boxes start as "记住用户"
    // checked and "记住密码" not, then "saveuser" 0 and "savepwd" 1 change
    // them; "select" 0 shows the tree, 1 the icons, anything else changes
    // nothing. A file that exists but cannot be read is kept: the log says
    // so and save() leaves it alone.
    void load(const QString &folder);

    // The four keys into folder's "set.ini", every other line kept, readable
    // by its owner alone; a kept file is skipped (true). False when it
    // cannot be written.
    bool save(const QString &folder) const;
    bool isKept() const { return !m_kept.isEmpty(); }

    bool autorun() const { return m_autorun; }
    bool rememberUser() const { return m_rememberUser; }
    bool rememberPassword() const { return m_rememberPassword; }
    GameList gameList() const { return m_gameList; }

    void setAutorun(bool on);
    void setRememberUser(bool on);
    void setRememberPassword(bool on);
    void setGameList(GameList list);

signals:
    void changed();

private:
    // Until a usable "user.dat" lets "set.ini" be read: as the window is made.
    bool m_autorun = true;
    bool m_rememberUser = true;
    bool m_rememberPassword = true;
    GameList m_gameList = GameList::Tree;
    QString m_kept;
};
