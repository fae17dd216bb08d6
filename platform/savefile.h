#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes, all or nothing: they go to a file
// beside it that is renamed over it only when every byte is written, so a
// failed save leaves the old file as it was. False when anything failed.
bool SaveWholeFile(const QString &path, const QByteArray &bytes);
