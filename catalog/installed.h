#pragma once

#include <QString>

#include <cstdint>

class Registry;

// What the games' setup programs leave in the registry, one key per game.
// Nothing is cached: a setup program may change the key while we run.

// "Software\\Tavrn\\InstalledGame\\<id>", the id in decimal.
QString InstalledGameKey(int32_t id);

// Text of "Version" as a 32-bit number; false for anything else.
bool ParseInstalledVersion(const QString &text, int32_t &version);

// The game's "GamePath", empty when the key or the value is missing. The
// caller sets installedVersion (normally 0); it is overwritten only when
// "Version" reads as a number.
QString LookupInstalledGame(const Registry &registry, int32_t id, int32_t &installedVersion);

// The key as the icons see it.
struct InstalledIcon
{
    bool keyOpened = false;
    QString gameIcon;             // "GameIcon", empty when missing
    int32_t installedVersion = 0; // "Version", 0 when unreadable
};

InstalledIcon ReadInstalledIcon(const Registry &registry, int32_t id);
