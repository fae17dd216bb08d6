/*
 * Finds the Wine installation and prepares the client's Wine prefix for Chinese Windows games.
 * WineInstallation records the wine wrapper, its 64-bit and 32-bit loaders, and whether 32-bit
 * programs can run. WinePrefix builds the environment for Wine processes, uses a system or locally
 * compiled zh_CN.UTF-8 locale, and maps paths between Unix and drive-letter form while keeping
 * Windows paths inside the prefix. WinePrefixTask prepares a prefix step by step: Locale, then
 * Boot (wineboot --init), then Fonts (regedit), then Server (wineserver -w). Each step runs one
 * helper QProcess under a shared timer, and the task ends with its finished signal. prepare() and
 * waitForServer() run a task in a nested event loop.
 */
#include "wine/wineprefix.h"

#include "files/savefile.h"
#include "wine/winelog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <locale.h>

namespace {

// Written once wineboot has finished: a prefix whose first boot was cut
// short is booted again.
const char kPreparedMarker[] = "/.tavrinhub-prepared";

// The same name is asked of the system's locales and used as the folder name of the locale
// compiled beside the prefix.
const char kChineseLocale[] = "zh_CN.UTF-8";

// exitCode stays -1 unless the helper ended normally and its code was read: it is -1 on a failed
// start, a crash, or a kill after a time-out or cancel.
struct RunResult
{
    bool started = false;
    bool timedOut = false;
    bool cancelled = false;
    int exitCode = -1;
    QByteArray errorOutput;
};

// Runs a helper of Wine to its end while events are dispatched; past the
// time-out the helper is killed (only it: programs of the prefix go on).
RunResult runQuietly(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                     int timeoutMs, const std::function<bool()> &cancelled)
{
    // A nested event loop waits until the helper finishes, fails to start, runs past the timer, or
    // is found cancelled by the 100 ms poll, whichever comes first.
    RunResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        loop.quit();
    });
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled && cancelled()) {
            result.cancelled = true;
            loop.quit();
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    // Only the tail matters for a message; a chatty helper must not fill memory.
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        result.errorOutput += process.readAllStandardError();
        // Example: once the buffer grows past 8192 bytes, say to 9000, only its last 4096 bytes
        // are kept.
        if (result.errorOutput.size() > 8192)
            result.errorOutput = result.errorOutput.right(4096);
    });

    process.start();
    if (!process.waitForStarted(-1)) {
        qCWarning(lcWine).noquote() << "cannot start" << program << "-" << process.errorString();
        return result;
    }
    result.started = true;
    timer.start(timeoutMs);
    poll.start();
    // The loop is skipped when the helper has already ended, because then only the timer would be
    // left to end it.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if ((result.timedOut || result.cancelled) && process.state() != QProcess::NotRunning) {
        qCWarning(lcWine).noquote() << program << arguments.join(QLatin1Char(' '))
                                        << (result.cancelled ? "cancelled" : "timed out after") << timeoutMs << "ms";
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.timedOut = result.cancelled = false;
    result.errorOutput += process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The last line of Wine's complaints that says something.
QString lastErrorLine(const QByteArray &output)
{
    // Lines are scanned from the end. Example: "warn\nfatal: x\n\n" gives "fatal: x", cut to 200
    // characters.
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromLocal8Bit(line).left(200);
    }
    return QString();
}

