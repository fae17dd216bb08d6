/*
 * Reads Wine's text registry files into an in-memory map of keys, each key holding its values by
 * lower-cased name plus the order in which names first appeared. Load reads at most MaxFileSize
 * bytes and hands them to Parse, which checks the header line and then walks the lines: a
 * bracketed line opens a key, a quoted or @ line adds a value to the current key, and anything
 * else is counted as skipped. Every key path, stored or looked up, goes through the same
 * normalisation. Values keep raw bytes: strings as UTF-16LE with a zero terminator, dwords as four
 * little-endian bytes.
 */
#include "platform/wineregistry.h"

#include "platform/platformlog.h"

#include <QFile>
#include <QtEndian>

namespace {

const QByteArray kHeader = QByteArrayLiteral("WINE REGISTRY Version 2");

// Example: "\Software\\Wine\" becomes "software\wine", so case and doubled or edge backslashes
// never make two keys differ.
QString normalisedKey(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\')).toLower();
}

// Gives -1 for a non-digit, so callers can stop scanning at the first one.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each UTF-16 unit goes out low byte first, then a two-byte zero terminator, the layout
// Value::text reads back; "ab" becomes 61 00 62 00 00 00.
QByteArray utf16Data(const QString &text)
{
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        data.append(char(unit & 0xff));
        data.append(char(unit >> 8));
    }
    data.append('\0');
    data.append('\0');
    return data;
}

void skipSpaces(const QByteArray &line, int &pos)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
}

bool startsAt(const QByteArray &line, int pos, const char *word)
{
    return line.mid(pos).startsWith(word);
}

// "hex:" data: bytes as two hex digits, separated by commas and spaces.
bool parseHex(const QByteArray &line, int pos, QByteArray &out)
{
    // Example: "de, ad,be" gives the bytes DE AD BE. Empty data and a trailing comma are accepted,
    // while a lone digit or any other separator fails.
    while (pos < line.size()) {
        skipSpaces(line, pos);
        if (pos >= line.size())
            break;
        const int high = hexDigit(line[pos]);
        const int low = pos + 1 < line.size() ? hexDigit(line[pos + 1]) : -1;
        if (high < 0 || low < 0)
            return false;
        out.append(char(high * 16 + low));
        pos += 2;
        skipSpaces(line, pos);
        if (pos < line.size()) {
            if (line[pos] != ',')
                return false;
            ++pos;
        }
    }
    return true;
}

// The number in parentheses after "str" or "hex": a type in hex.
bool parseType(const QByteArray &line, int &pos, uint32_t &type)
{
    if (pos >= line.size() || line[pos] != '(')
        return false;
    ++pos;
    uint64_t value = 0;
    int digits = 0;
    // At most eight digits are read so the value fits 32 bits; a ninth digit then sits where ')'
    // is expected and fails. "(7)" gives type 7 with pos after the ')'.
    while (pos < line.size() && hexDigit(line[pos]) >= 0 && digits < 8) {
        value = value * 16 + uint64_t(hexDigit(line[pos++]));
        ++digits;
    }
    if (digits == 0 || pos >= line.size() || line[pos] != ')')
        return false;
    ++pos;
    type = uint32_t(value);
    return true;
}

// Everything after "name=".
bool parseData(const QByteArray &line, int pos, WineRegistryFile::Value &value)
{
    skipSpaces(line, pos);
    if (pos < line.size() && line[pos] == '"') {
        QString text;
        ++pos;
        if (!ParseWineString(line, pos, '"', text))
            return false;
        value.type = WineRegistryFile::Sz;
        value.data = utf16Data(text);
        return true;
    }
    if (startsAt(line, pos, "str")) {
        pos += 3;
        uint32_t type = WineRegistryFile::Sz;
        // An explicit type replaces Sz: str(2):"x" stores type 2 with "x" as UTF-16.
        if (pos < line.size() && line[pos] == '(' && !parseType(line, pos, type))
            return false;
        if (!startsAt(line, pos, ":\""))
            return false;
        pos += 2;
        QString text;
        if (!ParseWineString(line, pos, '"', text))
            return false;
        value.type = type;
        value.data = utf16Data(text);
        return true;
    }
    if (startsAt(line, pos, "dword:")) {
        pos += 6;
        uint32_t number = 0;
        int digits = 0;
        // A ninth digit fails instead of overflowing, and only spaces may follow the digits, so
        // "dword:0000000a ;x" is refused.
        while (pos < line.size() && hexDigit(line[pos]) >= 0) {
            if (++digits > 8)
                return false;
            number = number * 16 + uint32_t(hexDigit(line[pos++]));
        }
        skipSpaces(line, pos);
        if (digits == 0 || pos != line.size())
            return false;
        value.type = WineRegistryFile::Dword;
        value.data.resize(4);
        qToLittleEndian(number, value.data.data());
        return true;
    }
    if (startsAt(line, pos, "hex")) {
        pos += 3;
        // Plain hex is Binary, hex(n) keeps n, and the bytes after the colon are parsed into
        // cleared data.
        uint32_t type = WineRegistryFile::Binary;
        if (pos < line.size() && line[pos] == '(' && !parseType(line, pos, type))
            return false;
        if (pos >= line.size() || line[pos] != ':')
            return false;
        value.type = type;
        value.data.clear();
        return parseHex(line, pos + 1, value.data);
    }
    return false;
}

} // namespace

