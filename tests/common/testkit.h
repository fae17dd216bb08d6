#pragma once

// Small helpers the test folders share: whole files, raw bytes, GBK text.

#include "files/gbk.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace TestKit {

// A fixed wait of a test, in milliseconds, for this build: a build that
// runs slower (the sanitizers) says how much slower in TAVRIN_TIME_FACTOR.
inline int scaled(int milliseconds)
{
    static const int factor = std::max(1, qEnvironmentVariableIntValue("TAVRIN_TIME_FACTOR"));
    return milliseconds * factor;
}

// What readFile gives for a file it cannot open, so that a missing file
// never equals an expected content, not even an empty one.
inline const QByteArray MissingFile = QByteArrayLiteral("<missing>");

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : MissingFile;
}

// Replaces the file with exactly these bytes; false if any of it failed.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The raw bytes of a fixed-size record, as they go to a file or the wire.
template <typename T>
QByteArray bytesOf(const T &record)
{
    static_assert(!std::is_pointer_v<T>, "a pointer needs its size: bytesOf(data, size)");
    return QByteArray(reinterpret_cast<const char *>(&record), qsizetype(sizeof record));
}

inline QByteArray bytesOf(const void *data, std::size_t size)
{
    return QByteArray(static_cast<const char *>(data), qsizetype(size));
}

// A text as GBK bytes, the form the records and frames carry it in; empty
// for a text GBK cannot hold.
inline QByteArray gbk(const QString &text)
{
    return Gbk::encode(text).value_or(QByteArray());
}

// Little-endian numbers as the files and frames hold them.
inline QByteArray le32(int32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

inline quint16 le16At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

inline quint32 le32At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

} // namespace TestKit
