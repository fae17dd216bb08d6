#pragma once

#include <QByteArray>
#include <QString>

enum class SaveAccess
{
    Keep,      // an existing file keeps its permissions; a new one gets the umask's
    OwnerOnly, // readable and writable by its owner alone
};

// Replaces the file at path with bytes, all or nothing: they go to a file
// beside it, are flushed, checked and synced, and only then renamed over it.
// A failed save leaves the old file as it was and returns false, with the
// reason in error when given. A symbolic link is followed, not replaced,
// except for an OwnerOnly file: a secret is never written where a link
// (perhaps planted by someone else) points; the link is replaced instead.
// The file beside it is always made new (O_EXCL), never through a link.
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                   SaveAccess access = SaveAccess::Keep);

// Removes the files that saves of path (through SaveWholeFile) left beside
// it when they were cut short, by a kill or a crash: this user's, not held
// by a save under way. Returns how many went.
int removeSaveLeftovers(const QString &path);
