/*
 * Keeps a Windows-style registry in one .reg text file. Hive parses the file into sections and
 * values, answers lookups and writes the whole file back. Each Registry read loads the file afresh
 * unless a ReadBatch holds a snapshot. Each write drops the snapshot, then loads, changes and
 * saves, so changes made by other processes are seen. Keys are addressed only below
 * HKEY_CURRENT_USER (or HKCU). Other sections are kept as they stand and written back, and every
 * name compares without regard to case.
 */
#include "platform/registry.h"

#include "platform/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <optional>
#include <vector>

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

struct Value
{
    QString name;      // empty for the default value "@"
    RegistryValue::Kind kind = RegistryValue::String;
    QString text;      // data of a string value
    QString raw;       // data of any other kind, exactly as it stood after "="
};

struct Section
{
    QString header;    // the text between the brackets, as written
    bool ours = false; // below HKEY_CURRENT_USER
    QStringList parts; // path below HKEY_CURRENT_USER when ours
    std::vector<Value> values;
};

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Part by part, so "Software\\Game" and "software\\GAME" give the same path.
bool samePath(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameName(a[i], b[i]))
            return false;
    return true;
}

// a starts with all of prefix.
bool isBelowOrSame(const QStringList &a, const QStringList &prefix)
{
    if (a.size() < prefix.size())
        return false;
    // Whole parts are compared: Software/Game/Sub is below Software/Game, but not below
    // Software/Gam.
    return samePath(a.mid(0, prefix.size()), prefix);
}

QStringList splitKey(const QString &key)
{
    // Empty parts are skipped, so "Software\\\\Game\\" equals "Software\\Game". An empty key gives
    // an empty list, which the write methods reject.
    return key.split(u'\\', Qt::SkipEmptyParts);
}

// Text of a quoted string starting at from (the opening quote); on success
// end is set past the closing quote.
std::optional<QString> unquote(const QString &line, qsizetype from, qsizetype &end)
{
    // With no opening quote, or no closing quote before the line ends, nothing is returned and end
    // is left untouched.
    if (from >= line.size() || line[from] != u'"')
        return std::nullopt;
    QString text;
    for (qsizetype i = from + 1; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            end = i + 1;
            return text;
        }
        if (c == u'\\' && i + 1 < line.size() && (line[i + 1] == u'\\' || line[i + 1] == u'"')) {
            text += line[++i];
            continue;
        }
        text += c;
    }
    return std::nullopt;
}

// The inverse of unquote: C:\Games is written as "C:\\Games".
QString quote(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

// Other kinds ("dword:", "hex:", "hex(n):") are kept but not interpreted.
bool isOtherData(const QString &data)
{
    return data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)
        || data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)
        || data.startsWith(QLatin1String("hex("), Qt::CaseInsensitive);
}

QString decodeFile(const QByteArray &bytes)
{
    // regedit itself writes UTF-16 with a byte order mark; setup programs on
    // this system write UTF-8.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16);
        return decoder(bytes);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder(bytes);
}

