/*
 * Starts Windows games through Wine in the client's prefix, and provides helpers that build and
 * take apart the Windows command line given to the start helper. startGame passes anything that is
 * not an existing "MZ" file on to DetachedGameProcess. It then checks for Wine and for 32-bit
 * support, makes sure the Chinese locale exists, and starts Wine detached with the prefix's
 * environment. The game goes either through the start helper, with its command line and folder
 * hex-encoded, or with its path and arguments handed to Wine directly.
 */
#include "wine/winegameprocess.h"

#include "wine/winelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

bool isWindowsExecutable(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "MZ";
}

QString windowsCommandLine(const QString &windowsPath, const QStringList &arguments)
{
    // Example: "C:\g\a.exe" with the arguments -x and y gives "C:\g\a.exe" in quotes followed by "
    // -x y". Arguments are never quoted here.
    QString line = QLatin1Char('"') + windowsPath + QLatin1Char('"');
    if (!arguments.isEmpty())
        line += QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    return line;
}

QString windowsCommandProgram(const QString &commandLine)
{
    const QString line = commandLine.trimmed();
    if (line.startsWith(QLatin1Char('"'))) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        // An opening quote that is never closed takes the rest of the line.
        return close < 0 ? line.mid(1) : line.mid(1, close - 1);
    }
    // Example: in "C:\Program Files\g.exe -w", the first ".exe" is followed by a space, so the
    // result is "C:\Program Files\g.exe". In "a.exe.bak b", no ".exe" ends a word, so the
    // first-space rule gives "a.exe.bak".
    qsizetype from = 0;
    while (true) {
        const qsizetype exe = line.indexOf(QLatin1String(".exe"), from, Qt::CaseInsensitive);
        if (exe < 0)
            break;
        const qsizetype end = exe + 4;
        if (end == line.size() || line.at(end) == QLatin1Char(' '))
            return line.left(end);
        from = end;
    }
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    return space < 0 ? line : line.left(space);
}

QStringList startHelperArguments(const QString &helper, const QString &commandLine, const QString &windowsFolder,
                                 bool wait)
{
    // Example: the folder "C:" is sent as "433a", and an empty folder as "-".
    QStringList arguments{helper, QString::fromLatin1(commandLine.toUtf8().toHex()),
                          windowsFolder.isEmpty() ? QStringLiteral("-")
                                                  : QString::fromLatin1(windowsFolder.toUtf8().toHex())};
    if (wait)
        arguments << QStringLiteral("wait");
    return arguments;
}

QString findWineStartHelper(const QString &programDir)
{
    for (const QString &candidate : {programDir + QStringLiteral("/tavrinhub-start.exe"),
                                     programDir + QStringLiteral("/../lib/tavrinhub/tavrinhub-start.exe")}) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return QString();
}

QString WineGameProcess::gameFolder(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool WineGameProcess::startGame(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    if (program.isEmpty())
        return false;
    const QString path = QDir::isAbsolutePath(program) ? program : QDir(workingFolder).absoluteFilePath(program);
    // The unresolved program is passed on, because the base class resolves it against
    // workingFolder in the same way.
    if (!QFileInfo(path).isFile() || !isWindowsExecutable(path))
        return DetachedGameProcess::startGame(program, arguments, workingFolder);

    const QString wine = WinePrefix::wineProgram();
    if (wine.isEmpty()) {
        qCWarning(lcWine).noquote() << "Wine is not installed; cannot start" << path;
        return false;
    }
    const QString missing = m_prefix.missingSupportFor(path);
    if (!missing.isEmpty()) {
        qCWarning(lcWine).noquote() << "cannot start" << path << "-" << missing;
        return false;
    }
    // No cancel callback is given, so a first compilation of the locale blocks here, with events
    // still dispatched, for up to a minute.
    m_prefix.ensureChineseLocale();
    // A prefix that was never prepared is made by this start.
    const QProcessEnvironment environment =
        m_prefix.isPrepared() ? m_prefix.environment() : m_prefix.firstRunEnvironment();
    // The game's own folder is used as the working directory, whatever workingFolder the caller
    // gave.
    const QString folder = gameFolder(path);
    QStringList wineArguments;
    const QString helper = m_prefix.startHelper();
    // If a helper path is set but the file is no longer on disk, the direct form below is used
    // instead.
    if (!helper.isEmpty() && QFileInfo(helper).isFile()) {
        const QString windowsPath = m_prefix.windowsPath(path);
        wineArguments = startHelperArguments(helper, windowsCommandLine(windowsPath, arguments),
                                             m_prefix.windowsPath(folder), false);
    } else {
        // Wine then quotes each argument with a space in it.
        qCWarning(lcWine).noquote() << "tavrinhub-start.exe is missing: the game's arguments go through Wine";
        wineArguments = QStringList{path} + arguments;
    }
    QProcess process;
    process.setProgram(wine);
    process.setArguments(wineArguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    // startDetached uses the program, arguments, folder, environment and null input set above, and
    // fills pid with the child's process id.
    if (!process.startDetached(&pid)) {
        qCWarning(lcWine).noquote() << "cannot start" << path << "through" << wine;
        return false;
    }
    qCInfo(lcWine).noquote() << "started" << path << "in" << m_prefix.path() << "as" << pid;
    return true;
}
