/*
 * Reads, queries and edits an INI file held as a list of raw byte lines without their line ends,
 * so a write changes only the line it touches. load() must run first: it fills the line list and
 * picks the line end to write back. Every lookup scans that list again from the top: it finds a
 * section header, bounds the section by the next header, then finds the key inside it. setValue()
 * edits the list in memory and save() joins it with the remembered line end; the two free helpers
 * chain these steps for a single read or write.
 */
#include "store/inifile.h"

#include "files/savefile.h"

#include <QFile>

#include <cstdint>

namespace {

bool isBlank(char c)
{
    // Only ASCII white space counts as blank, so bytes at 0x80 and above are never trimmed.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray trimmed(const QByteArray &bytes)
{
    qsizetype from = 0;
    qsizetype to = bytes.size();
    while (from < to && isBlank(bytes.at(from)))
        ++from;
    while (to > from && isBlank(bytes.at(to - 1)))
        --to;
    return bytes.mid(from, to - from);
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A UTF-8 byte order mark on the first line must not hide its section.
QByteArray withoutMark(const QByteArray &line, int index)
{
    return index == 0 && line.startsWith("\xEF\xBB\xBF") ? line.mid(3) : line;
}

// The section name of a header line, or nothing for other lines.
std::optional<QByteArray> headerName(const QByteArray &line)
{
    const QByteArray text = trimmed(line);
    if (!text.startsWith('['))
        return std::nullopt;
    const qsizetype close = text.indexOf(']');
    // Without a closing bracket the rest of the line is the name, so "[abc" names section abc;
    // text after the bracket is ignored, so "[abc] x" also names abc.
    return trimmed(text.mid(1, close < 0 ? -1 : close - 1));
}

// The key name of a "key=value" line, or nothing for comments and other lines.
std::optional<QByteArray> keyName(const QByteArray &line)
{
    const QByteArray text = trimmed(line);
    // Comment lines starting with ';' or '#' are never keys, even when they hold an '='.
    if (text.isEmpty() || text.startsWith(';') || text.startsWith('#'))
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    // Only the first '=' splits the line, so "a=b=c" has key a.
    return trimmed(text.left(equals));
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 is above every base, so any byte that is neither a digit nor a letter ends the number.
    return 99;
}

int parseProfileInt(const QByteArray &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    int base = 10;
    // The prefix needs a character after the 0, so "0" alone reads as decimal zero; "0x" alone
    // reads 0 because no hex digit follows.
    if (i + 1 < n && text.at(i) == '0') {
        const char prefix = text.at(i + 1);
        base = prefix == 'x' || prefix == 'X' ? 16
             : prefix == 'o' || prefix == 'O' ? 8
             : prefix == 'b' || prefix == 'B' ? 2
                                              : 10;
        if (base != 10)
            i += 2;
    }
    uint32_t value = 0;
    // Letters at or past the base stop the scan as well, so in base 10 "12a" reads 12.
    for (; i < n && digitValue(text.at(i)) < base; ++i)
        value = value * uint32_t(base) + uint32_t(digitValue(text.at(i)));
    if (negative)
        value = 0u - value;
    return int(value);
}

bool breaksLine(const QByteArray &bytes)
{
    return bytes.contains('\n') || bytes.contains('\r') || bytes.contains('\0');
}

} // namespace

IniFile::IniFile(const QString &path)
    : m_path(path)
{
}

bool IniFile::load()
{
    // State is reset first, so a failed or repeated load never leaves lines from an earlier read.
    m_lines.clear();
    m_newline = "\r\n";
    QFile file(m_path);
    // A missing file reads as no lines with Windows line ends, so a later save creates it.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (content.isEmpty())
        return true;
    // Only a file with no "\r\n" at all is written back with bare "\n"; a file that mixes both
    // gets "\r\n" on every line.
    if (content.contains('\n') && !content.contains("\r\n"))
        m_newline = "\n";
    m_lines = content.split('\n');
    // A final line end leaves one empty piece that is not a line.
    if (content.endsWith('\n'))
        m_lines.removeLast();
    for (QByteArray &line : m_lines) {
        // Strips the '\r' of each "\r\n" so lookups and values never see it.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return true;
}

int IniFile::findSection(const QByteArray &section) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        // Only the first line can carry the byte order mark, hence the index.
        const auto name = headerName(withoutMark(m_lines.at(i), i));
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

int IniFile::sectionEnd(int header) const
{
    int i = header + 1;
    while (i < m_lines.size() && !headerName(m_lines.at(i)))
        ++i;
    return i;
}

int IniFile::findKey(int header, const QByteArray &key) const
{
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const auto name = keyName(m_lines.at(i));
        if (name && sameName(*name, key))
            return i;
    }
    return -1;
}

std::optional<QByteArray> IniFile::value(const QByteArray &section, const QByteArray &key) const
{
    const int header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const int line = findKey(header, key);
    if (line < 0)
        return std::nullopt;
    const QByteArray &text = m_lines.at(line);
    // Everything after the first '=', so a value may itself contain '='.
    QByteArray result = trimmed(text.mid(text.indexOf('=') + 1));
    // For example "\"abc\"" becomes abc and "'x'" becomes x, while "\"abc'" and a lone quote stay
    // as they are.
    if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'')
        && result.back() == result.front())
        result = result.mid(1, result.size() - 2);
    return result;
}

