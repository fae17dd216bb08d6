/*
 * Builds the demo setup download. readProgram loads setup.exe or setup-x64.exe from the demo
 * folder, and setupProgram appends the trailer that names the game. defaultFolder uses available
 * to choose between the build tree and the installed share folder.
 */
#include "portal/windowsdemo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// Both are tiny; anything larger is not what the build made.
constexpr qint64 MaxProgramSize = 16 * 1024 * 1024;

// Returns empty for a missing, unreadable or oversized file, or one not starting with "MZ", the
// mark of a Windows executable; setupProgram treats empty as not built.
QByteArray readProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxProgramSize)
        return QByteArray();
    const QByteArray bytes = file.readAll();
    return bytes.startsWith("MZ") ? bytes : QByteArray();
}

void appendLe32(QByteArray &bytes, quint32 value)
{
    char le[4];
    qToLittleEndian(value, le);
    bytes.append(le, 4);
}

} // namespace

QString WindowsDemo::defaultFolder()
{
    // Beside the program in the build tree, in share/tavrin-portal once installed.
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/windemo");
    const QString installed = QDir::cleanPath(dir + QStringLiteral("/../share/tavrin-portal/windemo"));
    // The installed folder is chosen only when neither setup exists beside the program and the
    // installed folder exists; otherwise the folder beside wins, even if it holds nothing.
    return !available(beside, Arch::X86) && !available(beside, Arch::X64) && QFileInfo::exists(installed) ? installed
                                                                                                          : beside;
}

namespace {

QString setupFile(const QString &folder, WindowsDemo::Arch arch)
{
    return folder + (arch == WindowsDemo::Arch::X86 ? QStringLiteral("/setup.exe") : QStringLiteral("/setup-x64.exe"));
}

} // namespace

bool WindowsDemo::available(const QString &folder, Arch arch)
{
    return QFileInfo(setupFile(folder, arch)).isFile();
}

QByteArray WindowsDemo::setupProgram(const QString &folder, qint32 id, qint32 version, Arch arch)
{
    QByteArray setup = readProgram(setupFile(folder, arch));
    if (setup.isEmpty())
        return QByteArray();
    // The trailer is 20 bytes: for id 7 and version 3 it is TAVRDEMO, 07 00 00 00, 03 00 00 00, 00
    // 00 00 00. No game bytes are appended here.
    setup += QByteArrayLiteral("TAVRDEMO");
    appendLe32(setup, quint32(id));
    appendLe32(setup, quint32(version));
    appendLe32(setup, 0);
    return setup;
}
