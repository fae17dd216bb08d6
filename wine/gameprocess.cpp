/*
 * Decides how a program file is started and starts it detached. Files that begin with "MZ" go
 * through the Wine program; any other file is started directly, after it is given execute
 * permission if it lacks it. startGame resolves a relative program against the working folder,
 * asks ProgramCommand::forFile for the command, and passes that command to
 * QProcess::startDetached.
 */
#include "wine/gameprocess.h"

#include "wine/wineprefix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

bool isWindowsExecutable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first two bytes are read. A file that cannot be opened, or that is shorter than two
    // bytes, counts as not a Windows program.
    return file.read(2) == "MZ";
}

// Adds execute permission wherever read permission is granted, like chmod +x
// within what the file already allows.
bool makeExecutable(const QString &path)
{
    QFile::Permissions perms = QFile::permissions(path);
    // An executable file is left as it is. Otherwise the owner always gets execute permission,
    // while group and others get it only where they can already read.
    if (perms & QFile::ExeUser)
        return true;
    perms |= QFile::ExeOwner | QFile::ExeUser;
    if (perms & QFile::ReadGroup)
        perms |= QFile::ExeGroup;
    if (perms & QFile::ReadOther)
        perms |= QFile::ExeOther;
    return QFile::setPermissions(path, perms);
}

} // namespace

std::optional<ProgramCommand> ProgramCommand::forFile(const QString &path, const QStringList &arguments)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    if (isWindowsExecutable(path)) {
        const QString wine = WinePrefix::wineProgram();
        if (wine.isEmpty())
            return std::nullopt;
        return ProgramCommand{wine, QStringList{path} + arguments};
    }
    if (!info.isExecutable() && !makeExecutable(path))
        return std::nullopt;
    return ProgramCommand{path, arguments};
}

bool DetachedGameProcess::startGame(const QString &program, const QStringList &arguments,
                                    const QString &workingFolder)
{
    if (program.isEmpty())
        return false;
    const QString path = QDir::isAbsolutePath(program) ? program : QDir(workingFolder).absoluteFilePath(program);
    const auto command = ProgramCommand::forFile(path, arguments);
    if (!command)
        return false;
    return QProcess::startDetached(command->program, command->arguments, workingFolder);
}
