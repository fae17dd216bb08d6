#pragma once

#include <QByteArray>
#include <QString>

// The portal's demo Windows game: an ANSI game in a setup made by NSIS,
// built when Debian's MinGW cross compilers and NSIS are installed
// ("windemo" beside tavrin-portal). One build serves every catalog game: a
// trailer appended to the setup names the game.
namespace WindowsDemo {

enum class Arch {
    X86, // setup.exe: 32-bit, as the portal's real setups and games are
    X64, // setup-x64.exe: the same as 64-bit programs, for systems without 32-bit support
};

// "windemo" in the folder of the running program, else in
// ../share/tavrin-portal where the package puts it.
QString defaultFolder();
// The setup program is there.
bool available(const QString &folder, Arch arch = Arch::X86);
// The setup, then "TAVRDEMO", the id, the version and a zero (little-endian,
// four bytes each); empty when not built.
QByteArray setupProgram(const QString &folder, qint32 id, qint32 version, Arch arch = Arch::X86);

} // namespace WindowsDemo