QString findWineServer()
{
    // WINESERVER counts only when it names an executable file. Otherwise PATH is searched, and
    // then the fixed locations below.
    const QString named = qEnvironmentVariable("WINESERVER");
    if (!named.isEmpty() && QFileInfo(named).isExecutable())
        return named;
    QString found = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    if (!found.isEmpty())
        return found;
    // Some distributions keep it beside Wine's libraries only.
    for (const char *path : {"/usr/lib/wine/wineserver", "/usr/lib/wine/wineserver64", "/usr/lib64/wine/wineserver",
                             "/usr/libexec/wine/wineserver"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return QString();
}

// The entry of folder whose name is name regardless of case; the exact
// name wins. Empty when there is none.
QString matchEntry(const QString &folder, const QString &name)
{
    // The exact name is tried first with one existence check. Only when that fails is the folder
    // listed, and the first entry in name order that differs only by case is returned.
    if (QFileInfo::exists(folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name))
        return name;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return QString();
}

// The path with symbolic links resolved as far as it exists.
QString resolvedPath(const QString &path)
{
    // Trailing components are stripped until an existing path remains. That path is made canonical
    // and the stripped part is added back. Example: if /a/link points to /b and /a/link/new does
    // not exist, "/a/link/new/f" becomes "/b/new/f". The result is empty when only the root or
    // nothing exists on the way up.
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0)
            return QString();
        rest = existing.mid(cut) + rest;
        existing = existing.left(cut);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical + rest;
}

bool isInside(const QString &path, const QString &folder)
{
    // The separator is added so that "/p/wine2" is not taken as inside "/p/wine".
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// The machine field of a PE file's header; 0 when it is none.
quint16 peMachine(const QString &program)
{
    // The 64-byte DOS header must start with "MZ". Its little-endian field at byte 60 gives the
    // offset of the "PE\0\0" signature, and the two bytes after the signature are the machine
    // field. Any short read, failed seek or wrong signature gives 0.
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray dos = file.read(64);
    if (dos.size() < 64 || !dos.startsWith("MZ"))
        return 0;
    const quint32 offset = qFromLittleEndian<quint32>(dos.constData() + 60);
    if (!file.seek(offset))
        return 0;
    const QByteArray pe = file.read(6);
    if (pe.size() < 6 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return 0;
    return qFromLittleEndian<quint16>(pe.constData() + 4);
}

} // namespace

bool compiledLocaleUsable(const QString &folder)
{
    // LC_CTYPE gives Wine its code page; the rest lets setlocale() take the whole locale.
    for (const char *part : {"LC_CTYPE", "LC_COLLATE", "LC_MESSAGES/SYS_LC_MESSAGES", "LC_TIME"}) {
        // Only the presence of these four files in the compiled locale folder is checked.
        if (!QFileInfo(folder + QLatin1Char('/') + QLatin1String(part)).isFile())
            return false;
    }
    return true;
}

QString wine32MissingMessage()
{
    // The user-facing text for a 32-bit program when no 32-bit Wine loader is present. It includes
    // the apt commands that install wine32.
    return QStringLiteral("这是32位的Windows程序，需要32位的Wine（wine32）才能运行。\n"
                          "请在终端中执行：\n"
                          "sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine32:i386\n"
                          "安装完成后再试一次。");
}

QString wine32UnsupportedMessage()
{
    // The user-facing text for a 32-bit program when the 32-bit loader is present but could not be
    // executed.
    return QStringLiteral("这是32位的Windows程序。本机已安装32位的Wine，但系统不能运行32位程序"
                          "（内核没有开启32位支持，常见于部分虚拟机和容器）。\n"
                          "请在支持32位程序的系统上运行此游戏。");
}

QString WineInstallation::program() const
{
    // When 32-bit programs cannot run, the 64-bit loader is started directly instead of the
    // wrapper.
    if (!runs32BitPrograms())
        return loader64;
    return wrapper;
}

// Every call looks up wine on PATH. The cached result is reused only while the wrapper found is
// the same, so installing or removing Wine during a run is noticed on the next call.
const WineInstallation &WineInstallation::current()
{
    static WineInstallation cached;
    static bool read = false;
    const QString wrapper = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (read && cached.wrapper == wrapper)
        return cached;
    WineInstallation found;
    found.wrapper = wrapper;
    if (!wrapper.isEmpty()) {
        // Debian's /usr/bin/wine picks /usr/lib/wine/wine (32-bit) when it is
        // installed, and that fails everywhere on a system that cannot run it.
        const QString lib = QDir::cleanPath(QFileInfo(wrapper).absolutePath() + QStringLiteral("/../lib/wine"));
        const QFileInfo loader64(lib + QStringLiteral("/wine64"));
        const QFileInfo loader32(lib + QStringLiteral("/wine"));
        // A 32-bit loader is recorded only next to an executable 64-bit loader.
        if (loader64.isFile() && loader64.isExecutable()) {
            found.loader64 = loader64.filePath();
            if (loader32.isFile())
                found.loader32 = loader32.filePath();
        }
        if (!found.loader32.isEmpty()) {
            QProcess probe;
            probe.setStandardInputFile(QProcess::nullDevice());
            probe.setStandardOutputFile(QProcess::nullDevice());
            probe.setStandardErrorFile(QProcess::nullDevice());
            probe.start(found.loader32, {QStringLiteral("--version")});
            // The 32-bit loader counts as runnable when it can be started within 5 seconds. A
            // probe that is still running 5 seconds later is killed, and runs32 stays true.
            found.runs32 = probe.waitForStarted(5000);
            if (found.runs32 && !probe.waitForFinished(5000))
                probe.kill();
            qCInfo(lcWine).noquote() << "32-bit Wine" << found.loader32
                                         << (found.runs32 ? "runs here" : "cannot be executed on this system");
        }
    }
    cached = found;
    read = true;
    return cached;
}

bool chineseLocaleInstalled()
{
    // newlocale succeeds only when the system has zh_CN.UTF-8 compiled. The handle is freed at
    // once, because only the answer is needed.
    const locale_t chinese = newlocale(LC_ALL_MASK, kChineseLocale, locale_t(nullptr));
    if (!chinese)
        return false;
    freelocale(chinese);
    return true;
}

// Returns a regedit file that links common UI faces to the CJK fonts as fallbacks and maps Chinese
// face names to WenQuanYi Micro Hei. The FontLink value is a REG_MULTI_SZ written as hex(7): each
// character is a little-endian UTF-16 pair, each entry ends with 00,00, and one more 00,00 ends
// the list.
QByteArray chineseFontsRegistryFile()
{
    // Debian's CJK fonts, as Wine finds them through fontconfig.
    const QStringList fonts{QStringLiteral("wqy-microhei.ttc,WenQuanYi Micro Hei"),
                            QStringLiteral("NotoSansCJK-Regular.ttc,Noto Sans CJK SC")};
    QString links;
    for (const QString &font : fonts) {
        // Example: "W" (U+0057) is written as "57,00,", low byte first. Each character is taken as
        // a single 16-bit unit.
        for (const QChar c : font)
            links += QStringLiteral("%1,%2,").arg(c.unicode() & 0xff, 2, 16, QLatin1Char('0')).arg(c.unicode() >> 8, 2, 16, QLatin1Char('0'));
        links += QStringLiteral("00,00,");
    }
    links += QStringLiteral("00,00");
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n");
    // The fonts Windows programs draw their dialogs and controls with.
    for (const char *face : {"Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "Segoe UI",
                             "SimSun", "Arial"})
        text += QStringLiteral("\"%1\"=hex(7):%2\r\n").arg(QLatin1String(face), links);
    text += QStringLiteral("\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n");
    // The Chinese faces games ask for by name.
    for (const QString &face : {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("宋体"),
                                QStringLiteral("新宋体"), QStringLiteral("SimHei"), QStringLiteral("黑体"),
                                QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑")})
        text += QStringLiteral("\"%1\"=\"WenQuanYi Micro Hei\"\r\n").arg(face);
    // regedit reads version 5 files as UTF-16LE.
    QByteArray bytes("\xff\xfe", 2);
    // Each QChar is written low byte first after the FF FE byte-order mark, which makes the text
    // UTF-16LE.
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

bool isWindowsDrivePath(const QString &text)
{
    // Example: "C:\x" and "c:/x" match, but "C:" and "C:x" do not.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(text).hasMatch();
}

QString wineMissingMessage()
{
    return QStringLiteral("运行Windows游戏需要Wine，本机没有安装。\n"
                          "请在终端中执行：sudo apt install wine\n"
                          "安装完成后再试一次。");
}

QString WinePrefix::defaultPath()
{
    // XDG_DATA_HOME is used only when it is an absolute path. Otherwise ~/.local/share is used, so
    // the default is ~/.local/share/tavrinhub/wine.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/tavrinhub/wine");
}

WinePrefix::WinePrefix(QString path, QString startHelper)
    : m_path(std::move(path))
    , m_startHelper(std::move(startHelper))
{
    // Example: "/a/b//" becomes "/a/b", while "/" stays "/".
    while (m_path.size() > 1 && m_path.endsWith(QLatin1Char('/')))
        m_path.chop(1);
}

QString WinePrefix::localeFolder() const
{
    // A sibling of the prefix: the prefix /x/tavrinhub/wine uses /x/tavrinhub/locale.
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/locale");
}

// The system locale wins, and its empty path tells environment() to drop LOCPATH. Otherwise a
// usable compiled copy is used with LOCPATH set to the locale folder. With neither, the name is
// empty.
WinePrefix::ChineseLocale WinePrefix::chineseLocale() const
{
    if (chineseLocaleInstalled())
        return {QString::fromLatin1(kChineseLocale), QString()};
    if (compiledLocaleUsable(localeFolder() + QLatin1Char('/') + QLatin1String(kChineseLocale)))
        return {QString::fromLatin1(kChineseLocale), localeFolder()};
    return {};
}

namespace {

// Compiling zh_CN.UTF-8 into the prefix's locale folder with localedef.
struct LocaleBuild
{
    QString localedef;
    QString folder;
    QString target;   // folder/zh_CN.UTF-8
    QString building; // compiled here, then renamed to target
    // localedef compiles the zh_CN sources in UTF-8 into the building folder.
    QStringList arguments() const
    {
        return {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                building};
    }
    static QProcessEnvironment environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The helper does not inherit a LOCPATH from the client's environment.
        environment.remove(QStringLiteral("LOCPATH"));
        return environment;
    }
};

// Used both by the blocking compile in ensureChineseLocale and by the task's Locale step. It is
// separate from the prefix's overall time budget.
constexpr int LocaleTimeoutMs = 60000;

LocaleBuild localePaths(const QString &folder)
{
    LocaleBuild build;
    build.folder = folder;
    build.target = folder + QLatin1Char('/') + QLatin1String(kChineseLocale);
    // Compiled beside its place and renamed, so that a cut-short run never
    // leaves a locale that half loads.
    build.building = build.target + QStringLiteral(".building");
    return build;
}

// What compiling takes; nothing when it cannot be had (logged).
std::optional<LocaleBuild> localeBuild(const QString &folder)
{
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    // Debian's "locales" package holds the sources; localedef is in libc-bin.
    const QString sources = QStringLiteral("/usr/share/i18n/locales/zh_CN");
    if (localedef.isEmpty() || !QFileInfo(sources).isFile()) {
        qCWarning(lcWine).noquote() << "no zh_CN.UTF-8 locale and none can be compiled (sudo apt install locales);"
                                           " Windows programs run in the desktop's code page";
        return std::nullopt;
    }
    LocaleBuild build = localePaths(folder);
    build.localedef = localedef;
    // A building folder left behind by an earlier run that was cut short is removed before
    // compiling again.
    QDir(build.building).removeRecursively();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcWine).noquote() << "cannot create" << folder;
        return std::nullopt;
    }
    return build;
}

bool localeBuilt(const LocaleBuild &build, const RunResult &run, qint64 elapsedMs)
{
    // localedef ends with 1 for warnings it still wrote the locale through.
    if (!run.started || run.timedOut || run.cancelled || run.exitCode < 0 || run.exitCode > 1
        || !compiledLocaleUsable(build.building)) {
        qCWarning(lcWine).noquote() << "compiling zh_CN.UTF-8 failed:" << lastErrorLine(run.errorOutput);
        QDir(build.building).removeRecursively();
        return false;
    }
    // Any older target is removed first, so the rename has a free place to go.
    QDir(build.target).removeRecursively();
    if (!QDir().rename(build.building, build.target)) {
        qCWarning(lcWine).noquote() << "cannot move the compiled locale to" << build.target;
        QDir(build.building).removeRecursively();
        return false;
    }
    qCInfo(lcWine).noquote() << "compiled zh_CN.UTF-8 into" << build.folder << "in" << elapsedMs << "ms";
    return true;
}

} // namespace

bool WinePrefix::ensureChineseLocale(std::function<bool()> cancelled) const
{
    // Returns true without any work when a system or compiled locale already exists. Otherwise it
    // compiles one while blocking, polling cancelled every 100 ms.
    if (!chineseLocale().name.isEmpty())
        return true;
    const std::optional<LocaleBuild> build = localeBuild(localeFolder());
    if (!build)
        return false;
    QElapsedTimer clock;
    clock.start();
    const RunResult run = runQuietly(build->localedef, build->arguments(), LocaleBuild::environment(),
                                     LocaleTimeoutMs, cancelled);
    return localeBuilt(*build, run, clock.elapsed());
}

QString WinePrefix::machineRegistryPath() const
{
    return m_path + QStringLiteral("/system.reg");
}

QString WinePrefix::userRegistryPath() const
{
    return m_path + QStringLiteral("/user.reg");
}

bool WinePrefix::isPrepared() const
{
    // All three must hold: the marker, user.reg as a file, and drive_c as a folder. A missing
    // marker makes the next prepare() boot the prefix again.
    return QFileInfo::exists(m_path + QLatin1String(kPreparedMarker)) && QFileInfo(userRegistryPath()).isFile()
        && QFileInfo(m_path + QStringLiteral("/drive_c")).isDir();
}

QProcessEnvironment WinePrefix::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("WINEPREFIX"), m_path);
    // "-all" turns off Wine's debug channels for every process run in the prefix.
    base.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // Installers' shortcuts would otherwise turn up in the desktop's menus.
    base.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("winemenubuilder.exe=d"));
    const WineInstallation &wine = WineInstallation::current();
    // Set only when program() runs the 64-bit loader directly.
    if (!wine.loader64.isEmpty() && wine.program() == wine.loader64)
        base.insert(QStringLiteral("WINELOADER"), wine.loader64);
    // The portal's games are Chinese Windows programs: GBK text (code page
    // 936) whatever the desktop's language. Wine takes its code page from
    // the locale, and without one it could not name files in Chinese, so
    // then the desktop's stays.
    const ChineseLocale chinese = chineseLocale();
    if (!chinese.name.isEmpty()) {
        base.insert(QStringLiteral("LC_ALL"), chinese.name);
        // With the system's locale, an inherited LOCPATH is removed so that it cannot redirect the
        // lookup. With the compiled one, LOCPATH points at the folder that holds it.
        if (chinese.path.isEmpty())
            base.remove(QStringLiteral("LOCPATH"));
        else
            base.insert(QStringLiteral("LOCPATH"), chinese.path);
    }
    return base;
}

