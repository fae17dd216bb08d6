/*
 * Reads Wine's text registry files into a map from lower-case key paths to their values,
 * optionally keeping only keys at or below a set of filter keys. load reads a regular file under a
 * size cap and hands its bytes to parse, which walks the lines, tracks the current key, joins
 * continued lines and decodes Wine's escaped strings and data forms. reading keeps a process-wide
 * cache, guarded by a mutex, keyed by path and normalised filters; it hands out the same shared
 * future while the file's device, inode, size and modification time stay the same. cached waits on
 * that future, and prefetch starts the read on a detached thread. Lookups normalise the key they
 * are asked for the same way parse stores keys.
 */
#include "wine/wineregistry.h"

#include "wine/winelog.h"

#include <QFile>
#include <QMutex>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QByteArray kHeader = QByteArrayLiteral("WINE REGISTRY Version 2");

// Splitting with SkipEmptyParts drops leading, trailing and doubled backslashes, e.g.
// "\\Software\\\\Wine\\" becomes "software\\wine". A path made only of backslashes gives an empty
// key.
QString normalisedKey(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\')).toLower();
}

// The keys of a filter, normalised and sorted, without empty ones.
QStringList normalisedKeys(const QStringList &keys)
{
    QStringList out;
    for (const QString &key : keys) {
        const QString normalised = normalisedKey(key);
        if (!normalised.isEmpty())
            out.append(normalised);
    }
    // Sorting makes the list independent of the order the caller gave, so the cache key in reading
    // is the same for the same set of filters.
    out.sort();
    out.removeDuplicates();
    return out;
}

// The -1 for anything that is not a hex digit is what stops or fails the loops of the parsers
// below.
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

