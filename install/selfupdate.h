#pragma once

#include "install/httpdownload.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

class Dialogs;
class ProgramRunner;
class QThread;

// The client's self-update: when the server announces a new client, a
// worker downloads it into "update.tmp", checks it against the announced
// MD5 digest and puts it in place as "update.exe"; back on the user-interface
// thread the player is told, the updater is started and the run ends.
class SelfUpdater : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        DownloadFailed, // nothing reported
        Mismatch,       // "update.tmp" deleted, nothing reported
        CopyFailed,     // nothing started; "启动安装程序失败"
        Ready,          // "update.exe" in place
        Stopped,        // the client is ending
        PackageManaged, // nothing fetched: the player is told to update through the package manager
    };
    Q_ENUM(Outcome)

    struct Parts
    {
        QString programFolder; // ends with "/"
        QUrl source;           // the new client: http://<update host>/down/tavrinhub.exe
        // Ends the run once the updater has started: saves and quits.
        std::function<void()> endRun;
        // An installed client belongs to the system's package manager: it
        // is never replaced by a downloaded program.
        bool packageManaged = false;
    };

    SelfUpdater(Parts parts, Dialogs &dialogs, ProgramRunner &runner, QObject *parent = nullptr);
    // Stops a worker under way and waits for it.
    ~SelfUpdater() override;

    // A client-update frame with its digest text (32 hex digits, any case).
    // One update at a time: from the frame that starts it until it fails or
    // the run ends, later frames are ignored (false), also while the box
    // that announces the restart is open. A package-managed client fetches
    // nothing and tells the player once a run, after the frame's handling.
    bool start(const QByteArray &expectedMd5);
    bool isRunning() const { return m_thread != nullptr; }
    bool underWay() const { return m_underWay; }
    void stop();

    QString temporaryFile() const { return m_parts.programFolder + QStringLiteral("update.tmp"); }
    QString updaterFile() const { return m_parts.programFolder + QStringLiteral("update.exe"); }

    // The worker's steps, on the calling thread; abort may stop the download.
    // When Ready, updater tells which file was checked and put in place.
    static Outcome fetch(const QUrl &source, const QString &temporary, const QString &final,
                         const QByteArray &expectedMd5, HttpDownload &download,
                         std::optional<FileIdentity> *updater = nullptr);

signals:
    // The worker has ended and its outcome has been acted on.
    void finished(SelfUpdater::Outcome outcome);

private:
    void finish(Outcome outcome);

    Parts m_parts;
    Dialogs &m_dialogs;
    ProgramRunner &m_runner;
    QThread *m_thread = nullptr;
    QMutex m_downloadLock;
    HttpDownload *m_download = nullptr; // guarded by m_downloadLock
    std::atomic<bool> m_stop {false};
    bool m_underWay = false;
    bool m_toldPackageManaged = false;
    Outcome m_outcome = Outcome::DownloadFailed;
    // The updater this run wrote and checked; only that file is started.
    std::optional<FileIdentity> m_updater;
};
