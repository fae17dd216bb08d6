/*
 * Paths are resolved against the folder that Qt reports for the running executable. file() turns
 * "\\" into "/", so "data\\set.ini" becomes "<folder>data/set.ini".
 */
#include "platform/programfolder.h"

#include <QCoreApplication>

namespace ProgramFolder {

QString path()
{
    return withTrailingSlash(QCoreApplication::applicationDirPath());
}

QString programFile()
{
    return QCoreApplication::applicationFilePath();
}

QString file(const QString &relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    return path() + rel;
}

QString withTrailingSlash(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

} // namespace ProgramFolder
