#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTimer;

// The client's own Wine prefix, where Windows setup programs and games run:
// $XDG_DATA_HOME/tavrinhub/wine. It is made on first need, without the
// questions and windows Wine asks on a new prefix, and it is only ever read
// by the client itself (its "user.reg" and its drives).
class WinePrefix
{
public:
    // Time a new prefix may take before we give up; a first one needs 10 to 60 s.
    static constexpr int PrepareTimeoutMs = 180000;
    // Time the prefix's server may take to write its registry and end. While
    // a game still runs it does not end, but it saves the registry every 30 s.
    static constexpr int ServerTimeoutMs = 35000;

    // $XDG_DATA_HOME/tavrinhub/wine, $XDG_DATA_HOME being ~/.local/share when unset.
    static QString defaultPath();

    // startHelper: the client's tavrinhub-start.exe, which starts Windows
    // programs with a command line given byte for byte; empty without it.
    explicit WinePrefix(QString path = defaultPath(), QString startHelper = QString());
    const QString &path() const { return m_path; }
    const QString &startHelper() const { return m_startHelper; }
    // Where the Chinese locale is compiled when the system has none.
    QString localeFolder() const;
    // The registry of the user, where Windows programs record what they install.
    QString userRegistryPath() const;
    // The machine's registry (HKEY_LOCAL_MACHINE), where setups register uninstallers.
    QString machineRegistryPath() const;

    // Made and booted once: its registry and its drive C are there.
    bool isPrepared() const;

    // The environment of every Windows program the client runs here: this
    // prefix, Wine's debugging output off, no desktop menu entries, the
    // loader Wine must use on this system, and the Chinese locale (code
    // page 936) the portal's games are written for: the system's, or the
    // one compiled into localeFolder() when the system has none.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // For a run that makes the prefix: Mono and Gecko switched off as well,
    // which Wine would otherwise offer for download in windows of their own.
    QProcessEnvironment firstRunEnvironment() const;

    // The Unix file for a Windows path ("C:\\Games\\x.exe", "d:/x.bmp"): the
    // drive through the prefix's "dosdevices" link, each component matched
    // case-insensitively with what is on disk, ".." within the drive.
    // Nothing for paths that are not absolute drive paths and for those
    // that end up outside the prefix (the Z: drive is the whole file system).
    std::optional<QString> unixPath(const QString &windowsPath) const;
    // The Windows path Wine gives a Unix file: on drive C when it is in the
    // prefix's drive_c, else on Z:, the whole file system.
    QString windowsPath(const QString &unixPath) const;

    // What went wrong, in words for the player; empty when all went well.
    struct Outcome
    {
        QString error;
        bool cancelled = false;
        bool ok() const { return error.isEmpty() && !cancelled; }
    };

    // WinePrefixTask's Prepare and WaitForServer, waited for in a loop of
    // their own: for tools and tests. cancelled is asked every 100 ms and
    // ends the task when it says so. The client itself runs the task.
    Outcome prepare(int timeoutMs = PrepareTimeoutMs, std::function<bool()> cancelled = {}) const;
    Outcome waitForServer(int timeoutMs = ServerTimeoutMs, std::function<bool()> cancelled = {}) const;

    // Whether the program is a 32-bit Windows executable that this Wine
    // cannot run; the player's message, with the commands that mend it, when so.
    QString missingSupportFor(const QString &program) const;

    // Makes sure Windows programs get code page 936 whatever the desktop's
    // locale, without a step as root: when the system lacks zh_CN.UTF-8,
    // it is compiled with localedef into localeFolder() (about 1.5 s and
    // 3 MB, once). Events keep being dispatched meanwhile. False, with the
    // reason logged, when it cannot be had; programs then run in the
    // desktop's code page.
    bool ensureChineseLocale(std::function<bool()> cancelled = {}) const;
    // The locale Windows programs get, or empty; and LOCPATH for it, empty
    // for the system's.
    struct ChineseLocale
    {
        QString name;
        QString path;
    };
    ChineseLocale chineseLocale() const;

    // The program that runs Windows programs here; empty when Wine is
    // missing. Where Debian's wine32 is installed but this system cannot
    // execute 32-bit programs, Wine's 64-bit loader itself, which the
    // wrapper on PATH would otherwise pass over.
    static QString wineProgram();
    static QString wineServerProgram();

private:
    friend class WinePrefixTask;
    QString m_path;
    QString m_startHelper;
};

// Work on the prefix that takes seconds, run on the event loop of the
// thread that starts it, one helper program after another; finished() once.
// Prepare: the Chinese locale when the system has none, then, for a prefix
// not yet prepared, "wineboot" with Mono and Gecko switched off (so nothing
// asks), the CJK fonts and the server's end, which writes the registry.
// WaitForServer: "wineserver -w", which returns a few seconds after the
// prefix's last program, once the registry is written.
class WinePrefixTask : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Prepare, WaitForServer };

    WinePrefixTask(WinePrefix prefix, Kind kind, QObject *parent = nullptr);
    // Ends the helper program under way (never the prefix's own programs).
    ~WinePrefixTask() override;

    void start(int timeoutMs);
    // Ends the task at once with a cancelled outcome.
    void cancel();
    bool isRunning() const { return m_running; }
    const WinePrefix &prefix() const { return m_prefix; }

signals:
    void finished(const WinePrefix::Outcome &outcome);

private:
    enum class Step { Locale, Boot, Fonts, Server };
    void next();
    void run(Step step, const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
             int timeoutMs);
    void helperEnded(bool timedOut);
    void finish(WinePrefix::Outcome outcome);
    int timeLeft() const;

    WinePrefix m_prefix;
    Kind m_kind;
    bool m_running = false;
    int m_timeoutMs = 0;
    QElapsedTimer m_clock;
    Step m_step = Step::Locale;
    QString m_wine;
    QProcessEnvironment m_bootEnvironment;
    QProcess *m_process = nullptr;
    QTimer *m_timer = nullptr;
    QByteArray m_errorOutput;
};

// What is known of the installed Wine: Debian's layout (a wrapper on PATH,
// its loaders in ../lib/wine) tells whether the 32-bit half is installed
// and whether this system can execute it.
struct WineInstallation
{
    QString wrapper;  // `wine` on PATH
    QString loader64; // Debian's 64-bit loader, or empty
    QString loader32; // Debian's 32-bit loader, or empty
    bool runs32 = true; // the 32-bit loader can be executed (true when unknown)
    // The program to start Windows programs with.
    QString program() const;
    bool knowsLayout() const { return !loader64.isEmpty(); }
    // Whether a 32-bit program can run; unknown layouts are taken at their word.
    bool runs32BitPrograms() const { return !knowsLayout() || (!loader32.isEmpty() && runs32); }
    // Read once for a wrapper path; probes the 32-bit loader.
    static const WineInstallation &current();
};

// The player's messages when 32-bit Windows programs cannot run.
QString wine32MissingMessage();
QString wine32UnsupportedMessage();

// Whether the system has the zh_CN.UTF-8 locale.
bool chineseLocaleInstalled();
// Whether a locale folder compiled by localedef is complete.
bool compiledLocaleUsable(const QString &folder);

// The registry file (regedit, version 5, UTF-16LE) that links the fonts of
// Windows dialogs to Debian's CJK fonts and replaces the Chinese faces.
QByteArray chineseFontsRegistryFile();

// Whether text is an absolute Windows drive path ("C:\\..." or "c:/...").
bool isWindowsDrivePath(const QString &text);

// The player's message when Wine is not installed.
QString wineMissingMessage();
