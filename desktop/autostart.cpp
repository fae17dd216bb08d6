/*
 * Writes, reads and removes the XDG autostart entry that starts the client in the tray. On the way
 * in, a program path goes through two layers: quoteArgument wraps it in double quotes with a
 * backslash before each reserved character, "%" is doubled, and escapeValue escapes backslashes
 * and line breaks for the key file. execArguments undoes these in reverse order: unescapeValue,
 * then splitExec, which also turns "%%" back into "%". write first compares the existing file byte
 * for byte and saves only when it differs.
 */
#include "desktop/autostart.h"

#include "files/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Quoting level of an Exec argument: inside double quotes, these four need
// a backslash.
QString quoteArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// String level of any value, applied after the quoting: backslashes and
// control characters are escaped so the value stays on one line.
QString escapeValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

QString unescapeValue(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value has nothing to escape and is kept as it is, rather than
        // reading past the end.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            text += c;
            continue;
        }
        switch (value[++i].unicode()) {
        case 's': text += QLatin1Char(' '); break;
        case 'n': text += QLatin1Char('\n'); break;
        case 't': text += QLatin1Char('\t'); break;
        case 'r': text += QLatin1Char('\r'); break;
        case '\\': text += QLatin1Char('\\'); break;
        // An unknown escape keeps both characters; this keeps the quote-level escapes intact, e.g.
        // the "\"" left after "\\" is undone stays for splitExec. "\s" is read although
        // escapeValue never writes it.
        default: text += QLatin1Char('\\'); text += value[i];
        }
    }
    return text;
}

// Splits an unescaped Exec value into arguments by its quoting rules and
// turns "%%" back into "%".
std::optional<QStringList> splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Quoted text joins any unquoted text next to it: a"b c" gives the single argument "ab c",
        // and "" alone gives one empty argument.
        if (c == QLatin1Char('"')) {
            inArgument = true;
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt; // unterminated quote
                if (exec[i] == QLatin1Char('"'))
                    break;
                // A backslash makes the next character literal; a backslash just before the end is
                // kept, and the loop then reports the quote as unterminated.
                if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
                    ++i;
                current += exec[i];
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            // Runs of blanks yield no empty arguments, because inArgument is false after the
            // first.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument)
        arguments << current;
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%%"), QLatin1String("%"));
    return arguments;
}

} // namespace

namespace Autostart {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/autostart/tavrinhub.desktop");
}

QString execLine(const QString &programFile)
{
    QString quoted = quoteArgument(programFile);
    // The quotes and backslashes added contain no "%", so only the path's own percent signs are
    // doubled: /x%y becomes "/x%%y".
    quoted.replace(QLatin1Char('%'), QLatin1String("%%")); // no field codes in a path
    // Example: program /a"b is quoted as "/a\"b", then its backslash is doubled, giving the value
    // "/a\\"b" /background; execArguments turns it back into /a"b and /background.
    return escapeValue(quoted + QLatin1String(" /background"));
}

bool write(const QString &programFile, const QString &entryPath)
{
    // mkpath also succeeds for a folder that already exists; an empty program path fails before
    // anything is touched.
    if (programFile.isEmpty() || !QDir().mkpath(QFileInfo(entryPath).absolutePath()))
        return false;
    const QString text = QLatin1String("[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Version=1.0\n")
        + QStringLiteral("Name=塔凛e站\n")
        + QLatin1String("Exec=") + execLine(programFile) + QLatin1Char('\n')
        + QLatin1String("Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n");
    const QByteArray bytes = text.toUtf8();
    // Written at every start: an entry that says this already is left as it is.
    QFile current(entryPath);
    // A file that cannot be opened, such as a missing one, falls through to saving; the size check
    // avoids reading a file of another length.
    if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size() && current.readAll() == bytes)
        return true;
    return saveWholeFile(entryPath, bytes);
}

bool remove(const QString &entryPath)
{
    // True when no file remains, whether it never existed or was just deleted.
    return !QFileInfo::exists(entryPath) || QFile::remove(entryPath);
}

bool exists(const QString &entryPath)
{
    return QFileInfo::exists(entryPath);
}

std::optional<QStringList> execArguments(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool inEntryGroup = false;
    std::optional<QString> exec;
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any later group header ends the [Desktop Entry] group, so its keys are ignored.
            inEntryGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntryGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 skips lines that start with "=", and the trimmed key also accepts "Exec =
        // ..."; a later Exec in the group overrides an earlier one.
        if (equals > 0 && line.left(equals).trimmed() == QLatin1String("Exec"))
            exec = line.mid(equals + 1).trimmed();
    }
    if (!exec)
        return std::nullopt;
    // Unescaping comes before splitting, the reverse of execLine; unbalanced quotes give nothing.
    return splitExec(unescapeValue(*exec));
}

QString programFile(const QString &entryPath)
{
    const auto arguments = execArguments(entryPath);
    // An Exec that is empty or cannot be split also yields empty text.
    return arguments && !arguments->isEmpty() ? arguments->first() : QString();
}

} // namespace Autostart