QProcessEnvironment WinePrefix::firstRunEnvironment() const
{
    QProcessEnvironment first = environment();
    // This replaces the whole override list rather than adding to it, so winemenubuilder.exe is
    // repeated. mscoree and mshtml are left out while the prefix is made.
    first.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    return first;
}

QString WinePrefix::wineProgram()
{
    return WineInstallation::current().program();
}

QString WinePrefix::wineServerProgram()
{
    return findWineServer();
}

std::optional<QString> WinePrefix::unixPath(const QString &windowsPath) const
{
    // Only "X:\" or "X:/" forms without NUL characters are accepted. The drive is mapped through
    // the prefix's dosdevices link, for example "c:".
    if (!isWindowsDrivePath(windowsPath) || windowsPath.contains(QChar(0)))
        return std::nullopt;
    const QString prefix = QFileInfo(m_path).canonicalFilePath();
    if (prefix.isEmpty())
        return std::nullopt;
    const QString drive = windowsPath.left(2).toLower();
    const QString root = QFileInfo(m_path + QStringLiteral("/dosdevices/") + drive).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;

    QStringList parts;
    // . and .. are resolved as plain text before anything touches the disk. Example:
    // "C:\Games\..\..\x.exe" becomes root/x.exe.
    for (const QString &part : windowsPath.mid(3).split(QRegularExpression(QStringLiteral("[\\\\/]")),
                                                        Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // As on Windows, ".." at the root of a drive stays there.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }

    QString path = root;
    for (const QString &part : parts) {
        // Each part takes the case of an existing entry when one matches. A part with no match is
        // kept as given, so paths to files that do not exist yet still map.
        const QString entry = matchEntry(path, part);
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += entry.isEmpty() ? part : entry;
    }
    const QString resolved = resolvedPath(path);
    // Links are resolved only for this check. Any drive or link that leads outside the canonical
    // prefix is refused, but the unresolved path is what gets returned.
    if (resolved.isEmpty() || !isInside(resolved, prefix)) {
        qCInfo(lcWine).noquote() << "refused a Windows path outside the prefix:" << windowsPath;
        return std::nullopt;
    }
    return path;
}

QString WinePrefix::windowsPath(const QString &unixPath) const
{
    const QString file = QFileInfo(unixPath).absoluteFilePath();
    QString canonical = resolvedPath(file);
    if (canonical.isEmpty())
        canonical = file;
    const QString driveC = QFileInfo(m_path + QStringLiteral("/drive_c")).canonicalFilePath();
    QString windows;
    // Links are resolved only to test for drive_c. The Z: form keeps the absolute path as it was
    // given.
    if (!driveC.isEmpty() && isInside(canonical, driveC))
        windows = QStringLiteral("C:") + canonical.mid(driveC.size());
    else
        windows = QStringLiteral("Z:") + file;
    windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (windows.size() == 2)
        windows += QLatin1Char('\\');
    return windows;
}

namespace {

// Runs a task to its end in a nested event loop, calling cancel() when the callback says so within
// 100 ms. start() can finish at once, for example when Wine is missing, so the outcome is checked
// before the loop is entered.
WinePrefix::Outcome runTask(const WinePrefix &prefix, WinePrefixTask::Kind kind, int timeoutMs,
                            const std::function<bool()> &cancelled)
{
    WinePrefixTask task(prefix, kind);
    QEventLoop loop;
    std::optional<WinePrefix::Outcome> outcome;
    QObject::connect(&task, &WinePrefixTask::finished, &loop, [&](const WinePrefix::Outcome &ended) {
        outcome = ended;
        loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &task, [&] {
        if (cancelled && cancelled())
            task.cancel();
    });
    poll.start(100);
    task.start(timeoutMs);
    if (!outcome)
        loop.exec();
    // A loop that ends without an outcome is reported as cancelled, in the same shape cancel()
    // uses.
    return outcome ? *outcome : WinePrefix::Outcome{QString(), true};
}

// The user-facing text used when no wineserver can be found.
const QString ServerMissing =
    QStringLiteral("找不到Wine的wineserver程序，Wine的安装可能不完整。\n请在终端中执行：sudo apt install wine");

} // namespace

WinePrefix::Outcome WinePrefix::prepare(int timeoutMs, std::function<bool()> cancelled) const
{
    return runTask(*this, WinePrefixTask::Kind::Prepare, timeoutMs, cancelled);
}

WinePrefix::Outcome WinePrefix::waitForServer(int timeoutMs, std::function<bool()> cancelled) const
{
    return runTask(*this, WinePrefixTask::Kind::WaitForServer, timeoutMs, cancelled);
}

// One timer serves whichever helper is running. When it runs out, helperEnded(true) is called.
WinePrefixTask::WinePrefixTask(WinePrefix prefix, Kind kind, QObject *parent)
    : QObject(parent)
    , m_prefix(std::move(prefix))
    , m_kind(kind)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { helperEnded(true); });
}

WinePrefixTask::~WinePrefixTask()
{
    // The running helper is disconnected before it is killed, so its finished signal cannot call
    // back into the object being destroyed.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

int WinePrefixTask::timeLeft() const
{
    // Example: with a budget of 120000 ms and 119500 ms already used, the next helper still gets
    // 1000 ms.
    return std::max<int>(1000, m_timeoutMs - int(m_clock.elapsed()));
}

void WinePrefixTask::start(int timeoutMs)
{
    // A task that is already running ignores a second start().
    if (m_running)
        return;
    m_running = true;
    m_timeoutMs = timeoutMs;
    m_clock.start();
    if (m_kind == Kind::WaitForServer) {
        const QString server = WinePrefix::wineServerProgram();
        if (server.isEmpty())
            return finish({ServerMissing});
        // The WaitForServer task only waits for wineserver to end, with the whole budget.
        return run(Step::Server, server, {QStringLiteral("-w")}, m_prefix.environment(), timeoutMs);
    }
    m_wine = WinePrefix::wineProgram();
    if (m_wine.isEmpty())
        return finish({wineMissingMessage()});
    // Before the prefix, so that it is made in the locale its programs will run in.
    if (m_prefix.chineseLocale().name.isEmpty()) {
        // When no locale can be compiled, preparation goes on without one, and programs then run
        // in the desktop's code page.
        if (const std::optional<LocaleBuild> build = localeBuild(m_prefix.localeFolder()))
            return run(Step::Locale, build->localedef, build->arguments(), LocaleBuild::environment(), LocaleTimeoutMs);
    }
    // Here the locale step counts as done, so next() goes straight on to booting.
    m_step = Step::Locale;
    next();
}

void WinePrefixTask::cancel()
{
    if (!m_running)
        return;
    if (m_process) {
        qCWarning(lcWine).noquote() << m_process->program() << m_process->arguments().join(QLatin1Char(' '))
                                    << "cancelled";
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process->deleteLater();
        m_process = nullptr;
    }
    // Only a compile that was cut short leaves a building folder to remove.
    if (m_step == Step::Locale)
        QDir(localePaths(m_prefix.localeFolder()).building).removeRecursively();
    finish({QString(), true});
}

// Each helper becomes the task's only running process. Its stderr buffer starts empty, and the
// timer is started before the process.
void WinePrefixTask::run(Step step, const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, int timeoutMs)
{
    m_step = step;
    m_errorOutput.clear();
    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setProcessEnvironment(environment);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::finished, this, [this] { helperEnded(false); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helperEnded(false);
    });
    // Only the tail matters for a message; a chatty helper must not fill memory.
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        m_errorOutput += m_process->readAllStandardError();
        if (m_errorOutput.size() > 8192)
            m_errorOutput = m_errorOutput.right(4096);
    });
    m_timer->start(timeoutMs);
    m_process->start();
}

