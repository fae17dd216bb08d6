#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace Artwork {

struct File
{
    QString path; // relative to the data folder, with '/' separators
    QImage image;
};

// Every picture of the skin: window backgrounds, button strips, corner masks,
// the progress bar, the game icons and the program's icon. Deterministic.
QList<File> drawAll();

} // namespace Artwork
