// tavrinhub-reg: reads and writes the client's per-user registry from setup
// programs and scripts, with the commands and switches of the Windows "reg"
// tool. Only HKEY_CURRENT_USER exists here and only text values are written.

#include "files/registry.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// Shown key names start with this, and keyBelowRoot accepts it case-insensitively alongside the
// short HKCU form.
const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

QTextStream &out()
{
    // Function-local static, so the stream is built on first use and shared by every later call;
    // stdout carries only usage and query output.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    // Errors, prompts and the success message all go to stderr, keeping stdout clean for query
    // output.
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "ERROR: " << message << Qt::endl;
    return 1;
}

int syntaxError(const QString &why = QString())
{
    // With no reason given the generic line is printed; both paths add the usage hint and return 1
    // so callers can return the result directly.
    if (!why.isEmpty())
        err() << "ERROR: " << why << Qt::endl;
    else
        err() << "ERROR: Invalid syntax." << Qt::endl;
    err() << "Type \"tavrinhub-reg /?\" for usage." << Qt::endl;
    return 1;
}

int succeeded()
{
    err() << "The operation completed successfully." << Qt::endl;
    return 0;
}

void usage()
{
    out() << "Usage:\n"
             "  tavrinhub-reg add KEY [/v NAME | /ve] [/t REG_SZ] [/d DATA] [/f]\n"
             "  tavrinhub-reg query KEY [/v NAME | /ve] [/s]\n"
             "  tavrinhub-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
             "\n"
             "KEY is HKCU\\Path or HKEY_CURRENT_USER\\Path, for example\n"
             "  HKCU\\Software\\Tavrn\\InstalledGame\\12\n"
             "/v NAME   the value NAME          /ve  the default (unnamed) value\n"
             "/d DATA   the text to store       /t   the value type (only REG_SZ)\n"
             "/f        no question before overwriting or deleting\n"
             "/va       every value of the key  /s   query the keys below too\n"
             "\n"
             "The registry file is $TAVRINHUB_REGISTRY when set, else\n"
             "$XDG_CONFIG_HOME/tavrinhub/registry.reg. Exit code 0 on success, 1 on failure.\n";
    out().flush();
}

// Filled by main from the switches; each optional stays unset when its switch was absent, so "/ve"
// (an empty name) differs from giving no name at all.
struct Options
{
    QString operation;
    QString key;          // below HKEY_CURRENT_USER, "" for the root itself
    QString shownKey;     // as printed: "HKEY_CURRENT_USER\\..."
    std::optional<QString> valueName;
    std::optional<QString> data;
    std::optional<QString> type;
    bool allValues = false;
    bool force = false;
    bool recursive = false;
};