// Each UTF-16 unit is written low byte first, followed by a two-byte zero terminator, e.g. "ab"
// gives 61 00 62 00 00 00. Value::text reads this back.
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
    // E.g. "01,ff, 2a" gives the bytes 01 ff 2a. A trailing comma is accepted and an empty list
    // gives no bytes. A single digit, or any byte that is neither a digit pair nor a comma between
    // pairs, fails the whole value.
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
    // At most eight hex digits are read, so a ninth leaves pos on a digit rather than ')' and
    // fails. "(7)" gives 7, and "()" fails.
    if (pos >= line.size() || line[pos] != '(')
        return false;
    ++pos;
    uint64_t value = 0;
    int digits = 0;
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
    // The forms accepted are a quoted string (Sz), str or str(type) followed by a quoted string,
    // dword: followed by hex digits, and hex or hex(type) followed by byte data. Anything else
    // makes the line not understood.
    skipSpaces(line, pos);
    if (pos < line.size() && line[pos] == '"') {
        QString text;
        ++pos;
        if (!parseWineString(line, pos, '"', text))
            return false;
        value.type = WineRegistryFile::Sz;
        value.data = utf16Data(text);
        return true;
    }
    if (startsAt(line, pos, "str")) {
        pos += 3;
        uint32_t type = WineRegistryFile::Sz;
        // The type is parsed only when '(' follows, so plain "str:" keeps Sz.
        if (pos < line.size() && line[pos] == '(' && !parseType(line, pos, type))
            return false;
        if (!startsAt(line, pos, ":\""))
            return false;
        pos += 2;
        QString text;
        if (!parseWineString(line, pos, '"', text))
            return false;
        value.type = type;
        value.data = utf16Data(text);
        return true;
    }
    if (startsAt(line, pos, "dword:")) {
        pos += 6;
        uint32_t number = 0;
        int digits = 0;
        // More than eight digits fails, so the number cannot overflow 32 bits. "dword:0000001f"
        // gives 31, stored as 1f 00 00 00.
        while (pos < line.size() && hexDigit(line[pos]) >= 0) {
            if (++digits > 8)
                return false;
            number = number * 16 + uint32_t(hexDigit(line[pos++]));
        }
        skipSpaces(line, pos);
        // Anything but spaces after the number makes the line not understood.
        if (digits == 0 || pos != line.size())
            return false;
        value.type = WineRegistryFile::Dword;
        value.data.resize(4);
        qToLittleEndian(number, value.data.data());
        return true;
    }
    if (startsAt(line, pos, "hex")) {
        pos += 3;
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

namespace {

// One character of a string as Wine's server escapes it, from pos; false at
// endChar (pos is left on it) and at the end of the line.
bool nextWineChar(const QByteArray &line, int &pos, char endChar, QChar &out)
{
    if (pos >= line.size())
        return false;
    const char c = line[pos];
    if (c == endChar)
        return false;
    // A backslash that is the last byte of the line is kept as a literal backslash.
    if (c != '\\' || pos + 1 >= line.size()) {
        // Wine writes only ASCII; other bytes are taken one for one, as its loader does.
        out = QChar(char16_t(uchar(c)));
        ++pos;
        return true;
    }
    const char e = line[++pos];
    switch (e) {
    case 'a': out = QChar(0x07); ++pos; return true;
    case 'b': out = QChar(0x08); ++pos; return true;
    case 'e': out = QChar(0x1b); ++pos; return true;
    case 'f': out = QChar(0x0c); ++pos; return true;
    case 'n': out = QChar(0x0a); ++pos; return true;
    case 'r': out = QChar(0x0d); ++pos; return true;
    case 't': out = QChar(0x09); ++pos; return true;
    case 'v': out = QChar(0x0b); ++pos; return true;
    // Up to four hex digits make one UTF-16 unit. In "\x41z" the unit is 0x41 and pos is left on
    // 'z'.
    case 'x': {
        ++pos;
        int unit = 0;
        int digits = 0;
        while (digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
            unit = unit * 16 + hexDigit(line[pos++]);
            ++digits;
        }
        // "\x" without digits is an "x", as in Wine's loader.
        out = digits ? QChar(char16_t(unit)) : QChar(u'x');
        return true;
    }
    default:
        break;
    }
    // pos still points at the first digit here, so the loop reads up to three octal digits
    // including it. "\101" gives 65, and the largest value is 0777.
    if (e >= '0' && e <= '7') {
        int unit = 0;
        int digits = 0;
        while (digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7') {
            unit = unit * 8 + (line[pos++] - '0');
            ++digits;
        }
        out = QChar(char16_t(unit));
        return true;
    }
    // Any other escaped character stands for itself: "\\\\", "\\\"", "\\[", "\\]".
    out = QChar(char16_t(uchar(e)));
    ++pos;
    return true;
}

// A key name written in a line, read only as far as it is looked at.
class KeyName
{
public:
    // Only a reference to the line is kept, so the line must outlive the name; in parse the line
    // is a local that does.
    KeyName(const QByteArray &line, int pos) : m_line(line), m_pos(pos) {}

    // The i-th character; false past the end of the name.
    bool at(int i, QChar &c)
    {
        // Characters are decoded only as far as index i needs, up to ']' or the end of the line.
        // Later calls for the same name, including those for other filters, reuse what is already
        // decoded.
        while (i >= m_read.size() && !m_ended) {
            QChar next;
            if (nextWineChar(m_line, m_pos, ']', next))
                m_read.append(next);
            else
                m_ended = true;
        }
        if (i >= m_read.size())
            return false;
        c = m_read.at(i);
        return true;
    }

private:
    const QByteArray &m_line;
    int m_pos;
    QVarLengthArray<QChar, 128> m_read;
    bool m_ended = false;
};

// Whether name is filter (normalised, so lower-case) or a key below it, as
// normalisedKey would see the name, but without building it: most keys of
// a prefix's registry are left out after their first few characters.
bool keyAtOrBelow(KeyName &name, const QString &filter)
{
    // Leading backslashes are skipped, and each name character is compared lower-cased with the
    // filter. A backslash in the filter matches one or more backslashes in the name. With filter
    // "software\\wine", "\\SOFTWARE\\\\Wine\\Drivers" matches but "Software\\Wine32" does not,
    // because '3' is not a backslash.
    int i = 0;
    QChar c;
    bool have = name.at(i, c);
    const auto skipSeparators = [&] {
        while (have && c == QLatin1Char('\\'))
            have = name.at(++i, c);
    };
    skipSeparators();
    for (const QChar f : filter) {
        if (!have)
            return false;
        if (f == QLatin1Char('\\')) {
            if (c != f)
                return false;
            skipSeparators();
            continue;
        }
        if (c.toLower() != f)
            return false;
        have = name.at(++i, c);
    }
    return !have || c == QLatin1Char('\\');
}

} // namespace

// Returns true only when it stops on endChar, and leaves pos on that character. It returns false
// when the line ran out first; out then holds what was decoded so far.
bool parseWineString(const QByteArray &line, int &pos, char endChar, QString &out)
{
    out.clear();
    QChar c;
    while (nextWineChar(line, pos, endChar, c))
        out.append(c);
    return pos < line.size();
}

// Reads little-endian units up to the first zero unit or the end of the data. An odd trailing byte
// is ignored.
QString WineRegistryFile::Value::text() const
{
    QString text;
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
    // Only a Dword of exactly four bytes yields a number.
    if (type != Dword || data.size() != 4)
        return false;
    number = qFromLittleEndian<uint32_t>(data.constData());
    return true;
}

namespace {

// What counts as a large registry file.
constexpr qint64 TrimAfterBytes = 4 << 20;

void giveMemoryBack()
{
#ifdef __GLIBC__
    // Asks glibc to return free heap memory to the system. On other C libraries nothing is done.
    malloc_trim(0);
#endif
}

// The next line of content from pos, without its line end ("\n" or "\r\n"),
// sharing content's bytes.
bool nextLine(const QByteArray &content, qsizetype &pos, QByteArray &line)
{
    // The line shares content's bytes through fromRawData, so it is valid only while content lives
    // unchanged. With "a\r\nb", the first call gives "a" and pos 3, and the next gives "b" and pos
    // 4. A final newline yields no extra empty line.
    if (pos >= content.size())
        return false;
    const char *data = content.constData();
    const void *newline = std::memchr(data + pos, '\n', std::size_t(content.size() - pos));
    const qsizetype end = newline ? static_cast<const char *>(newline) - data : content.size();
    qsizetype length = end - pos;
    if (length > 0 && data[end - 1] == '\r')
        --length;
    line = QByteArray::fromRawData(data + pos, length);
    pos = newline ? end + 1 : content.size();
    return true;
}

} // namespace

// Wine writes its registry to a new file and renames it; an edit in place
// changes the size or the time of the last change.
struct WineRegistryFile::Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};

    static Stamp of(const struct stat &info) { return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }
    bool operator==(const Stamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec;
    }
};

