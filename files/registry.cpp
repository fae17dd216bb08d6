/*
 * Keeps a per-user registry in one regedit-style ".reg" text file; key paths are given relative to
 * HKEY_CURRENT_USER. Unless a ReadBatch holds a snapshot, every Registry method loads the whole
 * file into a Hive. Writes change that Hive and save the file whole again. Loading records the
 * file's encoding, byte order mark, header and line ending so that a rewrite keeps them. Sections
 * outside HKEY_CURRENT_USER are never looked up, but they are written back. A file that was
 * damaged or could not be read is never overwritten.
 */
#include "files/registry.h"

#include "files/gbk.h"
#include "files/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>
#include <vector>

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");
const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

// One "name=data" line. Names are matched without regard to case; only string data is decoded.
struct Value
{
    QString name;      // empty for the default value "@"
    RegistryValue::Kind kind = RegistryValue::String;
    QString text;      // data of a string value
    QString raw;       // data of any other kind, exactly as it stood after "="
};

// Only sections with ours set are found by lookups; the others are kept only to be written back
// unchanged.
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

// Element by element and without regard to case, as registry key names compare.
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
    return samePath(a.mid(0, prefix.size()), prefix);
}

// Empty parts are skipped, so "Software\\X\\" and "Software\\\\X" both give {"Software", "X"}.
QStringList splitKey(const QString &key)
{
    return key.split(u'\\', Qt::SkipEmptyParts);
}

// Text of a quoted string starting at from (the opening quote); on success
// end is set past the closing quote.
std::optional<QString> unquote(const QString &line, qsizetype from, qsizetype &end)
{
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

// The inverse of unquote: backslashes and quotes get a backslash before them, so quote followed by
// unquote gives back the text.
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

// How a file was written, so that a rewrite keeps it: regedit writes UTF-16LE
// ("5.00") or the ANSI code page ("REGEDIT4", GBK on Chinese Windows); setup
// programs on this system write UTF-8.
struct FileForm
{
    enum Encoding { Utf16LE, Utf16BE, Utf8, Gbk };
    Encoding encoding = Utf16LE;
    bool byteOrderMark = true;
    bool regedit4 = false;
    QString newline = QStringLiteral("\r\n");
};

// Whether text opens with the REGEDIT4 header, blank lines aside.
bool opensWithRegedit4(QStringView text)
{
    return text.trimmed().startsWith(kHeader4);
}

// The text of the file and its form; lossless is false when some bytes did
// not decode. The form is told by what a rewrite keeps (a byte order mark,
// the header), so that a file reads the same before and after a change.
QString decodeFile(const QByteArray &bytes, FileForm &form, bool &lossless)
{
    // Sets lossless from this one decode, so only the branch that runs decides it.
    auto decode = [&](QStringDecoder::Encoding encoding, qsizetype skip) {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        const QString text = decoder(QByteArrayView(bytes).sliced(skip));
        lossless = !decoder.hasError();
        return text;
    };
    lossless = true;
    form.byteOrderMark = true;
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        form.encoding = FileForm::Utf16LE;
        text = decode(QStringDecoder::Utf16LE, 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        form.encoding = FileForm::Utf16BE;
        text = decode(QStringDecoder::Utf16BE, 2);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        form.encoding = FileForm::Utf8;
        text = decode(QStringDecoder::Utf8, 3);
    } else {
        form.byteOrderMark = false;
        // Every file starts with ASCII ("Windows...", "REGEDIT4", "["): in
        // UTF-16 without a mark, one of its first two bytes is zero.
        if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
            form.encoding = FileForm::Utf16LE;
            text = decode(QStringDecoder::Utf16LE, 0);
        } else if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') {
            form.encoding = FileForm::Utf16BE;
            text = decode(QStringDecoder::Utf16BE, 0);
        } else if (opensWithRegedit4(QString::fromLatin1(bytes.left(64)))) {
            // REGEDIT4 is in the ANSI code page: GBK on a Chinese Windows.
            form.encoding = FileForm::Gbk;
            text = Gbk::decode(bytes);
            // The GBK decoder has no error flag; the text counts as lossless only when encoding it
            // again gives back exactly the bytes read.
            const auto again = Gbk::encode(text);
            lossless = again && *again == bytes;
        } else {
            form.encoding = FileForm::Utf8;
            text = decode(QStringDecoder::Utf8, 0);
        }
    }
    // An odd byte count in UTF-16 leaves half a code unit that was not decoded.
    if (form.encoding != FileForm::Gbk && bytes.size() % 2 != 0
        && (form.encoding == FileForm::Utf16LE || form.encoding == FileForm::Utf16BE))
        lossless = false;
    // Told from the decoded text, so a file in any encoding that opens with REGEDIT4 keeps that
    // header when rewritten.
    form.regedit4 = opensWithRegedit4(text);
    return text;
}

