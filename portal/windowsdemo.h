#pragma once

#include <QByteArray>
#include <QString>

// The portal's demo Windows game: a setup program and a game built with the
// MinGW cross compiler when it is installed ("windemo" beside tavrin-portal).
// A setup is served as the setup program with the game appended and a
// trailer that names the game, so that one build serves every catalog game.
namespace WindowsDemo {

// "windemo" in the folder of the running program.
QString DefaultFolder();
// Both programs are there.
bool Available(const QString &folder);
// setup.exe, game.exe, then "TAVRDEMO", the id, the version and the size of
// game.exe (little-endian, four bytes each); empty when not built.
QByteArray Setup(const QString &folder, qint32 id, qint32 version);

} // namespace WindowsDemo
