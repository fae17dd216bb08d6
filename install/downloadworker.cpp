/*
 * Runs queued DownFile entries on one background thread, newest first. Each entry is fetched by a
 * blocking HttpDownload, whose signals are turned into bind-status texts and progress values for
 * the hooks. m_lock guards the queue and the download under way; m_wake lets the thread sleep
 * while the queue is empty. stop() raises the flag, aborts the current download and joins the
 * thread.
 */
#include "install/downloadworker.h"

#include "install/httpdownload.h"
#include "install/installlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

QString bindStatusText(int code, const QString &detail)
{
    static const char *const Texts[] = {
        "",
        "Finding resource ",
        "Connecting to ",
        "Redirecting...",
        "Start to download ",
        "Downloading...",
        "Complete downloading ",
        "Start to download components",
        "Installing components...",
        "Complete downloading components",
        "Copying form buffer...",
        "Sending request...",
        "Class ID is available",
        "MIME type is available",
        "Cache file name is available",
        "Start sync operation",
        "Complete sync operation",
        "Start to upload data",
        "Uploading data",
        "Complete Uploading data",
        "Protocol class ID is available",
        "Encoding...",
        "Verified MIME is available",
        "Class install location",
        "Decoding...",
        "Loading MIME handler",
        "Content disposition attach",
        "Filter report MIME type",
        "Clsid can instantiate",
        "Unknown available",
        "Direct bind",
        "MIME type of the resource, before any code sniffing is done",
        "Detecting proxy...",
        "Valid types of range requests for a resource",
    };
    // Code 0, negative codes and codes past the table give an empty text, which fetch never
    // reports.
    if (code <= 0 || code >= int(std::size(Texts)))
        return QString();
    QString text = QString::fromLatin1(Texts[code]);
    // Only these codes take the detail: the host for finding and connecting, the address for the
    // begin and end of the data.
    if (code == 1 || code == 2 || code == 4 || code == 6)
        text += detail;
    return text;
}

DownloadWorker::DownloadWorker(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

DownloadWorker::~DownloadWorker()
{
    stop();
}

void DownloadWorker::start()
{
    // Starts at most once; after stop() the thread is not started again.
    if (m_thread || m_stop)
        return;
    m_thread = QThread::create([this] { work(); });
    m_thread->setObjectName(QStringLiteral("DownloadWorker"));
    m_thread->start();
}

bool DownloadWorker::add(const DownFile &entry)
{
    QMutexLocker locker(&m_lock);
    // Checked under the lock, so an add cannot slip in after stop() has woken the thread for the
    // last time.
    if (m_stop || m_queue.size() >= MaxEntries)
        return false;
    m_queue.append(entry);
    // There is only one thread, so waking one is enough.
    m_wake.wakeOne();
    return true;
}

int DownloadWorker::count() const
{
    QMutexLocker locker(&m_lock);
    return int(m_queue.size());
}

void DownloadWorker::stop()
{
    {
        QMutexLocker locker(&m_lock);
        m_stop = true;
        // Aborting under the lock means fetch cannot clear m_current and destroy the download
        // meanwhile; abort() only sets a flag and posts the cancel to the download's own thread.
        if (m_current)
            m_current->abort();
        m_wake.wakeAll();
    }
    // The wait happens outside the lock; holding it would keep the worker from taking the lock and
    // seeing m_stop.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

void DownloadWorker::work()
{
    for (;;) {
        DownFile entry;
        {
            QMutexLocker locker(&m_lock);
            // The loop also absorbs spurious wakeups.
            while (!m_stop && m_queue.isEmpty())
                m_wake.wait(&m_lock);
            if (m_stop)
                return;
            // takeLast: the entry added last is fetched first.
            entry = m_queue.takeLast();
        }
        // The fetch runs without the lock, so add() and count() do not wait for the download.
        const bool written = fetch(entry);
        if (m_hooks.entryDone)
            m_hooks.entryDone(entry, written);
    }
}

bool DownloadWorker::fetch(const DownFile &entry)
{
    // Sources carry no scheme, so every entry is fetched over plain http.
    const QString url = QStringLiteral("http://") + entry.source;
    // The temporary file lies in the destination's folder, so the rename stays on one file system;
    // entries for the same folder reuse the one name, one at a time, since there is only one
    // thread.
    const QString temporary = QFileInfo(entry.destination).absolutePath() + QStringLiteral("/tvr.tmp");
    const auto report = [this](int code, const QString &detail) {
        const QString text = bindStatusText(code, detail);
        if (!text.isEmpty() && m_hooks.reportStatus)
            m_hooks.reportStatus(text);
    };

    // Created on the worker thread; get() runs its own event loop here, so the lambdas below run
    // on this thread, while the stack objects they capture are still alive.
    HttpDownload download;
    {
        QMutexLocker locker(&m_lock);
        // A stop that arrived after the entry was taken skips the download.
        if (m_stop)
            return false;
        // Published under the lock so that stop() can abort it.
        m_current = &download;
    }
    // Computed once for the status texts of finding and connecting.
    const QString host = HttpDownload::addressUrl(url).host();
    QObject::connect(&download, &HttpDownload::connected, &download, [&] {
        report(BindStatus::Connecting, host);
        report(BindStatus::SendingRequest, QString());
    });
    QObject::connect(&download, &HttpDownload::redirected, &download,
                     [&](const QUrl &) { report(BindStatus::Redirecting, QString()); });
    bool begun = false;
    // The first packet reports the beginning of the data once; every packet reports downloading.
    QObject::connect(&download, &HttpDownload::packetReceived, &download, [&](qint64 received, qint64 total) {
        if (!begun) {
            begun = true;
            report(BindStatus::BeginDownloadData, url);
        }
        report(BindStatus::DownloadingData, QString());
        if (m_hooks.setProgress)
            m_hooks.setProgress(received, total < 0 ? 0 : total);
    });
    QObject::connect(&download, &HttpDownload::succeeded, &download,
                     [&] { report(BindStatus::EndDownloadData, url); });

    report(BindStatus::FindingResource, host);
    const HttpDownload::Result result = download.get(url, temporary);
    {
        QMutexLocker locker(&m_lock);
        // Cleared before the download leaves scope, so stop() never aborts a destroyed object.
        m_current = nullptr;
    }
    if (result != HttpDownload::Result::Succeeded) {
        qCInfo(lcInstall).noquote() << "background download of" << url << "dropped:" << download.errorString();
        return false;
    }
    // On failure the downloaded bytes remain in the temporary file, and the destination is left
    // unchanged.
    if (!replaceFile(temporary, entry.destination)) {
        qCWarning(lcInstall).noquote() << "background download kept in" << temporary << "- cannot replace"
                                       << entry.destination;
        return false;
    }
    return true;
}