class Hive
{
public:
    // A missing or unreadable file is an empty registry. Lines that are not
    // well-formed are skipped, so a damaged file yields what can be read.
    static Hive load(const QString &path)
    {
        Hive hive;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return hive;
        QString content = decodeFile(file.readAll());
        // A leading mark that the decoder left in place is dropped, so that it cannot spoil the
        // first line.
        if (content.startsWith(QChar(0xFEFF)))
            content.remove(0, 1);
        // Lines are then split on "\n" alone.
        content.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        const QStringList lines = content.split(u'\n');

        Section *current = nullptr;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            // Binary data may continue over lines ending in "\".
            while (line.endsWith(u'\\') && i + 1 < lines.size()
                   && lines[i + 1].startsWith(u' ')) {
                line += u'\n' + lines[++i];
            }
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed == kHeader
                || trimmed == QLatin1String("REGEDIT4"))
                continue;
            if (trimmed.startsWith(u'[')) {
                current = hive.parseSection(trimmed);
                continue;
            }
            // Values before any section, or under a header that was rejected (current is null),
            // are dropped.
            if (current)
                parseValue(*current, line.trimmed());
        }
        return hive;
    }

    bool save(const QString &path) const
    {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        // Each save writes this header and UTF-8, even for a file that was read as UTF-16.
        QString out = kHeader + QLatin1String("\n\n");
        for (const Section &section : m_sections) {
            out += u'[' + section.header + QLatin1String("]\n");
            for (const Value &value : section.values) {
                out += value.name.isEmpty() ? QStringLiteral("@") : quote(value.name);
                out += u'=';
                out += value.kind == RegistryValue::String ? quote(value.text) : value.raw;
                out += u'\n';
            }
            out += u'\n';
        }
        return SaveWholeFile(path, out.toUtf8());
    }

    bool exists(const QStringList &parts) const
    {
        if (parts.isEmpty())
            return false;
        // "Software" alone exists even in an empty or missing file.
        if (parts.size() == 1 && sameName(parts[0], QStringLiteral("Software")))
            return true;
        // A key named in a section implies all of its parents, as regedit has it.
        for (const Section &section : m_sections)
            if (section.ours && isBelowOrSame(section.parts, parts))
                return true;
        return false;
    }

    const Value *findValue(const QStringList &parts, const QString &name) const
    {
        const Section *section = find(parts);
        if (!section)
            return nullptr;
        for (const Value &value : section->values)
            if (sameName(value.name, name))
                return &value;
        return nullptr;
    }

    const Section *section(const QStringList &parts) const { return find(parts); }

    QStringList children(const QStringList &parts) const
    {
        QStringList names;
        for (const Section &section : m_sections) {
            // The size check keeps the index below in range. With sections Software\A\B and
            // Software\A\b\C, children(Software\A) gives "B" once, in the first spelling seen.
            if (!section.ours || section.parts.size() <= parts.size()
                || !isBelowOrSame(section.parts, parts))
                continue;
            const QString child = section.parts[parts.size()];
            if (!names.contains(child, Qt::CaseInsensitive))
                names << child;
        }
        return names;
    }

    // Returns an element of m_sections; push_back may reallocate, so references from earlier
    // ensure or find calls do not survive it.
    Section &ensure(const QStringList &parts)
    {
        if (Section *section = find(parts))
            return *section;
        Section section;
        section.ours = true;
        section.parts = parts;
        // The header always uses the long root name, so a section read as [HKCU\...] is saved as
        // [HKEY_CURRENT_USER\...].
        section.header = kRoot + u'\\' + parts.join(u'\\');
        m_sections.push_back(section);
        return m_sections.back();
    }

    const Section *find(const QStringList &parts) const
    {
        for (const Section &section : m_sections)
            if (section.ours && samePath(section.parts, parts))
                return &section;
        return nullptr;
    }

    Section *find(const QStringList &parts)
    {
        return const_cast<Section *>(std::as_const(*this).find(parts));
    }

    bool removeBelow(const QStringList &parts)
    {
        const auto before = m_sections.size();
        // An empty parts list matches every section below HKEY_CURRENT_USER, so callers must not
        // pass one.
        std::erase_if(m_sections, [&parts](const Section &section) {
            return section.ours && isBelowOrSame(section.parts, parts);
        });
        return m_sections.size() != before;
    }

private:
    Section *parseSection(const QString &line)
    {
        const qsizetype close = line.lastIndexOf(u']');
        // The header must end the line; a header with trailing text is rejected, and the values
        // that follow it are dropped.
        if (close < 0 || close != line.size() - 1)
            return nullptr;
        const QString header = line.mid(1, close - 1).trimmed();
        // "[-KEY]" deletes a key when imported; it names nothing to keep.
        if (header.isEmpty() || header.startsWith(u'-'))
            return nullptr;
        QStringList parts = splitKey(header);
        const QString root = parts.value(0);
        const bool ours = sameName(root, kRoot) || sameName(root, QStringLiteral("HKCU"));
        if (ours) {
            parts.removeFirst();
            // A bare [HKEY_CURRENT_USER] is not kept, and its values are dropped.
            if (parts.isEmpty())
                return nullptr;
            // A repeated section with the same path merges into the first one.
            Section &section = ensure(parts);
            return &section;
        }
        // Other roots are matched by their whole header text, so their repeats merge too.
        for (Section &section : m_sections)
            if (!section.ours && sameName(section.header, header))
                return &section;
        Section section;
        section.header = header;
        m_sections.push_back(section);
        return &m_sections.back();
    }

    static void parseValue(Section &section, const QString &line)
    {
        Value value;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            pos = 1;
        } else {
            const auto name = unquote(line, 0, pos);
            // A value name must be quoted and non-empty; the default value is read only as "@".
            if (!name || name->isEmpty())
                return;
            value.name = *name;
        }
        while (pos < line.size() && line[pos] == u' ')
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            return;
        ++pos;
        while (pos < line.size() && line[pos] == u' ')
            ++pos;
        const QString data = line.mid(pos);
        if (data.startsWith(u'"')) {
            qsizetype end = 0;
            const auto text = unquote(line, pos, end);
            // Any text after the closing quote rejects the line.
            if (!text || !line.mid(end).trimmed().isEmpty())
                return;
            value.kind = RegistryValue::String;
            value.text = *text;
        } else if (isOtherData(data)) {
            value.kind = RegistryValue::Other;
            value.raw = data;
        } else {
            return; // "-" (a deletion on import) or something unreadable
        }
        // A repeated name replaces the earlier value in place, keeping its position.
        for (Value &existing : section.values) {
            if (sameName(existing.name, value.name)) {
                existing = value;
                return;
            }
        }
        section.values.push_back(value);
    }

    std::vector<Section> m_sections;
};

} // namespace

struct RegistryHive
{
    Hive hive;
};

