#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The start-with-desktop entry: an XDG autostart file that starts the
// program in the tray ("/background") when the user logs in.
namespace Autostart {

// $XDG_CONFIG_HOME/autostart/tavrinhub.desktop (~/.config when unset).
QString entryPath();

// The Exec value as written into the entry: the program path quoted and
// escaped by the desktop entry rules, then " /background".
QString execLine(const QString &programFile);

// Writes the entry atomically, creating the autostart folder when needed.
bool write(const QString &programFile, const QString &entryPath = Autostart::entryPath());

// Deletes the entry; true when it is gone afterwards (also when it never was).
bool remove(const QString &entryPath = Autostart::entryPath());

bool exists(const QString &entryPath = Autostart::entryPath());

// The arguments of the entry's Exec value, unescaped and unquoted; nothing
// when the entry is missing or has no Exec in its [Desktop Entry] group.
std::optional<QStringList> execArguments(const QString &entryPath = Autostart::entryPath());

// The program the entry starts (first Exec argument), or empty text.
QString programFile(const QString &entryPath = Autostart::entryPath());

} // namespace Autostart