// Fails only for GBK, when some character has no GBK form.
std::optional<QByteArray> encodeFile(const QString &text, const FileForm &form)
{
    switch (form.encoding) {
    case FileForm::Utf16LE:
    case FileForm::Utf16BE: {
        QStringEncoder encoder(form.encoding == FileForm::Utf16LE ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                               form.byteOrderMark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
        return QByteArray(encoder(text));
    }
    case FileForm::Utf8:
        return (form.byteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    case FileForm::Gbk:
        return Gbk::encode(text);
    }
    return std::nullopt;
}

class Hive
{
public:
    // Missing: no file yet. Partial: a line or some bytes were not
    // understood. Unreadable: the file exists but could not be read.
    enum State { Missing, Whole, Partial, Unreadable };

    // What is well-formed is read even from a damaged file; such a file, or
    // one that cannot be read, is never written over (see save).
    static Hive load(const QString &path)
    {
        // Starts with a default FileForm (UTF-16LE with a mark, "5.00" header, CRLF), which an
        // empty or missing file keeps for its first save.
        Hive hive;
        QFile file(path);
        if (!file.exists()) {
            hive.m_state = Missing;
            return hive;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            hive.m_state = Unreadable;
            hive.m_problem = file.errorString();
            return hive;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            hive.m_state = Unreadable;
            hive.m_problem = file.errorString();
            return hive;
        }
        bool whole = true;
        QString content;
        if (!bytes.isEmpty())
            content = decodeFile(bytes, hive.m_form, whole);
        // A leading U+FEFF still in the text is dropped so that it does not become part of the
        // first line.
        if (content.startsWith(QChar(0xFEFF)))
            content.remove(0, 1);
        // LF is kept as the line ending only when no CRLF occurs anywhere; a mixed file is
        // rewritten with CRLF.
        if (!content.isEmpty() && !content.contains(QLatin1String("\r\n")))
            hive.m_form.newline = QStringLiteral("\n");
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
            if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed == kHeader)
                continue;
            if (trimmed == kHeader4)
                continue;
            if (trimmed.startsWith(u'[')) {
                current = hive.parseSection(trimmed);
                // A rejected header leaves current null, so each value line after it counts as not
                // understood until the next good header.
                whole = whole && current;
                continue;
            }
            const bool understood = current && parseValue(*current, trimmed);
            whole = whole && understood;
        }
        // Partial still keeps every well-formed section and value, so reads work, but save
        // refuses.
        hive.m_state = whole ? Whole : Partial;
        if (!whole)
            hive.m_problem = QStringLiteral("not all of it could be read");
        return hive;
    }

    bool save(const QString &path, QString &error) const
    {
        // Writing a file that was only partly understood would drop the parts that were not
        // understood, so the file is left untouched.
        if (m_state == Partial || m_state == Unreadable) {
            error = QStringLiteral("%1 is left as it is: %2").arg(QDir::toNativeSeparators(path), m_problem);
            return false;
        }
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            error = QStringLiteral("%1: cannot create its folder").arg(QDir::toNativeSeparators(path));
            return false;
        }
        // Encoded in the file's own form first; the default form is UTF-16LE with a mark, so it
        // can hold any text.
        auto bytes = encodeFile(text(m_form), m_form);
        // Text the file's code page cannot hold goes into a regedit-5 file
        // rather than being lost.
        if (!bytes)
            bytes = encodeFile(text(FileForm()), FileForm());
        return bytes && saveWholeFile(path, *bytes, &error);
    }

    State state() const { return m_state; }

    bool exists(const QStringList &parts) const
    {
        if (parts.isEmpty())
            return false;
        // "Software" alone is treated as present even in an empty or missing file.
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

    // For example, sections Software\A\B and Software\a\C give children(Software) = {"A"}:
    // repeated names are kept once, in the spelling seen first.
    QStringList children(const QStringList &parts) const
    {
        QStringList names;
        for (const Section &section : m_sections) {
            if (!section.ours || section.parts.size() <= parts.size()
                || !isBelowOrSame(section.parts, parts))
                continue;
            const QString child = section.parts[parts.size()];
            if (!names.contains(child, Qt::CaseInsensitive))
                names << child;
        }
        return names;
    }

    // The new section goes at the end of the file. The returned reference lives in the vector, so
    // a later push_back can invalidate it.
    Section &ensure(const QStringList &parts)
    {
        if (Section *section = find(parts))
            return *section;
        Section section;
        section.ours = true;
        section.parts = parts;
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
        // The const_cast is sound here because this object is not const.
        return const_cast<Section *>(std::as_const(*this).find(parts));
    }

    // Removes the key and all of its descendants; true when at least one section was removed.
    bool removeBelow(const QStringList &parts)
    {
        const auto before = m_sections.size();
        std::erase_if(m_sections, [&parts](const Section &section) {
            return section.ours && isBelowOrSame(section.parts, parts);
        });
        return m_sections.size() != before;
    }

private:
    // Writes the header, a blank line, then each section followed by a blank line. Non-string data
    // is written from raw, with its continuation breaks turned into this form's line ending.
    QString text(const FileForm &form) const
    {
        const QString &nl = form.newline;
        QString out = (form.regedit4 ? kHeader4 : kHeader) + nl + nl;
        for (const Section &section : m_sections) {
            out += u'[' + section.header + u']' + nl;
            for (const Value &value : section.values) {
                out += value.name.isEmpty() ? QStringLiteral("@") : quote(value.name);
                out += u'=';
                out += value.kind == RegistryValue::String ? quote(value.text) : QString(value.raw).replace(u'\n', nl);
                out += nl;
            }
            out += nl;
        }
        return out;
    }

    // The closing bracket must be the last character. An HKCU section that is already known is
    // reused, so its values merge; a foreign header is also matched without regard to case.
    Section *parseSection(const QString &line)
    {
        const qsizetype close = line.lastIndexOf(u']');
        if (close < 0 || close != line.size() - 1)
            return nullptr;
        const QString header = line.mid(1, close - 1);
        // "[-KEY]" deletes a key when imported; it names nothing to keep.
        if (header.isEmpty() || header.startsWith(u'-'))
            return nullptr;
        QStringList parts = splitKey(header);
        const QString root = parts.value(0);
        const bool ours = sameName(root, kRoot) || sameName(root, QStringLiteral("HKCU"));
        if (ours) {
            parts.removeFirst();
            // "[HKEY_CURRENT_USER]" alone names no key below the root, so it is rejected and the
            // values under it are not understood.
            if (parts.isEmpty())
                return nullptr;
            Section &section = ensure(parts);
            return &section;
        }
        for (Section &section : m_sections)
            if (!section.ours && sameName(section.header, header))
                return &section;
        Section section;
        section.header = header;
        m_sections.push_back(section);
        return &m_sections.back();
    }

    // The default value is written only as "@"; a quoted empty name is rejected. A later line with
    // the same name replaces the earlier one in place.
    static bool parseValue(Section &section, const QString &line)
    {
        Value value;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            pos = 1;
        } else {
            const auto name = unquote(line, 0, pos);
            if (!name || name->isEmpty())
                return false;
            value.name = *name;
        }
        while (pos < line.size() && line[pos] == u' ')
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            return false;
        ++pos;
        while (pos < line.size() && line[pos] == u' ')
            ++pos;
        const QString data = line.mid(pos);
        if (data.startsWith(u'"')) {
            qsizetype end = 0;
            const auto text = unquote(line, pos, end);
            // Any text after the closing quote makes the line not understood.
            if (!text || !line.mid(end).trimmed().isEmpty())
                return false;
            value.kind = RegistryValue::String;
            value.text = *text;
        } else if (isOtherData(data)) {
            value.kind = RegistryValue::Other;
            value.raw = data;
        } else {
            return false; // "-" (a deletion on import) or something unreadable
        }
        for (Value &existing : section.values) {
            if (sameName(existing.name, value.name)) {
                existing = value;
                return true;
            }
        }
        section.values.push_back(value);
        return true;
    }

    std::vector<Section> m_sections;
    FileForm m_form;
    State m_state = Missing;
    QString m_problem;
};

} // namespace

