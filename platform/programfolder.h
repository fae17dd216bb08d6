#pragma once

#include <QString>

// The client keeps its files beside its executable, like the program it
// replaces; every relative name in the client is resolved against this.
namespace ProgramFolder {

// Folder of the running executable, with a trailing "/".
QString path();

// Full path of the running executable.
QString programFile();

// path() + relative, with Windows separators turned into "/".
QString file(const QString &relative);

// folder with a trailing "/", ready to go before a relative name; an empty
// folder stays empty, so that names resolve against the working folder.
QString withTrailingSlash(const QString &folder);

} // namespace ProgramFolder
