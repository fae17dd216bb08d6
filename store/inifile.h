#pragma once

#include "files/savefile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A Windows-style INI file with the behaviour of the platform's profile
// functions: section and key names match without regard to ASCII case, the
// first match wins, and writing a value keeps every other line as it was.
// Names and values are bytes (GBK where they are not ASCII).
class IniFile
{
public:
    explicit IniFile(const QString &path);

    // Reads the file. A missing file reads as empty and is not an error;
    // false when the file exists but cannot be read.
    bool load();

    // The value of key in section, surrounding blanks and one pair of
    // matching quotes removed; nothing when the section or key is absent.
    std::optional<QByteArray> value(const QByteArray &section, const QByteArray &key) const;

    // Integer read as the platform does it: default for a missing key or an
    // empty value; otherwise blanks are skipped, then an optional sign, an
    // optional "0x" (hex), "0o" (octal) or "0b" (binary) prefix and the
    // digits up to the first character that is not one, so "5x" reads 5 and
    // "x" reads 0. Overflow wraps as the platform's 32-bit arithmetic does.
    int readInt(const QByteArray &section, const QByteArray &key, int defaultValue) const;

    // Sets key in section, replacing the first matching line, or adding the
    // key at the end of the section, or the section at the end of the file.
    // Refuses (false) names or values that would break the line structure.
    bool setValue(const QByteArray &section, const QByteArray &key, const QByteArray &value);

    // Writes the whole file to a temporary file and renames it over the old
    // one, so the file is never left half-written.
    bool save(SaveAccess access = SaveAccess::Keep) const;

private:
    // Index of the first header line of section, or -1.
    int findSection(const QByteArray &section) const;
    // Index of the first line of key within the section starting at header, or -1.
    int findKey(int header, const QByteArray &key) const;
    // Index one past the section's last line (the next header or the end).
    int sectionEnd(int header) const;

    QString m_path;
    QList<QByteArray> m_lines;        // without their line ends
    QByteArray m_newline = "\r\n";    // as the file has them; Windows style for a new file
};

// One-shot helpers in the manner of GetPrivateProfileIntA and
// WritePrivateProfileStringA, each reading the file afresh.
int readProfileInt(const QString &path, const QByteArray &section, const QByteArray &key,
                   int defaultValue);
bool writeProfileString(const QString &path, const QByteArray &section, const QByteArray &key,
                        const QByteArray &value);