// Wraps Hive so that a snapshot of it can be shared through the header without the header knowing
// its type.
struct RegistryHive
{
    Hive hive;
};

namespace {

// A batch's snapshot, or else the file as it is now (read into fresh).
const Hive &readHive(const std::shared_ptr<const RegistryHive> &snapshot, const QString &path, Hive &fresh)
{
    // Without a batch, each read loads and parses the whole file again.
    if (snapshot)
        return snapshot->hive;
    fresh = Hive::load(path);
    return fresh;
}

} // namespace

// Only the outermost batch loads a snapshot. A nested batch finds one already set, leaves m_began
// false and so does not clear it.
Registry::ReadBatch::ReadBatch(const Registry &registry)
    : m_registry(registry)
{
    if (!m_registry.m_snapshot) {
        m_registry.m_snapshot = std::make_shared<const RegistryHive>(RegistryHive{Hive::load(m_registry.m_filePath)});
        m_began = true;
    }
}

Registry::ReadBatch::~ReadBatch()
{
    // Only the batch that made the snapshot drops it, so reads after the outermost batch go back
    // to the file.
    if (m_began)
        m_registry.m_snapshot.reset();
}

QString Registry::defaultPath()
{
    // A set environment variable overrides the per-user config location.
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
    const Hive &hive = readHive(m_snapshot, m_filePath, fresh);
    return hive.exists(splitKey(key));
}

