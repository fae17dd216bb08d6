#include "portal/windowsdemo.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// Both are tiny; anything larger is not what the build made.
constexpr qint64 MaxProgramSize = 16 * 1024 * 1024;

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

QString WindowsDemo::DefaultFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/windemo");
}

bool WindowsDemo::Available(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("/setup.exe")).isFile()
        && QFileInfo(folder + QStringLiteral("/game.exe")).isFile();
}

QByteArray WindowsDemo::Setup(const QString &folder, qint32 id, qint32 version)
{
    QByteArray setup = readProgram(folder + QStringLiteral("/setup.exe"));
    const QByteArray game = readProgram(folder + QStringLiteral("/game.exe"));
    if (setup.isEmpty() || game.isEmpty())
        return QByteArray();
    setup += game;
    setup += QByteArrayLiteral("TAVRDEMO");
    appendLe32(setup, quint32(id));
    appendLe32(setup, quint32(version));
    appendLe32(setup, quint32(game.size()));
    return setup;
}