bool isSwitch(const QString &arg, const char *name)
{
    // A slash or a dash prefix is accepted and the rest is compared case-insensitively, so "/V"
    // and "-v" both match "v" while "/ve" does not, since the whole remainder must match; a bare
    // "/" or "-" fails the size check.
    if (arg.size() < 2 || (arg[0] != u'/' && arg[0] != u'-'))
        return false;
    return arg.mid(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// The key below HKEY_CURRENT_USER, or nothing for another root.
std::optional<QString> keyBelowRoot(const QString &given)
{
    // Example: "hkcu\Software\Tavrn\" gives root "hkcu" and returns "Software\Tavrn" after the
    // trailing backslash is chopped; "HKCU" alone returns "" for the root; "HKLM\X" returns
    // nothing. Only trailing backslashes are removed.
    const qsizetype slash = given.indexOf(u'\\');
    const QString root = slash < 0 ? given : given.left(slash);
    if (root.compare(QLatin1String("HKCU"), Qt::CaseInsensitive) != 0
        && root.compare(kRoot, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QString rest = slash < 0 ? QString() : given.mid(slash + 1);
    while (rest.endsWith(u'\\'))
        rest.chop(1);
    return rest;
}

QString shown(const QString &key)
{
    // shown("") is "HKEY_CURRENT_USER"; shown("A\B") is "HKEY_CURRENT_USER\A\B".
    return key.isEmpty() ? kRoot : kRoot + u'\\' + key;
}

QString shownValueName(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("(Default)") : name;
}

// Asks on the terminal; anything but an answer starting with y is No.
bool confirm(const QString &question)
{
    err() << question << " (Yes/No)? ";
    err().flush();
    // Reads one line from stdin; at end of input the answer is empty and counts as No.
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed();
    // When nothing was typed the cursor is still after the prompt, so a newline is added before
    // further messages.
    if (answer.isEmpty())
        err() << Qt::endl;
    return answer.startsWith(u'y', Qt::CaseInsensitive);
}

int cancelled()
{
    err() << "The operation was cancelled." << Qt::endl;
    return 1;
}

int add(Registry &registry, const Options &o)
{
    // The root itself cannot be written. After this the type is checked, the name is derived and
    // validated, and then either only the key is created or a value is written.
    if (o.key.isEmpty())
        return fail(QStringLiteral("Invalid key name."));
    if (o.type && o.type->compare(QLatin1String("REG_SZ"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("Only REG_SZ values can be written."));
    // "/d" without a name sets the default value, as reg does.
    const std::optional<QString> name = o.valueName ? o.valueName : (o.data ? std::optional<QString>(QString()) : std::nullopt);
    // A null name pointer means only the key path is validated; a returned text is the reason
    // given to the user.
    if (const auto fault = Registry::nameFault(o.key, name ? &*name : nullptr))
        return fail(QStringLiteral("Invalid name: %1.").arg(*fault));
    // Without /v, /ve or /d, add only creates the key.
    if (!name) {
        if (!registry.createKey(o.key))
            return fail(QStringLiteral("Could not write the key: %1.").arg(registry.errorString()));
        return succeeded();
    }
    // The question is asked only without /f and only when the value exists in any kind; declining
    // returns 1 and writes nothing.
    if (!o.force && registry.value(o.key, *name).kind != RegistryValue::Missing
        && !confirm(QStringLiteral("Value %1 exists, overwrite").arg(shownValueName(*name))))
        return cancelled();
    // "/ve" or "/v NAME" without "/d" stores an empty string.
    if (!registry.writeString(o.key, *name, o.data.value_or(QString())))
        return fail(QStringLiteral("Could not write the value: %1.").arg(registry.errorString()));
    return succeeded();
}

void printValue(const Registry &registry, const QString &key, const QString &name)
{
    const RegistryValue value = registry.value(key, name);
    out() << "    " << shownValueName(name) << "    ";
    // Values of other kinds are still listed by name, but their content is not printed.
    if (value.kind == RegistryValue::String)
        out() << "REG_SZ    " << value.text;
    else
        out() << "(not text)";
    out() << '\n';
}

void printKey(const Registry &registry, const QString &key, bool recursive)
{
    // Prints the key heading and its values; with recursive each child becomes its own block,
    // depth first, otherwise the children's full names follow after a blank line.
    out() << '\n' << shown(key) << '\n';
    for (const QString &name : registry.valueNames(key))
        printValue(registry, key, name);
    const QStringList children = registry.subKeys(key);
    if (recursive) {
        for (const QString &child : children)
            printKey(registry, key.isEmpty() ? child : key + u'\\' + child, true);
        return;
    }
    if (!children.isEmpty())
        out() << '\n';
    for (const QString &child : children)
        out() << shown(key.isEmpty() ? child : key + u'\\' + child) << '\n';
}

int query(const Registry &registry, const Options &o)
{
    // The root always counts as existing; only keys below it are checked.
    if (!o.key.isEmpty() && !registry.keyExists(o.key))
        return fail(QStringLiteral("The system was unable to find the specified registry key or value."));
    // With a value name only that value is printed under the key heading, and a missing value
    // fails even when the key exists.
    if (o.valueName) {
        if (registry.value(o.key, *o.valueName).kind == RegistryValue::Missing)
            return fail(QStringLiteral("The system was unable to find the specified registry key or value."));
        out() << '\n' << shown(o.key) << '\n';
        printValue(registry, o.key, *o.valueName);
    } else {
        printKey(registry, o.key, o.recursive);
    }
    // Query ends with a blank line and a flush and returns 0 without the success message.
    out() << '\n';
    out().flush();
    return 0;
}

int remove(Registry &registry, const Options &o)
{
    // Three modes follow: one value, every value while keeping the key (/va), or the whole key.
    if (o.key.isEmpty())
        return fail(QStringLiteral("Invalid key name."));
    if (!registry.keyExists(o.key))
        return fail(QStringLiteral("The system was unable to find the specified registry key or value."));
    if (o.valueName) {
        if (registry.value(o.key, *o.valueName).kind == RegistryValue::Missing)
            return fail(QStringLiteral("The system was unable to find the specified registry key or value."));
        if (!o.force && !confirm(QStringLiteral("Delete the registry value %1").arg(shownValueName(*o.valueName))))
            return cancelled();
        if (!registry.deleteValue(o.key, *o.valueName))
            return fail(QStringLiteral("Could not write: %1.").arg(registry.errorString()));
        return succeeded();
    }
    if (o.allValues) {
        if (!o.force && !confirm(QStringLiteral("Delete all values under the registry key %1").arg(o.shownKey)))
            return cancelled();
        // Values are deleted one at a time; the first failure stops the loop and leaves the
        // earlier deletions in place.
        for (const QString &name : registry.valueNames(o.key)) {
            if (!registry.deleteValue(o.key, name))
                return fail(QStringLiteral("Could not write: %1.").arg(registry.errorString()));
        }
        return succeeded();
    }
    if (!o.force && !confirm(QStringLiteral("Permanently delete the registry key %1").arg(o.shownKey)))
        return cancelled();
    // "Software" always exists; deleting it only empties it.
    if (!registry.deleteKey(o.key) && !registry.subKeys(o.key).isEmpty())
        return fail(QStringLiteral("Could not write: %1.").arg(registry.errorString()));
    return succeeded();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so args[0] is the operation and args[1] the key.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return syntaxError();
    // Help is recognised only as the sole argument; "/?" followed by more arguments is treated as
    // an unknown operation.
    if (args.size() == 1 && (isSwitch(args[0], "?") || isSwitch(args[0], "h") || args[0] == QLatin1String("--help"))) {
        usage();
        return 0;
    }

    Options o;
    // Compared in lower case so "ADD" works, while the error message shows the original spelling.
    o.operation = args[0].toLower();
    if (o.operation != QLatin1String("add") && o.operation != QLatin1String("query")
        && o.operation != QLatin1String("delete"))
        return syntaxError(QStringLiteral("Unknown operation \"%1\".").arg(args[0]));
    if (args.size() < 2)
        return syntaxError();
    const std::optional<QString> key = keyBelowRoot(args[1]);
    if (!key)
        return fail(QStringLiteral("Only HKCU (HKEY_CURRENT_USER) exists here."));
    o.key = *key;
    o.shownKey = shown(o.key);

    const bool isAdd = o.operation == QLatin1String("add");
    const bool isQuery = o.operation == QLatin1String("query");
    const bool isDelete = o.operation == QLatin1String("delete");
    // Each switch that takes an argument consumes the next one through ++i. Repeating /v, /ve, /d
    // or /t, giving a value switch as the last argument, or using a switch that belongs to another
    // operation all fall through to the syntax error; /f, /va and /s may repeat.
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasNext = i + 1 < args.size();
        // /v and /ve fill the same field, so giving both is rejected by the !o.valueName guard.
        if (isSwitch(a, "v") && hasNext && !o.valueName) {
            o.valueName = args[++i];
        } else if (isSwitch(a, "ve") && !o.valueName) {
            o.valueName = QString();
        } else if (isAdd && isSwitch(a, "d") && hasNext && !o.data) {
            o.data = args[++i];
        } else if (isAdd && isSwitch(a, "t") && hasNext && !o.type) {
            o.type = args[++i];
        } else if ((isAdd || isDelete) && isSwitch(a, "f")) {
            o.force = true;
        } else if (isDelete && isSwitch(a, "va")) {
            o.allValues = true;
        } else if (isQuery && isSwitch(a, "s")) {
            o.recursive = true;
        } else {
            return syntaxError(QStringLiteral("Invalid syntax at \"%1\".").arg(a));
        }
    }
    // /va deletes every value, which contradicts naming one with /v or /ve.
    if (o.allValues && o.valueName)
        return syntaxError();

    // The registry is opened only after every argument has been accepted.
    Registry registry;
    if (isAdd)
        return add(registry, o);
    if (isQuery)
        return query(registry, o);
    return remove(registry, o);
}
