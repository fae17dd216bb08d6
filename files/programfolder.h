#pragma once

#include <QString>
#include <QStringList>

// Every relative name in the client ("user.dat", "img/x.bmp", "Setup/") is
// resolved against one program folder. A portable copy keeps its files
// beside its executable, like the program it replaces; an installed one
// keeps them in the player's data folder, which links to the read-only
// artwork, pages and sounds of the installation.
namespace ProgramFolder {

enum class Mode { Portable, Installed };

// What one start decided.
struct Layout
{
    Mode mode = Mode::Portable;
    QString folder;          // the program folder, with "/"
    QString sharedFolder;    // where img/, pages/, Sound/ and wave/ really are, with "/"
    QStringList portalIni;   // "portal.ini" files, the first that has a key wins
};

// The read-only folders an installed client links into its program folder.
QStringList sharedFolders();

// Portable when the executable's folder holds img/ and can be written, or
// when there is no installation to share from (the start then reports the
// missing artwork there). Otherwise installed: the files live in
// dataHome/tavrinhub/, the read-only ones come from ../share/tavrinhub/
// beside the executable's folder (or from the executable's folder itself,
// for a copy on a read-only medium), and "portal.ini" is looked for in
// configHome/tavrinhub/, then in the shared folder.
Layout decide(const QString &executableFolder, const QString &dataHome, const QString &configHome);

// Makes an installed layout's program folder and its links to the shared
// folders; a link that points elsewhere (the installation moved) is
// renewed, a real folder of that name is the player's own and is kept.
// Nothing to do for a portable one. False with the reason otherwise.
bool prepare(const Layout &layout, QString *error = nullptr);

// The layout of this run: decided and prepared once, at the first call,
// from the running executable and $XDG_DATA_HOME / $XDG_CONFIG_HOME. Only
// the start asks for it; everything else is handed the folders it needs.
const Layout &current();

} // namespace ProgramFolder
