#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>

class HttpDownload;
class QThread;

// One entry of the background queue.
struct DownFile
{
    QString source;      // host and path, without scheme
    QString destination; // full path of the file to produce
};

// The status texts of the download progress, by the bind-status code of the
// URL download service (1 to 33; code 0 and codes above 33 give an empty
// text). Codes 1, 2, 4 and 6 append detail.
QString bindStatusText(int code, const QString &detail);

namespace BindStatus {
constexpr int FindingResource = 1;
constexpr int Connecting = 2;
constexpr int Redirecting = 3;
constexpr int BeginDownloadData = 4;
constexpr int DownloadingData = 5;
constexpr int EndDownloadData = 6;
constexpr int SendingRequest = 11;
} // namespace BindStatus

// The background download worker: a queue of at most 100 DownFile entries,
// taken last in first out by one thread that sleeps on a condition while the
// queue is empty (an idle client wakes no thread). Each entry is fetched
// into "tvr.tmp" in its destination's folder, which then replaces the
// destination; a failed download leaves the destination as it was.
class DownloadWorker
{
public:
    static constexpr int MaxEntries = 100;

    // Hooks for the status texts and the progress of the entry under way;
    // called on the worker's thread.
    struct Hooks
    {
        std::function<void(const QString &)> reportStatus;
        std::function<void(int64_t progress, int64_t maximum)> setProgress;
        // After each entry, with whether its destination was written.
        std::function<void(const DownFile &, bool)> entryDone;
    };

    explicit DownloadWorker(Hooks hooks = {});
    // Stops the thread and waits for it.
    ~DownloadWorker();
    DownloadWorker(const DownloadWorker &) = delete;
    DownloadWorker &operator=(const DownloadWorker &) = delete;

    // The thread is not started by the constructor, so that tests can fill
    // the queue first.
    void start();
    // Adds an entry on top of the queue; false when 100 are pending or the worker has stopped.
    bool add(const DownFile &entry);
    int count() const;
    // Raises the stop flag: a download under way is abandoned, no further
    // entry is taken, and the thread has ended when this returns.
    void stop();
    bool isStopped() const { return m_stop; }

    // The thread, for naming and measuring.
    QThread *thread() const { return m_thread; }

private:
    void work();
    bool fetch(const DownFile &entry);

    Hooks m_hooks;
    mutable QMutex m_lock;
    QWaitCondition m_wake;
    QList<DownFile> m_queue; // pending entries, the last added at the end
    std::atomic<bool> m_stop {false};
    HttpDownload *m_current = nullptr; // guarded by m_lock
    QThread *m_thread = nullptr;
};