// Leaves pos on endChar itself, so callers step over it; false when the line ends first. Example:
// a\x41\101" gives "aAA" with pos on the closing quote.
bool ParseWineString(const QByteArray &line, int &pos, char endChar, QString &out)
{
    out.clear();
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == endChar)
            return true;
        // A backslash as the last byte of the line is kept as a plain backslash.
        if (c != '\\' || pos + 1 >= line.size()) {
            // Wine writes only ASCII; other bytes are taken one for one, as its loader does.
            out.append(QChar(char16_t(uchar(c))));
            ++pos;
            continue;
        }
        const char e = line[++pos];
        switch (e) {
        case 'a': out.append(QChar(0x07)); ++pos; continue;
        case 'b': out.append(QChar(0x08)); ++pos; continue;
        case 'e': out.append(QChar(0x1b)); ++pos; continue;
        case 'f': out.append(QChar(0x0c)); ++pos; continue;
        case 'n': out.append(QChar(0x0a)); ++pos; continue;
        case 'r': out.append(QChar(0x0d)); ++pos; continue;
        case 't': out.append(QChar(0x09)); ++pos; continue;
        case 'v': out.append(QChar(0x0b)); ++pos; continue;
        case 'x': {
            ++pos;
            int unit = 0;
            int digits = 0;
            // Up to four hex digits make one UTF-16 unit, so "\x41g" is "A" followed by "g".
            while (digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
                unit = unit * 16 + hexDigit(line[pos++]);
                ++digits;
            }
            // "\x" without digits is an "x", as in Wine's loader.
            out.append(digits ? QChar(char16_t(unit)) : QChar(u'x'));
            continue;
        }
        default:
            break;
        }
        // The first octal digit is still at pos, so the loop reads it and at most two more: "\101"
        // is 65, and "\18" is 1 followed by "8".
        if (e >= '0' && e <= '7') {
            int unit = 0;
            int digits = 0;
            while (digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7') {
                unit = unit * 8 + (line[pos++] - '0');
                ++digits;
            }
            out.append(QChar(char16_t(unit)));
            continue;
        }
        // Any other escaped character stands for itself: "\\\\", "\\\"", "\\[", "\\]".
        out.append(QChar(char16_t(uchar(e))));
        ++pos;
    }
    return false;
}

