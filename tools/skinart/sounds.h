#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Sounds {

struct File
{
    QString path; // relative to the data folder
    QByteArray wav;
};

// The button click, the hover tick and the notice chime: short 16-bit mono
// PCM, synthesised, the same bytes on every run.
QList<File> synthesiseAll();

// A RIFF/WAVE file around 16-bit mono samples.
QByteArray wav(const QList<qint16> &samples, int rate);

} // namespace Sounds