WineRegistryFile WineRegistryFile::load(const QString &path, const QStringList &under)
{
    // Opened without waiting: only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return WineRegistryFile();
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return WineRegistryFile();
    }
    if (info.st_size > MaxFileSize) {
        ::close(fd);
        qCWarning(lcWine).noquote() << "a registry file too large to be Wine's:" << path;
        WineRegistryFile refused;
        refused.m_status = Status::Damaged;
        return refused;
    }
    WineRegistryFile parsed;
    {
        // One byte more than the file had: one that grew meanwhile is refused.
        QByteArray content(qsizetype(info.st_size) + 1, Qt::Uninitialized);
        qsizetype have = 0;
        int error = 0;
        // Short reads continue and EINTR retries. End of file (0) or a real error ends the loop.
        while (have < content.size()) {
            const ssize_t n = ::read(fd, content.data() + have, std::size_t(content.size() - have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            have += n;
        }
        ::close(fd);
        if (error) {
            qCWarning(lcWine).noquote() << "cannot read" << path << "-" << std::strerror(error);
            return WineRegistryFile();
        }
        // The buffer is cut to the bytes actually read before parsing.
        content.truncate(have);
        parsed = parse(content, under);
    }
    // Reading a large file leaves the heap with much free memory; it goes
    // back to the system rather than stay with the client for its whole run.
    if (info.st_size >= TrimAfterBytes)
        giveMemoryBack();
    if (parsed.m_status == Status::Damaged)
        qCWarning(lcWine).noquote() << "not a Wine registry file:" << path;
    else if (parsed.m_skipped)
        qCInfo(lcWine).noquote() << parsed.m_skipped << "lines not understood in" << path;
    return parsed;
}

std::shared_ptr<const WineRegistryFile> WineRegistryFile::cached(const QString &path, const QStringList &under)
{
    // Blocks until the reading is done, whether this call started it or another one did.
    return reading(path, under, false).get();
}

void WineRegistryFile::prefetch(const QString &path, const QStringList &under)
{
    // Returns at once. A later cached call for the same path, the same filter and an unchanged
    // file gets this reading.
    reading(path, under, true);
}

std::shared_future<std::shared_ptr<const WineRegistryFile>>
WineRegistryFile::reading(const QString &path, const QStringList &under, bool inBackground)
{
    using Result = std::shared_ptr<const WineRegistryFile>;
    struct Entry
    {
        Stamp stamp;
        std::shared_future<Result> file;
    };
    // Never destroyed: a reading may still be under way when the program ends.
    static QMutex *const lock = new QMutex;
    static auto *const entries = new QHash<QPair<QString, QStringList>, Entry>;

    // Different filters are cached apart. The same set given in another order or case shares one
    // entry.
    const QPair<QString, QStringList> key(path, normalisedKeys(under));
    struct stat info;
    // When stat fails, the entry is dropped and a future already holding an empty file is
    // returned.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        QMutexLocker locker(lock);
        entries->remove(key);
        std::promise<Result> missing;
        missing.set_value(std::make_shared<const WineRegistryFile>());
        return missing.get_future().share();
    }
    const Stamp now = Stamp::of(info);
    // The promise is held through a shared_ptr because the lambda, possibly run on a detached
    // thread, must keep it alive after this call returns.
    auto promise = std::make_shared<std::promise<Result>>();
    const std::shared_future<Result> result = promise->get_future().share();
    {
        QMutexLocker locker(lock);
        // operator[] inserts a default entry whose future is not valid, so a new path always falls
        // through to a read.
        Entry &entry = (*entries)[key];
        // Read already, or being read: whoever asks waits for that reading.
        if (entry.file.valid() && entry.stamp == now)
            return entry.file;
        // The entry is replaced before the read starts and the lock is released. Callers that
        // meanwhile see the same stamp wait on this future instead of reading the file again.
        entry = Entry{now, result};
    }
    // A file that changes while it is read has a new stamp by the next call,
    // which reads it again.
    auto read = [path, under, promise] {
        Result file;
        // Any exception from load becomes an empty file, so the promise is always set and no
        // waiter is left blocked.
        try {
            file = std::make_shared<const WineRegistryFile>(load(path, under));
        } catch (...) {
            file = std::make_shared<const WineRegistryFile>();
        }
        promise->set_value(std::move(file));
    };
    if (inBackground) {
        try {
            // Thread creation reports failure as std::system_error; the read then runs on the
            // calling thread.
            std::thread(read).detach();
        } catch (const std::system_error &) {
            read();
        }
    } else {
        read();
    }
    return result;
}