// For a non-string kind, only the kind is filled in; the data is not interpreted.
RegistryValue Registry::value(const QString &key, const QString &name) const
{
    RegistryValue result;
    Hive fresh;
    const Hive &hive = readHive(m_snapshot, m_filePath, fresh);
    if (const Value *value = hive.findValue(splitKey(key), name)) {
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
    // Lists only values of an explicit section; the default value appears as an empty name.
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

bool Registry::fail(const QString &error)
{
    m_error = error;
    return false;
}

// A control character in a name would break the line it is written on (a
// line break even starts another key), so such names are refused.
std::optional<QString> Registry::nameFault(const QString &key, const QString *valueName)
{
    // For example, a tab (U+0009) gives "0009".
    auto control = [](const QString &text) -> std::optional<QString> {
        for (const QChar c : text)
            if (c.category() == QChar::Other_Control)
                return QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper();
        return std::nullopt;
    };
    if (const auto code = control(key))
        return QStringLiteral("key names cannot hold control characters (U+%1)").arg(*code);
    if (valueName) {
        if (const auto code = control(*valueName))
            return QStringLiteral("value names cannot hold control characters (U+%1)").arg(*code);
    }
    return std::nullopt;
}

bool Registry::createKey(const QString &key)
{
    // Every write drops any snapshot, so later reads in the same batch load the file as it was
    // written.
    m_snapshot.reset();
    const QStringList parts = splitKey(key);
    if (parts.isEmpty())
        return fail(QStringLiteral("a key name is needed"));
    if (const auto fault = nameFault(key, nullptr))
        return fail(*fault);
    Hive hive = Hive::load(m_filePath);
    // Only an explicit section counts. A key that is merely implied by a child gets its own
    // section written.
    if (hive.section(parts))
        return true;
    hive.ensure(parts);
    return hive.save(m_filePath, m_error);
}

bool Registry::writeString(const QString &key, const QString &name, const QString &data, bool create)
{
    m_snapshot.reset();
    const QStringList parts = splitKey(key);
    if (parts.isEmpty())
        return fail(QStringLiteral("a key name is needed"));
    if (const auto fault = nameFault(key, &name))
        return fail(*fault);
    // A line break or NUL cannot be written in this syntax; refuse rather than corrupt the file.
    if (data.contains(u'\n') || data.contains(u'\r') || data.contains(QChar(0)))
        return fail(QStringLiteral("line breaks cannot be stored in a value"));
    Hive hive = Hive::load(m_filePath);
    // When create is false, an implied key is also accepted.
    if (!create && !hive.exists(parts))
        return fail(QStringLiteral("the key does not exist"));
    // Every start writes its values again; one that holds them already is
    // not saved (and the disk not synced) for nothing.
    if (const Value *held = hive.findValue(parts, name);
        held && hive.state() == Hive::Whole && held->kind == RegistryValue::String && held->text == data)
        return true;
    Section &section = hive.ensure(parts);
    Value value;
    value.name = name;
    value.text = data;
    bool replaced = false;
    for (Value &existing : section.values) {
        if (sameName(existing.name, name)) {
            // Keeps the spelling of the name already stored.
            value.name = existing.name;
            existing = value;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        section.values.push_back(value);
    return hive.save(m_filePath, m_error);
}

bool Registry::deleteValue(const QString &key, const QString &name)
{
    m_snapshot.reset();
    Hive hive = Hive::load(m_filePath);
    // An empty key finds no section, because sections of ours always hold at least one part; the
    // key is then reported as missing.
    Section *section = hive.find(splitKey(key));
    if (!section)
        return fail(QStringLiteral("the key does not exist"));
    const auto before = section->values.size();
    // Removes every value whose name matches without regard to case.
    std::erase_if(section->values, [&name](const Value &value) { return sameName(value.name, name); });
    if (section->values.size() == before)
        return fail(QStringLiteral("the value does not exist"));
    return hive.save(m_filePath, m_error);
}

bool Registry::deleteKey(const QString &key)
{
    m_snapshot.reset();
    const QStringList parts = splitKey(key);
    if (parts.isEmpty())
        return fail(QStringLiteral("a key name is needed"));
    Hive hive = Hive::load(m_filePath);
    // Also removes every subkey; a key that is only implied by a deeper section goes together with
    // that section.
    if (!hive.removeBelow(parts))
        return fail(QStringLiteral("the key does not exist"));
    return hive.save(m_filePath, m_error);
}