namespace {

// A batch's snapshot, or else the file as it is now (read into fresh).
const Hive &readHive(const std::shared_ptr<const RegistryHive> &snapshot, const QString &path, Hive &fresh)
{
    if (snapshot)
        return snapshot->hive;
    fresh = Hive::load(path);
    return fresh;
}

} // namespace

Registry::ReadBatch::ReadBatch(const Registry &registry)
    : m_registry(registry)
{
    // Only the outermost batch loads a snapshot. m_began marks it, so a nested batch ending does
    // not drop the snapshot of the batch around it.
    if (!m_registry.m_snapshot) {
        m_registry.m_snapshot = std::make_shared<const RegistryHive>(RegistryHive{Hive::load(m_registry.m_filePath)});
        m_began = true;
    }
}

Registry::ReadBatch::~ReadBatch()
{
    if (m_began)
        m_registry.m_snapshot.reset();
}

QString Registry::defaultPath()
{
    // This is the variable that SetupInstaller sets for setup programs, so they and the client use
    // the same file.
    const QString named = qEnvironmentVariable("TAVRINHUB_REGISTRY");
    if (!named.isEmpty())
        return named;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/tavrinhub/registry.reg");
}

Registry::Registry(QString filePath)
    : m_filePath(std::move(filePath))
{
}

bool Registry::keyExists(const QString &key) const
{
    Hive fresh;
    // Outside a batch, each call reads and parses the whole file.
    const Hive &hive = readHive(m_snapshot, m_filePath, fresh);
    return hive.exists(splitKey(key));
}

RegistryValue Registry::value(const QString &key, const QString &name) const
{
    RegistryValue result;
    Hive fresh;
    const Hive &hive = readHive(m_snapshot, m_filePath, fresh);
    if (const Value *value = hive.findValue(splitKey(key), name)) {
        // Other-kind values report only their kind; the text stays empty.
        result.kind = value->kind;
        if (value->kind == RegistryValue::String)
            result.text = value->text;
    }
    return result;
}

QStringList Registry::valueNames(const QString &key) const
{
    QStringList names;
    Hive fresh;
    const Hive &hive = readHive(m_snapshot, m_filePath, fresh);
    // The default value is listed with an empty name.
    if (const Section *section = hive.section(splitKey(key)))
        for (const Value &value : section->values)
            names << value.name;
    return names;
}

QStringList Registry::subKeys(const QString &key) const
{
    Hive fresh;
    const Hive &hive = readHive(m_snapshot, m_filePath, fresh);
    return hive.children(splitKey(key));
}

bool Registry::createKey(const QString &key)
{
    // Each write drops the snapshot, so reads in a batch that is still open load the file afresh
    // afterwards.
    m_snapshot.reset();
    const QStringList parts = splitKey(key);
    if (parts.isEmpty())
        return false;
    Hive hive = Hive::load(m_filePath);
    // An exact section returns true without saving. A key that is only implied by a child gets its
    // own section written.
    if (hive.section(parts))
        return true;
    hive.ensure(parts);
    return hive.save(m_filePath);
}

bool Registry::writeString(const QString &key, const QString &name, const QString &data, bool create)
{
    m_snapshot.reset();
    const QStringList parts = splitKey(key);
    if (parts.isEmpty())
        return false;
    // A line break or NUL cannot be written in this syntax; refuse rather than corrupt the file.
    auto unwritable = [](const QString &text) {
        return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0));
    };
    // A newline or NUL would break the line syntax that Hive::load parses.
    if (unwritable(name) || unwritable(data))
        return false;
    Hive hive = Hive::load(m_filePath);
    // Without create, the key must exist; a key implied by a child counts.
    if (!create && !hive.exists(parts))
        return false;
    Section &section = hive.ensure(parts);
    Value value;
    value.name = name;
    // The kind stays String, so writing over an Other-kind value turns it into a string.
    value.text = data;
    bool replaced = false;
    for (Value &existing : section.values) {
        if (sameName(existing.name, name)) {
            // The spelling of the stored name is kept.
            value.name = existing.name;
            existing = value;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        section.values.push_back(value);
    return hive.save(m_filePath);
}

bool Registry::deleteValue(const QString &key, const QString &name)
{
    m_snapshot.reset();
    Hive hive = Hive::load(m_filePath);
    Section *section = hive.find(splitKey(key));
    if (!section)
        return false;
    const auto before = section->values.size();
    std::erase_if(section->values, [&name](const Value &value) { return sameName(value.name, name); });
    // When no value matches, false is returned and the file is not saved.
    if (section->values.size() == before)
        return false;
    return hive.save(m_filePath);
}

bool Registry::deleteKey(const QString &key)
{
    m_snapshot.reset();
    const QStringList parts = splitKey(key);
    if (parts.isEmpty())
        return false;
    Hive hive = Hive::load(m_filePath);
    // When no section was removed, false is returned and the file is left untouched.
    if (!hive.removeBelow(parts))
        return false;
    return hive.save(m_filePath);
}