WineRegistryFile WineRegistryFile::parse(const QByteArray &content, const QStringList &under)
{
    WineRegistryFile file;
    if (content.size() > MaxFileSize) {
        file.m_status = Status::Damaged;
        return file;
    }
    qsizetype pos = 0;
    QByteArray line;
    // The header must be the first line, with surrounding spaces ignored; anything else marks the
    // whole file damaged.
    if (!nextLine(content, pos, line) || line.trimmed() != kHeader) {
        file.m_status = Status::Damaged;
        return file;
    }
    file.m_status = Status::Read;

    const QStringList filters = normalisedKeys(under);
    // current stays null until a kept key is read. Value lines before any key, or under a key
    // whose name failed to parse, are counted as skipped.
    Key *current = nullptr;
    // The values of a key the filter leaves out are skipped unread.
    bool leftOut = false;
    while (nextLine(content, pos, line)) {
        int at = 0;
        skipSpaces(line, at);
        // Blank lines and lines starting with ';' or '#' carry no values.
        if (at >= line.size() || line[at] == ';' || line[at] == '#')
            continue;
        if (line[at] == '[') {
            ++at;
            QString name;
            current = nullptr;
            KeyName written(line, at);
            // With no filters, every key is kept.
            leftOut = !filters.isEmpty()
                && std::none_of(filters.cbegin(), filters.cend(),
                                [&](const QString &filter) { return keyAtOrBelow(written, filter); });
            if (leftOut)
                continue;
            // A name with no closing ']' is counted as skipped. current stays null, so its value
            // lines count as skipped too.
            if (!parseWineString(line, at, ']', name)) {
                ++file.m_skipped;
                continue;
            }
            // The decoded name is checked again with normalisedKey, so a key is kept only when
            // both this test and the character-by-character one accept it.
            const QString key = normalisedKey(name);
            if (!filters.isEmpty() && std::none_of(filters.cbegin(), filters.cend(), [&](const QString &filter) {
                    return key == filter || key.startsWith(filter + QLatin1Char('\\'));
                })) {
                leftOut = true;
                continue;
            }
            file.addKey(key);
            current = &file.m_keys[key];
            continue;
        }
        // Any line that is neither a key, a "name" value nor an @ value is counted as not
        // understood, except inside a left-out key.
        if (line[at] != '"' && line[at] != '@') {
            if (!leftOut)
                ++file.m_skipped;
            continue;
        }
        // Long hex data goes on over lines that end with a backslash.
        if (leftOut) {
            // Continuation lines of a left-out value are consumed here, so they are not read as
            // lines of their own.
            QByteArray rest = line;
            while (rest.endsWith('\\') && nextLine(content, pos, rest)) {
            }
            continue;
        }
        QByteArray next;
        // E.g. "hex:01,02,\\" followed by "  03" becomes "hex:01,02,03". If the content ends after
        // a backslash, the backslash stays and parseHex then fails on it.
        while (line.endsWith('\\')) {
            qsizetype peek = pos;
            if (!nextLine(content, peek, next))
                break;
            pos = peek;
            line.chop(1);
            line += next.trimmed();
        }
        QString name;
        // '@' is the key's default value, stored under an empty name.
        if (line[at] == '@') {
            ++at;
        } else {
            ++at;
            if (!parseWineString(line, at, '"', name)) {
                ++file.m_skipped;
                continue;
            }
            // Steps over the closing quote that parseWineString left pos on.
            ++at;
        }
        skipSpaces(line, at);
        Value value;
        if (!current || at >= line.size() || line[at] != '=' || !parseData(line, at + 1, value)) {
            ++file.m_skipped;
            continue;
        }
        // Value names are matched case-insensitively. order keeps the first spelling and position,
        // while a later duplicate replaces the value: "Path" then "path" leaves order ["Path"]
        // with the second value.
        const QString lower = name.toLower();
        if (!current->values.contains(lower))
            current->order.append(name);
        current->values.insert(lower, value);
    }
    return file;
}