int IniFile::readInt(const QByteArray &section, const QByteArray &key, int defaultValue) const
{
    const auto text = value(section, key);
    // Both "key=" and "key=\"\"" give the default, since the quotes are already removed.
    if (!text || text->isEmpty())
        return defaultValue;
    return parseProfileInt(*text);
}

bool IniFile::setValue(const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    const QByteArray cleanSection = trimmed(section);
    const QByteArray cleanKey = trimmed(key);
    // The raw section and key are checked for line breaks because trimming would hide ones at
    // their ends. A ']' would end the header early, an '=' would move the split, and a key
    // starting with '[', ';' or '#' would read back as a header or a comment.
    if (cleanSection.isEmpty() || cleanKey.isEmpty() || breaksLine(section) || breaksLine(key)
        || breaksLine(value) || cleanSection.contains(']') || cleanKey.contains('=')
        || cleanKey.startsWith('[') || cleanKey.startsWith(';') || cleanKey.startsWith('#'))
        return false;

    const int header = findSection(cleanSection);
    if (header < 0) {
        // A blank line separates a new section from the one before, unless the file is empty or
        // already ends with a blank line.
        if (!m_lines.isEmpty() && !trimmed(m_lines.constLast()).isEmpty())
            m_lines.append(QByteArray());
        m_lines.append('[' + cleanSection + ']');
        m_lines.append(cleanKey + '=' + value);
        return true;
    }
    const int line = findKey(header, cleanKey);
    if (line >= 0) {
        // The key keeps the spelling the file gave it.
        m_lines[line] = *keyName(m_lines.at(line)) + '=' + value;
        return true;
    }
    // After the section's last non-blank line, so blank separators stay put.
    int at = sectionEnd(header);
    while (at > header + 1 && trimmed(m_lines.at(at - 1)).isEmpty())
        --at;
    m_lines.insert(at, cleanKey + '=' + value);
    return true;
}

bool IniFile::save(SaveAccess access) const
{
    QByteArray content;
    for (const QByteArray &line : m_lines)
        content += line + m_newline;
    return saveWholeFile(m_path, content, nullptr, access);
}

int readProfileInt(const QString &path, const QByteArray &section, const QByteArray &key,
                   int defaultValue)
{
    IniFile ini(path);
    // The load result is ignored: a failed load leaves no lines, so the default comes back.
    ini.load();
    return ini.readInt(section, key, defaultValue);
}

bool writeProfileString(const QString &path, const QByteArray &section, const QByteArray &key,
                        const QByteArray &value)
{
    IniFile ini(path);
    // Each step runs only when the one before succeeded, so a file that cannot be read is never
    // overwritten.
    return ini.load() && ini.setValue(section, key, value) && ini.save();
}