QString WineRegistryFile::Value::text() const
{
    QString text;
    // Stops at the first zero unit or the end and drops an odd trailing byte; non-string data
    // comes back as whatever units its bytes make.
    for (int i = 0; i + 1 < data.size(); i += 2) {
        const char16_t unit = char16_t(uchar(data[i]) | (uchar(data[i + 1]) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

bool WineRegistryFile::Value::dword(uint32_t &number) const
{
    if (type != Dword || data.size() != 4)
        return false;
    number = qFromLittleEndian<uint32_t>(data.constData());
    return true;
}

WineRegistryFile WineRegistryFile::Load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return WineRegistryFile();
    // Checking the size before reading refuses an oversized file without loading it, and reports
    // it as Damaged rather than as missing.
    if (file.size() > MaxFileSize) {
        qCWarning(lcPlatform).noquote() << "a registry file too large to be Wine's:" << path;
        WineRegistryFile refused;
        refused.m_status = Status::Damaged;
        return refused;
    }
    // Reading one byte past the limit lets Parse see a file that grew after the size check.
    const QByteArray content = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcPlatform).noquote() << "cannot read" << path << "-" << file.errorString();
        return WineRegistryFile();
    }
    WineRegistryFile parsed = Parse(content);
    if (parsed.m_status == Status::Damaged)
        qCWarning(lcPlatform).noquote() << "not a Wine registry file:" << path;
    else if (parsed.m_skipped)
        qCInfo(lcPlatform).noquote() << parsed.m_skipped << "lines not understood in" << path;
    return parsed;
}

WineRegistryFile WineRegistryFile::Parse(const QByteArray &content)
{
    WineRegistryFile file;
    if (content.size() > MaxFileSize) {
        file.m_status = Status::Damaged;
        return file;
    }
    // A trailing CR is removed from each line, so CRLF files parse the same as LF ones.
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // The header must be the first line, compared after trimming; otherwise the whole file is
    // Damaged and no keys are kept.
    if (lines.isEmpty() || lines.first().trimmed() != kHeader) {
        file.m_status = Status::Damaged;
        return file;
    }
    file.m_status = Status::Read;

    // A key line that fails to parse leaves current null, so the values under it are skipped
    // instead of joining the previous key.
    Key *current = nullptr;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        int pos = 0;
        skipSpaces(line, pos);
        if (pos >= line.size() || line[pos] == ';' || line[pos] == '#')
            continue;
        if (line[pos] == '[') {
            ++pos;
            QString name;
            current = nullptr;
            if (!ParseWineString(line, pos, ']', name)) {
                ++file.m_skipped;
                continue;
            }
            const QString key = normalisedKey(name);
            file.addKey(key);
            // current is reassigned at every key line before addKey inserts anything more, so the
            // pointer never outlives the next insertion.
            current = &file.m_keys[key];
            continue;
        }
        if (line[pos] != '"' && line[pos] != '@') {
            ++file.m_skipped;
            continue;
        }
        // Long hex data goes on over lines that end with a backslash.
        while (line.endsWith('\\') && i + 1 < lines.size()) {
            // The joined lines are trimmed; the loop stops at the file's last line even if that
            // line ends with a backslash.
            line.chop(1);
            line += lines[++i].trimmed();
        }
        QString name;
        if (line[pos] == '@') {
            ++pos;
        } else {
            ++pos;
            if (!ParseWineString(line, pos, '"', name)) {
                ++file.m_skipped;
                continue;
            }
            ++pos;
        }
        skipSpaces(line, pos);
        Value value;
        if (!current || pos >= line.size() || line[pos] != '=' || !parseData(line, pos + 1, value)) {
            ++file.m_skipped;
            continue;
        }
        // Names match without regard to case; order keeps the first spelling seen, while a
        // repeated name replaces the stored value.
        const QString lower = name.toLower();
        if (!current->values.contains(lower))
            current->order.append(name);
        current->values.insert(lower, value);
    }
    return file;
}

// Inserts the key and each missing ancestor, stopping at the first that exists, whose ancestors
// were added with it. Adding "a\b\c" to an empty map inserts "a\b\c", "a\b" and "a".
void WineRegistryFile::addKey(const QString &path)
{
    // Wine leaves out keys that hold nothing but subkeys; they exist all the same.
    QString parent = path;
    while (!parent.isEmpty() && !m_keys.contains(parent)) {
        m_keys.insert(parent, Key());
        const qsizetype cut = parent.lastIndexOf(QLatin1Char('\\'));
        parent = cut < 0 ? QString() : parent.left(cut);
    }
}

bool WineRegistryFile::keyExists(const QString &key) const
{
    const QString path = normalisedKey(key);
    return !path.isEmpty() && m_keys.contains(path);
}

const WineRegistryFile::Value *WineRegistryFile::value(const QString &key, const QString &name) const
{
    const auto found = m_keys.constFind(normalisedKey(key));
    if (found == m_keys.cend())
        return nullptr;
    const auto value = found->values.constFind(name.toLower());
    return value == found->values.cend() ? nullptr : &value.value();
}

QStringList WineRegistryFile::subKeys(const QString &key) const
{
    const QString parent = normalisedKey(key) + QLatin1Char('\\');
    QStringList children;
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        // Direct children only: under "a", "a\b" yields "b" but "a\b\c" yields nothing; names come
        // back lower case and sorted.
        if (it.key().startsWith(parent) && !it.key().mid(parent.size()).contains(QLatin1Char('\\')))
            children.append(it.key().mid(parent.size()));
    }
    children.sort();
    return children;
}

QStringList WineRegistryFile::valueNames(const QString &key) const
{
    const auto found = m_keys.constFind(normalisedKey(key));
    return found == m_keys.cend() ? QStringList() : found->order;
}

RegistryValue WineRegistryFile::registryValue(const QString &key, const QString &name) const
{
    RegistryValue result;
    const Value *found = value(key, name);
    if (!found)
        return result;
    if (found->isText()) {
        result.kind = RegistryValue::String;
        result.text = found->text();
    } else {
        result.kind = RegistryValue::Other;
    }
    return result;
}
