/*
 * Starts a game, sending any file whose first two bytes are "MZ" through the wine program with the
 * prefix's environment and handing everything else to DetachedGameProcess unchanged. A relative
 * program is resolved against the working folder first; the Windows game then runs detached in its
 * own folder, with standard input from the null device, and its pid is only logged.
 */
#include "platform/winegameprocess.h"

#include "platform/platformlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

bool IsWindowsExecutable(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, or holds fewer than two bytes, counts as not Windows.
    return file.open(QIODevice::ReadOnly) && file.read(2) == "MZ";
}

QString WineGameProcess::GameFolder(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool WineGameProcess::startGame(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    if (program.isEmpty())
        return false;
    const QString path = QDir::isAbsolutePath(program) ? program : QDir(workingFolder).absoluteFilePath(program);
    if (!QFileInfo(path).isFile() || !IsWindowsExecutable(path))
        return DetachedGameProcess::startGame(program, arguments, workingFolder);

    const QString wine = WinePrefix::WineProgram();
    if (wine.isEmpty()) {
        qCWarning(lcPlatform).noquote() << "Wine is not installed; cannot start" << path;
        return false;
    }
    // A prefix that was never prepared is made by this start.
    const QProcessEnvironment environment =
        m_prefix.IsPrepared() ? m_prefix.Environment() : m_prefix.FirstRunEnvironment();
    QProcess process;
    process.setProgram(wine);
    process.setArguments(QStringList{path} + arguments);
    process.setWorkingDirectory(GameFolder(path));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    // The started process keeps running after this QProcess object goes out of scope.
    if (!process.startDetached(&pid)) {
        qCWarning(lcPlatform).noquote() << "cannot start" << path << "through" << wine;
        return false;
    }
    qCInfo(lcPlatform).noquote() << "started" << path << "in" << m_prefix.path() << "as" << pid;
    return true;
}
