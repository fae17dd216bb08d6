#pragma once

#include <QImage>
#include <QString>

// A picture of every window as the client puts it together from the files in
// `dataDir` (the skin kit's own buttons and window shapes), with stand-ins for
// the child controls, and every button strip and icon beside them.
QImage composePreview(const QString &dataDir);