void WinePrefixTask::helperEnded(bool timedOut)
{
    // Returns early on a second report for the same helper, such as finished after a failed start
    // or the timer after the end.
    if (!m_process)
        return;
    m_timer->stop();
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    // deleteLater keeps the process usable for the rest of this function.
    process->deleteLater();
    RunResult result;
    // A helper killed after a time-out keeps exitCode -1.
    result.started = process->error() != QProcess::FailedToStart;
    result.timedOut = timedOut;
    if (timedOut && process->state() != QProcess::NotRunning) {
        qCWarning(lcWine).noquote() << process->program() << process->arguments().join(QLatin1Char(' '))
                                    << "timed out";
        process->kill();
        process->waitForFinished(5000);
    } else if (result.started) {
        m_errorOutput += process->readAllStandardError();
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    result.errorOutput = m_errorOutput;
    if (!result.started)
        qCWarning(lcWine).noquote() << "cannot start" << process->program() << "-" << process->errorString();

    switch (m_step) {
    case Step::Locale:
        // Without it programs run in the desktop's code page.
        localeBuilt(localePaths(m_prefix.localeFolder()), result, m_clock.elapsed());
        break;
    case Step::Boot:
        if (!result.started)
            return finish({wineMissingMessage()});
        if (result.timedOut)
            return finish({QStringLiteral("准备Windows运行环境超时（超过%1秒），请稍后再试。").arg(m_timeoutMs / 1000)});
        // wineboot must both exit with 0 and leave drive_c behind.
        if (result.exitCode != 0 || !QFileInfo(m_prefix.path() + QStringLiteral("/drive_c")).isDir()) {
            const QString detail = lastErrorLine(result.errorOutput);
            return finish({QStringLiteral("准备Windows运行环境失败（wineboot 退出码 %1）。%2")
                               .arg(result.exitCode)
                               .arg(detail)});
        }
        break;
    case Step::Fonts:
        // Games still run without it; their Chinese text may show as boxes.
        if (!result.started || result.timedOut || result.exitCode != 0)
            qCWarning(lcWine).noquote() << "the Chinese fonts could not be set up in" << m_prefix.path();
        // The temporary .reg file is removed whether regedit succeeded or not.
        QFile::remove(m_prefix.path() + QStringLiteral("/drive_c/tavrinhub-fonts.reg"));
        break;
    case Step::Server:
        if (!result.started)
            return finish({QStringLiteral("无法启动Wine的wineserver程序。")});
        if (result.timedOut)
            return finish({QStringLiteral("等待Windows运行环境保存设置超时（超过%1秒）。").arg(m_timeoutMs / 1000)});
        // The marker is written only after wineserver has ended. A failed write is only logged,
        // and the prefix is then booted again next time.
        if (m_kind == Kind::Prepare) {
            if (!saveWholeFile(m_prefix.path() + QLatin1String(kPreparedMarker), QByteArray("wineboot\n")))
                qCWarning(lcWine).noquote() << "cannot mark the prefix as prepared:" << m_prefix.path();
            qCInfo(lcWine).noquote() << "Wine prefix prepared in" << m_clock.elapsed() << "ms";
        }
        return finish({});
    }
    next();
}

// The step after m_step (which has ended well enough to go on).
void WinePrefixTask::next()
{
    switch (m_step) {
    case Step::Locale: {
        // A prefix that is already prepared needs no boot, so this run only compiled the locale,
        // or did nothing at all.
        if (m_prefix.isPrepared())
            return finish({});
        const QString parent = QFileInfo(m_prefix.path()).absolutePath();
        // The prefix's parent folder is created, and wineboot creates the prefix itself.
        if (!QDir().mkpath(parent))
            return finish({QStringLiteral("无法创建文件夹“%1”，Windows运行环境不能准备。").arg(parent)});
        // This environment is kept so that regedit runs in the same environment as wineboot.
        m_bootEnvironment = m_prefix.firstRunEnvironment();
        // Without a display wineboot shows no window of its own while it works.
        m_bootEnvironment.remove(QStringLiteral("DISPLAY"));
        m_bootEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        qCInfo(lcWine).noquote() << "preparing the Wine prefix" << m_prefix.path();
        return run(Step::Boot, m_wine, {QStringLiteral("wineboot"), QStringLiteral("--init")}, m_bootEnvironment,
                   timeLeft());
    }
    case Step::Boot: {
        // Chinese text in Windows programs falls back to the CJK fonts of
        // the system, and the Chinese faces games name are found.
        const QString file = m_prefix.path() + QStringLiteral("/drive_c/tavrinhub-fonts.reg");
        // The file goes into drive_c so that regedit can reach it as C:\tavrinhub-fonts.reg. /S
        // imports it without asking.
        if (saveWholeFile(file, chineseFontsRegistryFile()))
            return run(Step::Fonts, m_wine,
                       {QStringLiteral("regedit"), QStringLiteral("/S"), QStringLiteral("C:\\tavrinhub-fonts.reg")},
                       m_bootEnvironment, timeLeft());
        qCWarning(lcWine).noquote() << "cannot write" << file;
        // If the file cannot be written, the font step is skipped and the task goes on to the
        // wineserver wait.
        [[fallthrough]];
    }
    case Step::Fonts: {
        const QString server = WinePrefix::wineServerProgram();
        if (server.isEmpty())
            return finish({ServerMissing});
        // The wait lasts whatever time is left of the budget, capped at ServerTimeoutMs.
        return run(Step::Server, server, {QStringLiteral("-w")}, m_prefix.environment(),
                   std::min(timeLeft(), WinePrefix::ServerTimeoutMs));
    }
    case Step::Server:
        return finish({});
    }
}

void WinePrefixTask::finish(WinePrefix::Outcome outcome)
{
    // Only the first finish of a run emits finished. Later calls, such as one from cancel() after
    // the end, are ignored.
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    emit finished(outcome);
}

QString WinePrefix::missingSupportFor(const QString &program) const
{
    constexpr quint16 i386 = 0x14c;
    // Only PE files marked with the i386 machine value are checked. 64-bit and non-PE files, for
    // which peMachine returns 0, need nothing.
    if (peMachine(program) != i386)
        return QString();
    const WineInstallation &wine = WineInstallation::current();
    if (wine.runs32BitPrograms())
        return QString();
    // Without a 32-bit loader the install message is returned. With a loader that cannot run, the
    // unsupported-system message is returned.
    return wine.loader32.isEmpty() ? wine32MissingMessage() : wine32UnsupportedMessage();
}
