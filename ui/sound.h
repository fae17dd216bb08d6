#pragma once

#include <QString>

#include <functional>

// Button and notice sounds. Playing never blocks and never reports: a missing
// file or a machine without an audio device is simply silent.
namespace Sound {

// Plays a WAV file asynchronously; a relative path (either separator) is
// resolved against the current directory, as the button sounds expect.
// A new request for a file still playing restarts it.
void play(const QString &path);

// Tests observe requests instead of playing them; pass an empty function to
// play for real again. The hook gets the path as it was passed to play().
void setHook(std::function<void(const QString &path)> hook);

} // namespace Sound
