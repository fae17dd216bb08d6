#pragma once

// The windows of an X display as a player's hands and eyes see them, through
// xdotool, xmodmap and ImageMagick's import: for the suites that drive the
// built program under Xvfb.

#include "tests/common/testkit.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <optional>

namespace XWindows {

// The ids of the windows whose name matches the pattern; nothing when
// xdotool did not finish.
inline std::optional<QStringList> search(const QString &pattern, bool onlyVisible)
{
    QProcess xdotool;
    xdotool.start("xdotool", onlyVisible ? QStringList{"search", "--onlyvisible", "--name", pattern}
                                         : QStringList{"search", "--name", pattern});
    if (!xdotool.waitForFinished(TestKit::scaled(10000)))
        return std::nullopt;
    QStringList ids;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            ids << QString::fromLatin1(line.trimmed());
    }
    return ids;
}

inline QRect geometry(const QString &id)
{
    QProcess xdotool;
    xdotool.start("xdotool", {"getwindowgeometry", "--shell", id});
    xdotool.waitForFinished(TestKit::scaled(10000));
    QMap<QString, int> values;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            values.insert(QString::fromLatin1(pair[0]), pair[1].toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// The first window with this name at least minWidth wide, or empty. The
// names are compared here: xdotool's own search misses windows that carry
// only the UTF-8 name.
inline QString find(const QString &name, bool onlyVisible, int minWidth = 0)
{
    for (const QString &id : search(".*", onlyVisible).value_or(QStringList())) {
        QProcess title;
        title.start("xdotool", {"getwindowname", id});
        title.waitForFinished(TestKit::scaled(10000));
        if (QString::fromUtf8(title.readAllStandardOutput()).trimmed() == name && geometry(id).width() >= minWidth)
            return id;
    }
    return QString();
}

// Asks the window manager to make the window the active one (the keyboard's)
// and waits until it is; false when that did not happen.
inline bool activate(const QString &id)
{
    QProcess xdotool;
    xdotool.start("xdotool", {"windowactivate", "--sync", id});
    if (!xdotool.waitForFinished(TestKit::scaled(10000))) {
        xdotool.kill();
        xdotool.waitForFinished();
        return false;
    }
    return xdotool.exitCode() == 0;
}

// Left click at a window's centre, or in it at (x, y) when given.
inline bool click(const QString &id, int x = -1, int y = -1, int clicks = 1)
{
    if (id.isEmpty())
        return false;
    const QRect area = geometry(id);
    const int px = area.x() + (x < 0 ? area.width() / 2 : x);
    const int py = area.y() + (y < 0 ? area.height() / 2 : y);
    return QProcess::execute("xdotool", {"mousemove", QString::number(px), QString::number(py), "click", "--repeat",
                                         QString::number(clicks), "--delay", "80", "1"})
        == 0;
}

// Keys as xdotool names them, one after the other.
inline void pressKeys(const QStringList &keys)
{
    for (const QString &key : keys) {
        QProcess::execute("xdotool", {"key", key});
        QTest::qWait(TestKit::scaled(150));
    }
}

// Puts these keysyms on spare key codes; the reason when it could not.
// xdotool types a keysym missing from the map by binding it to a spare key
// code for the moment of the key and then taking it back. A client that
// reads the changed map late (a loaded machine) misreads the keys around it:
// a character lost, Ctrl+A taken for a plain key. Bound once, before any
// client starts, the map stays as it is (the server runs with -noreset).
inline QString bindKeysyms(const QStringList &keysyms)
{
    QProcess query;
    query.start("xmodmap", {"-pke"});
    if (!query.waitForFinished(TestKit::scaled(10000)) || query.exitCode() != 0)
        return QStringLiteral("xmodmap (x11-xserver-utils) did not list the keyboard map");
    static const QRegularExpression spare(QStringLiteral("^keycode\\s+(\\d+)\\s*=\\s*$"));
    QStringList codes;
    for (const QByteArray &line : query.readAllStandardOutput().split('\n')) {
        const QRegularExpressionMatch match = spare.match(QString::fromLatin1(line));
        if (match.hasMatch())
            codes << match.captured(1);
    }
    if (codes.size() < keysyms.size())
        return QStringLiteral("the keyboard map has no %1 spare key codes").arg(keysyms.size());
    QStringList expressions;
    for (qsizetype i = 0; i < keysyms.size(); ++i)
        expressions << "-e" << QStringLiteral("keycode %1 = %2").arg(codes[i], keysyms[i]);
    if (QProcess::execute("xmodmap", expressions) != 0)
        return QStringLiteral("xmodmap could not bind %1").arg(keysyms.join(' '));
    return QString();
}

// What the window shows now.
inline QImage grab(const QString &id)
{
    QProcess import;
    import.start("import", {"-window", id, "png:-"});
    import.waitForFinished(TestKit::scaled(20000));
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

} // namespace XWindows
