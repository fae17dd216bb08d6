/*
 * Helpers shared by the fuzz targets. FUZZ_CHECK prints the failed condition with its file and
 * line to stderr and aborts, so the fuzzer records the input as a crash. scratch() creates one
 * temporary folder per process, under /dev/shm when that exists and the system temp path
 * otherwise. scratchFile, writeFile and readFile name, write and read whole files in that folder.
 */
#pragma once

// What the fuzz targets share: a check that stops the run, and a folder on
// a memory file system for the files a target writes (saves sync to disk).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// The do/while(0) wrapper makes the macro a single statement, so it can follow an unbraced if and
// still take a semicolon.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace FuzzKit {

inline const QDir &scratch()
{
    // Function-local statics are built on the first call only, so every target in the process
    // shares one folder; QTemporaryDir removes it when the statics are destroyed at exit, and the
    // XXXXXX is replaced with random characters.
    static QTemporaryDir dir(QDir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
                                 .filePath(QStringLiteral("tavrin-fuzz-XXXXXX")));
    static const QDir path(dir.path());
    return path;
}

inline QString scratchFile(const char *name)
{
    return scratch().filePath(QString::fromLatin1(name));
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write counts as a failure, not only an error from write.
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, the same result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    // The size is cast to qsizetype, the length type QByteArray takes.
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace FuzzKit
