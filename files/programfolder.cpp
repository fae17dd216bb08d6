/*
 * Decides where this run keeps its files and gets that place ready. decide looks for an img/
 * folder beside the executable and in "../share/tavrinhub" to choose a portable or an installed
 * layout. prepare creates an installed program folder and symlinks each shared read-only folder
 * into it. current runs both once per process and keeps the result in a function-local static.
 * Every folder path is cleaned and ends in "/", so relative names can be appended directly.
 */
#include "files/programfolder.h"

#include "files/fileslog.h"
#include "files/folderpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace ProgramFolder {
namespace {

// folder must already end in "/", because "img" is appended with no separator.
bool holdsArtwork(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("img")).isDir();
}

QString clean(const QString &folder)
{
    return withTrailingSlash(QDir::cleanPath(folder));
}

// A link that already leads to target, made by us or by another start.
bool linksTo(const QString &link, const QString &target)
{
    const QFileInfo info(link);
    return info.isSymLink() && QDir::cleanPath(info.symLinkTarget()) == QDir::cleanPath(target);
}

// Succeeds when nothing needs doing: the link already leads to target, or a real file or folder of
// that name exists and is kept as the player's own. A symlink that leads elsewhere is removed and
// made again.
bool linkFolder(const QString &link, const QString &target, QString *error)
{
    if (linksTo(link, target))
        return true;
    const QFileInfo info(link);
    if (info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() && !QFile::remove(link)) {
        if (error)
            *error = QStringLiteral("cannot replace the link %1").arg(link);
        return false;
    }
    // The second check accepts a link that a concurrent start made between the removal and this
    // call, which makes QFile::link fail.
    if (QFile::link(target, link) || linksTo(link, target))
        return true;
    if (error)
        *error = QStringLiteral("cannot link %1 to %2").arg(link, target);
    return false;
}

} // namespace

QStringList sharedFolders()
{
    return {QStringLiteral("img"), QStringLiteral("pages"), QStringLiteral("Sound"), QStringLiteral("wave")};
}

Layout decide(const QString &executableFolder, const QString &dataHome, const QString &configHome)
{
    const QString own = clean(executableFolder);
    const QString shared = clean(own + QStringLiteral("../share/tavrinhub"));
    Layout layout;
    const bool ownArtwork = holdsArtwork(own);
    // For example, an own folder with img/ that can be written is portable, and so is one where
    // neither folder has img/. An own folder with img/ on a read-only medium becomes installed,
    // sharing from itself.
    if ((ownArtwork && QFileInfo(own).isWritable()) || (!ownArtwork && !holdsArtwork(shared))) {
        layout.mode = Mode::Portable;
        layout.folder = own;
        layout.sharedFolder = own;
        layout.portalIni = {own + QStringLiteral("portal.ini")};
        return layout;
    }
    layout.mode = Mode::Installed;
    layout.folder = clean(dataHome + QStringLiteral("/tavrinhub"));
    layout.sharedFolder = ownArtwork ? own : shared;
    // Searched in this order: the user's config folder first, then the installation.
    layout.portalIni = {clean(configHome + QStringLiteral("/tavrinhub")) + QStringLiteral("portal.ini"),
                        layout.sharedFolder + QStringLiteral("portal.ini")};
    return layout;
}

bool prepare(const Layout &layout, QString *error)
{
    if (layout.mode == Mode::Portable)
        return true;
    if (!QDir().mkpath(layout.folder)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(layout.folder);
        return false;
    }
    bool ok = true;
    for (const QString &name : sharedFolders())
        ok = linkFolder(layout.folder + name, layout.sharedFolder + name, error) && ok;
    return ok;
}

const Layout &current()
{
    // Without an application there is no executable to go by: names
    // resolve against the working folder, and nothing is decided yet.
    static const Layout undecided;
    // This is checked on every call, so a call made before the application exists is not cached
    // and does not block the real decision.
    if (!QCoreApplication::instance())
        return undecided;
    // Initialised once, even across threads. A failing prepare is only logged, and the decided
    // layout is still returned.
    static const Layout layout = [] {
        Layout decided = decide(QCoreApplication::applicationDirPath(),
                                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        QString error;
        if (!prepare(decided, &error))
            qCWarning(lcFiles) << "program folder" << decided.folder << "is not ready:" << error;
        qCInfo(lcFiles) << (decided.mode == Mode::Portable ? "portable" : "installed") << "program folder"
                           << decided.folder << "with shared files from" << decided.sharedFolder;
        return decided;
    }();
    return layout;
}

} // namespace ProgramFolder