void WineRegistryFile::addKey(const QString &path)
{
    // Wine leaves out keys that hold nothing but subkeys; they exist all the same.
    QString parent = path;
    // Each key added here brings its missing ancestors along, so the walk can stop at the first
    // one already present. Adding "a\\b\\c" to an empty map adds "a\\b\\c", "a\\b" and "a".
    while (!parent.isEmpty() && !m_keys.contains(parent)) {
        m_keys.insert(parent, Key());
        const qsizetype cut = parent.lastIndexOf(QLatin1Char('\\'));
        parent = cut < 0 ? QString() : parent.left(cut);
    }
}

bool WineRegistryFile::keyExists(const QString &key) const
{
    const QString path = normalisedKey(key);
    // The root, which normalises to an empty key, is reported as absent.
    return !path.isEmpty() && m_keys.contains(path);
}

const WineRegistryFile::Value *WineRegistryFile::value(const QString &key, const QString &name) const
{
    // Gives nullptr when either the key or the name is absent.
    const auto found = m_keys.constFind(normalisedKey(key));
    if (found == m_keys.cend())
        return nullptr;
    const auto value = found->values.constFind(name.toLower());
    return value == found->values.cend() ? nullptr : &value.value();
}

QStringList WineRegistryFile::subKeys(const QString &key) const
{
    // For the root the prefix is a lone backslash, which no normalised key starts with, so the
    // root lists no subkeys.
    const QString parent = normalisedKey(key) + QLatin1Char('\\');
    QStringList children;
    // Every key is scanned. Only direct children are kept, in lower case, and sorted.
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        if (it.key().startsWith(parent) && !it.key().mid(parent.size()).contains(QLatin1Char('\\')))
            children.append(it.key().mid(parent.size()));
    }
    children.sort();
    return children;
}

QStringList WineRegistryFile::valueNames(const QString &key) const
{
    const auto found = m_keys.constFind(normalisedKey(key));
    // Names come back in their first written spelling and in file order.
    return found == m_keys.cend() ? QStringList() : found->order;
}

RegistryValue WineRegistryFile::registryValue(const QString &key, const QString &name) const
{
    RegistryValue result;
    const Value *found = value(key, name);
    if (!found)
        return result;
    // Text values come back as String; every other type is Other with no text. A missing value
    // leaves the default-made result.
    if (found->isText()) {
        result.kind = RegistryValue::String;
        result.text = found->text();
    } else {
        result.kind = RegistryValue::Other;
    }
    return result;
}
