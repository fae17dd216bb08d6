#include "platform/programfolder.h"

#include <QCoreApplication>

namespace ProgramFolder {

QString path()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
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

} // namespace ProgramFolder
