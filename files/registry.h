#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The per-user registry of the client and of the games' setup programs: a
// text file in regedit-5 syntax standing in for HKEY_CURRENT_USER. Key paths
// are relative to HKEY_CURRENT_USER ("Software\\Tavrn\\InstalledGame\\12"),
// parts separated by "\\" and compared case-insensitively. Every call reads
// the file as it is now (setup programs change it while the client runs), and
// every change rewrites it atomically, in the form the file had (UTF-16LE,
// UTF-8, or GBK for REGEDIT4; a new file is regedit-5 UTF-16LE). A file that
// exists but cannot be read, or not all of it, is never written over: every
// change fails until it is mended.
struct RegistryValue
{
    enum Kind { Missing, String, Other };
    Kind kind = Missing;
    QString text; // the data of a String value
};

struct RegistryHive;

class Registry
{
public:
    // Many keys from one reading of the file: while a ReadBatch lives, reads
    // through its Registry see the file as it was when the batch began. A
    // change made through the same Registry ends the snapshot.
    class ReadBatch
    {
    public:
        explicit ReadBatch(const Registry &registry);
        ~ReadBatch();
        ReadBatch(const ReadBatch &) = delete;
        ReadBatch &operator=(const ReadBatch &) = delete;

    private:
        const Registry &m_registry;
        bool m_began = false;
    };

    // TAVRINHUB_REGISTRY when set, else $XDG_CONFIG_HOME/tavrinhub/registry.reg.
    static QString defaultPath();

    explicit Registry(QString filePath = defaultPath());
    const QString &filePath() const { return m_filePath; }

    // "Software" always exists, as it does on every Windows profile.
    bool keyExists(const QString &key) const;
    RegistryValue value(const QString &key, const QString &name) const;
    QStringList valueNames(const QString &key) const;
    QStringList subKeys(const QString &key) const;

    // Creates the key and its missing parents.
    bool createKey(const QString &key);
    // Writes a string value; the key must exist unless create is true.
    bool writeString(const QString &key, const QString &name, const QString &data, bool create = true);
    bool deleteValue(const QString &key, const QString &name);
    // Removes the key with everything below it.
    bool deleteKey(const QString &key);

    // Why the last change failed.
    const QString &errorString() const { return m_error; }

    // Why a key or value name cannot be stored, or nothing when it can.
    static std::optional<QString> nameFault(const QString &key, const QString *valueName);

private:
    bool fail(const QString &error);

    QString m_filePath;
    mutable std::shared_ptr<const RegistryHive> m_snapshot;
    QString m_error;
};
