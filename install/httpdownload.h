#pragma once

#include "store/md5.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;
class QNetworkAccessManager;
class QNetworkReply;

// Which file a path names: its device and inode. A rename keeps them.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &other) const = default;
};

// The regular file path names itself, not through a link; nothing for
// anything else.
std::optional<FileIdentity> identityOf(const QString &path);

// One HTTP GET whose body streams into a file: never held in memory, written
// beside the file as "<file>.part", flushed and synced, and renamed onto the
// file only when the whole body has arrived. A body that breaks off is
// tried again after growing waits; when the server named its version (a
// strong ETag, else Last-Modified), the next try asks only for the rest
// (Range, If-Range) and appends it. The validator is kept beside the part
// ("<file>.part.resume", with the address), so that a later get() of the
// same address into the same file, in this run or the next, continues too.
// A part without one is never continued: it is removed and made new, and
// so is whatever else lies in its place (a link is never written through).
// start() returns at once; the transfer runs on the calling thread's event
// loop and ends with finished(), never inside start(). Events are signals
// emitted on that thread, in the order connected, headArrived, packetReceived...
// (retrying, connected, packetReceived...), then succeeded or failed, then
// finished.
class HttpDownload : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        Succeeded,
        Failed,    // the server or the network: the failed() event was emitted
        FileError, // the file could not be written
        Aborted,   // abort() was called
        Abandoned, // get()'s loop was ended from outside (the program quits)
    };
    Q_ENUM(Result)

    static constexpr int DefaultStallTimeoutMs = 30000;
    static constexpr int MaxRedirects = 5;

    explicit HttpDownload(QObject *parent = nullptr);
    ~HttpDownload() override;

    // An address without a scheme is taken as http; only http and https are
    // fetched. One transfer at a time: a start() while one runs is ignored.
    void start(const QString &address, const QString &file);
    // start() and a wait in a loop of its own, for a thread that has nothing
    // else to do meanwhile (a worker, a tool); the user interface's thread
    // uses start().
    Result get(const QString &address, const QString &file);
    // Ends the transfer under way (finished(Aborted)); callable from any thread.
    void abort();
    bool isRunning() const { return m_running; }

    // Why the last transfer failed, for the log.
    QString errorString() const { return m_error; }
    // The file the last successful transfer made, wherever it is renamed.
    std::optional<FileIdentity> writtenFile() const { return m_written; }
    // No data for this long fails the transfer.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }
    // Fewer bytes than this in any such span fails it too: a server that
    // trickles a byte now and then would otherwise hold an install for hours.
    static constexpr qint64 DefaultMinimumBytes = 1024;
    static constexpr int DefaultMinimumSpanMs = 60000;
    void setMinimumProgress(qint64 bytes, int spanMs)
    {
        m_minimumBytes = bytes;
        m_minimumSpanMs = spanMs;
    }

    // The waits before each new try after a break; as many tries more as
    // there are waits.
    static QList<int> defaultRetryDelays() { return {1000, 2000, 4000}; }
    void setRetryDelays(QList<int> ms) { m_retryDelays = std::move(ms); }

    // The MD5 digest of the file, taken as its bytes are written (no second
    // read); 32 upper-case hex digits after a successful get(), else empty.
    void setDigesting(bool on) { m_digesting = on; }
    QByteArray digestHex() const { return m_digestHex; }

    static QString partFile(const QString &file) { return file + QStringLiteral(".part"); }
    static QString resumeFile(const QString &file) { return file + QStringLiteral(".part.resume"); }

    static QUrl addressUrl(const QString &address);

signals:
    void connected();
    // The first bytes of the file (up to 64), once a transfer: what kind of
    // file is coming. For a continued part, read from the part.
    void headArrived(const QByteArray &head);
    // received counts body bytes so far; total is -1 while unknown.
    void packetReceived(qint64 received, qint64 total);
    void redirected(const QUrl &to);
    // The transfer broke off (reason); the next try comes in delayMs,
    // continuing from resumeFrom bytes (0: from the start).
    void retrying(int attempt, int delayMs, qint64 resumeFrom, const QString &reason);
    void succeeded();
    void failed(const QString &reason);
    void finished(HttpDownload::Result result);

private:
    struct Part;
    struct Try;
    struct Attempt;
    void finish(Result result, const QString &error = QString());
    // One request and its redirects; ends in tryEnded().
    void beginTry();
    void sendHop();
    void takeHeaders();
    void takeBody();
    void startWriteBack(Part &part);
    // The answer cannot be taken: it is cut off and the try fails for why.
    void refuseBody(const QString &why);
    void hopFinished();
    void tryEnded(const Try &outcome);
    void retryNow();
    // The program ends under a transfer: what can be continued is kept.
    void abandon();
    // Whether a part an earlier try or run left can be continued; if not it goes.
    void takeOverPart(Part &part);
    bool openPartNew(Part &part, QString &error);
    bool openPartToAppend(Part &part);

    qint64 m_minimumBytes = DefaultMinimumBytes;
    int m_minimumSpanMs = DefaultMinimumSpanMs;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<Part> m_part;
    std::unique_ptr<Attempt> m_try; // the request under way and what its answer said
    QUrl m_url;
    QString m_file;
    int m_tries = 0; // after the first
    bool m_restarted = false;
    bool m_headSent = false;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_progressTimer = nullptr;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_abortRequested {false};
    // Which get() an abort() was meant for: a late one must not end the next.
    std::atomic<quint64> m_transfer {0};
    QString m_error;
    std::optional<FileIdentity> m_written;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    QList<int> m_retryDelays = defaultRetryDelays();
    bool m_digesting = false;
    Md5Context m_md5 {};
    qint64 m_digested = -1; // bytes of the part m_md5 has taken; -1: none
    QByteArray m_digestHex;
};

// Moves from onto to in one step (a rename), so that to is either the old
// file or the whole new one. False with to untouched when that fails.
bool replaceFile(const QString &from, const QString &to);

