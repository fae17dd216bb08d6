#pragma once

#include "files/registry.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <future>
#include <memory>

// A registry file as Wine's server writes it ("user.reg" of a prefix), read
// only: "WINE REGISTRY Version 2", then keys ("[Software\\Tavrn] 1700000000")
// with their values ("Name"="text", str(2):"...", dword:0000000c, hex(N):..).
// Key paths are relative to the file's root ("Software\\Tavrn\\InstalledGame\\12"
// for user.reg, as for Registry) and, like value names, compare
// case-insensitively.
class WineRegistryFile
{
public:
    enum class Status {
        Read,
        Missing, // no file, or it cannot be opened
        Damaged, // not a Wine registry file, or too large to be one
    };

    // Windows value types the client tells apart.
    enum Type : uint32_t {
        None = 0,
        Sz = 1,
        ExpandSz = 2,
        Binary = 3,
        Dword = 4,
        MultiSz = 7,
    };

    struct Value
    {
        uint32_t type = None;
        // As Windows holds it: UTF-16LE (with its terminating NUL) for str
        // values, four little-endian bytes for dword, the bytes for hex.
        QByteArray data;
        // The text of an Sz or ExpandSz value, up to its first NUL.
        bool isText() const { return type == Sz || type == ExpandSz; }
        QString text() const;
        // The number of a four-byte dword value.
        bool dword(uint32_t &number) const;
    };

    // Larger files are refused as Damaged.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    WineRegistryFile() = default;
    // With under, only the keys at or below one of those keys are kept
    // (their parents exist for keyExists too); the values of every other
    // key are skipped unread, and so are not counted in skippedLines().
    static WineRegistryFile load(const QString &path, const QStringList &under = {});
    static WineRegistryFile parse(const QByteArray &content, const QStringList &under = {});
    // The file as Load reads it, read again only when it has changed (another
    // file, its size or its time) since the last call for the same path and
    // under; for any thread. Reading a large file gives the memory it took
    // back to the system once it is done.
    static std::shared_ptr<const WineRegistryFile> cached(const QString &path, const QStringList &under = {});
    // Starts the reading Cached would do on a thread of its own; a Cached
    // call meanwhile waits for it rather than read the file again.
    static void prefetch(const QString &path, const QStringList &under = {});

    Status status() const { return m_status; }
    // Lines that were not understood and skipped, as Wine's own loader does.
    int skippedLines() const { return m_skipped; }

    // A key exists when it, or a key below it, is in the file.
    bool keyExists(const QString &key) const;
    // nullptr when the key or the value is missing; "" names the default value ("@").
    const Value *value(const QString &key, const QString &name) const;
    QStringList valueNames(const QString &key) const;
    // The names of the key's direct subkeys, in lower case, sorted.
    QStringList subKeys(const QString &key) const;
    // The value the way the client's registry reports it: a text value of
    // type Sz or ExpandSz (written as text or as hex) is a String.
    RegistryValue registryValue(const QString &key, const QString &name) const;

private:
    struct Key
    {
        QStringList order; // value names as written
        QHash<QString, Value> values; // by lower-case name
    };

    // What tells one version of a file from the next.
    struct Stamp;
    void addKey(const QString &path);
    static std::shared_future<std::shared_ptr<const WineRegistryFile>>
    reading(const QString &path, const QStringList &under, bool inBackground);

    Status m_status = Status::Missing;
    int m_skipped = 0;
    QHash<QString, Key> m_keys; // by normalised lower-case path; parents included
};

// Decodes one string as Wine's server escapes it, starting after the opening
// character and ending before endChar: "\\\\", "\\\"", C escapes (\a \b \e \f
// \n \r \t \v), \x with one to four hex digits for a UTF-16 unit, and octal
// with one to three digits. pos is left on endChar; false when the line ends
// before it.
bool parseWineString(const QByteArray &line, int &pos, char endChar, QString &out);
