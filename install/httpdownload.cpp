/*
 * Downloads one http or https address into a file through a ".part" file beside it, and can
 * continue that part after a break or in a later run. A JSON resume file stores the address,
 * validator and length, so the next request can ask for the rest with Range and If-Range. start()
 * resets the state; takeOverPart decides whether a leftover part may be continued; beginTry and
 * sendHop send one request per redirect hop; takeHeaders decides from the status whether the body
 * is written fresh, appended, or not at all; takeBody decodes and writes it; hopFinished sorts the
 * end of a hop into a Try; tryEnded then retries on a timer, restarts from the start once, or
 * renames the part into place. m_transfer numbers each transfer, so queued calls left from an
 * earlier one do nothing.
 */
#include "install/httpdownload.h"

#include "files/savefile.h"
#include "install/installlog.h"

#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reply buffers at most 1 MiB; Qt stops reading the socket beyond that until takeBody drains
// it.
constexpr qint64 ReadBufferSize = 1 << 20;

bool fetchable(const QUrl &url)
{
    // A valid address with a host and an http or https scheme; anything else is refused before any
    // request.
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

bool replaceFile(const QString &from, const QString &to)
{
    // On POSIX, rename replaces the destination in one step, but only within one file system.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat info;
    // lstat does not follow links, so a link, even one to a regular file, gives no identity.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Device and inode together identify the file independently of its path.
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

namespace {

// The body as the server encoded it, decoded as it arrives: nothing for
// "identity" (or no encoding), zlib for gzip and deflate.
class BodyDecoder
{
public:
    BodyDecoder() = default;
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;
    ~BodyDecoder() { reset(); }

    // False for an encoding that cannot be decoded.
    bool start(const QString &encoding)
    {
        reset();
        // No encoding: the decoder stays inactive and feed passes bytes through.
        if (encoding.isEmpty() || encoding == QLatin1String("identity"))
            return true;
        int windowBits = 0;
        if (encoding == QLatin1String("gzip") || encoding == QLatin1String("x-gzip"))
            windowBits = 16 + MAX_WBITS;
        else if (encoding == QLatin1String("deflate"))
            windowBits = MAX_WBITS; // zlib's wrapping, as the standard names it; raw is tried below
        else
            return false;
        m_stream = {};
        // On failure m_active stays false, so reset() will not call inflateEnd on a stream that
        // was never set up.
        if (inflateInit2(&m_stream, windowBits) != Z_OK)
            return false;
        m_active = true;
        m_deflate = encoding == QLatin1String("deflate");
        return true;
    }
    // Decoded bytes of the next piece; false when the body is not what it says.
    bool feed(const QByteArray &in, QByteArray &out)
    {
        if (!m_active) {
            out = in;
            return true;
        }
        // After the end of the compressed stream, any further bytes make the body invalid; an
        // empty piece is accepted.
        if (m_ended)
            return in.isEmpty();
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        m_stream.avail_in = uInt(in.size());
        // Output goes out in 64 KiB pieces; the loop continues until the input is used up or the
        // stream ends.
        char buffer[64 * 1024];
        while (m_stream.avail_in > 0 && !m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            int result = inflate(&m_stream, Z_NO_FLUSH);
            // Falls back only before any output: once bytes have come out, a data error is a real
            // one.
            if (result == Z_DATA_ERROR && m_deflate && m_stream.total_out == 0) {
                // Some servers send raw deflate under that name.
                inflateEnd(&m_stream);
                m_stream = {};
                m_deflate = false;
                if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
                    return false;
                // The same piece is fed again from its start to the raw inflater.
                m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
                m_stream.avail_in = uInt(in.size());
                continue;
            }
            // Z_BUF_ERROR only means no progress could be made with the input at hand, so it is
            // not an error here.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return false;
            // Whatever this pass produced is appended, even when it is empty.
            out.append(buffer, int(sizeof buffer - m_stream.avail_out));
            if (result == Z_STREAM_END)
                m_ended = true;
            else if (result == Z_BUF_ERROR)
                break;
        }
        return true;
    }
    // An uncompressed body is always complete; a compressed one only once its stream end has been
    // seen.
    bool complete() const { return !m_active || m_ended; }

private:
    void reset()
    {
        // inflateEnd runs only on a stream that was initialised.
        if (m_active)
            inflateEnd(&m_stream);
        m_active = m_ended = m_deflate = false;
    }
    z_stream m_stream {};
    bool m_active = false;
    bool m_ended = false;
    bool m_deflate = false;
};

} // namespace

// The part being written and what is known of the body in it.
struct HttpDownload::Part
{
    QString path;       // <file>.part
    QString resumePath; // <file>.part.resume
    QString address;    // as first asked, before any redirect
    qint64 offset = 0;  // bytes in the part that a range continues from; 0: from the start
    qint64 writtenBack = 0; // bytes of the part handed to the disk so far
    QByteArray etag;    // strong, quoted
    QByteArray lastModified;
    qint64 length = -1; // of the whole body; -1: unknown
    bool resumable = false; // the body in the part can be continued
    QFile file;
    FileIdentity made;

    // The ETag is preferred and Last-Modified used otherwise; with neither, the part cannot be
    // continued.
    QByteArray validator() const { return etag.isEmpty() ? lastModified : etag; }
    void removeResume() const { QFile::remove(resumePath); }
    void remove()
    {
        file.close();
        QFile::remove(path);
        removeResume();
        // Zeroing the counters makes the next try ask for the whole body.
        offset = 0;
        writtenBack = 0;
        resumable = false;
    }
};

// How one try ended.
struct HttpDownload::Try
{
    Result result = Result::Failed;
    QString error;
    bool retry = false;   // worth another try after a wait
    bool restart = false; // the part cannot be continued: again at once, from the start
};

// One try: a request, its redirects and the answer's body.
struct HttpDownload::Attempt
{
    QUrl current;        // the address of this hop
    int hop = 0;
    bool ranged = false; // asks for the rest of the part
    qint64 base = 0;     // bytes of the part before this response's body
    qint64 written = 0;  // to the file in this try, decoded
    qint64 received = 0; // from the server in this try, as sent
    qint64 receivedBefore = 0; // at the last minimum-progress check
    qint64 total = -1;   // this response's body length; -1: unknown
    QString bodyError;   // the body cannot be taken: why
    QString fileError;
    QString restartWhy;  // the part cannot be continued: why
    BodyDecoder decoder;
    bool writeFailed = false;
    bool redirectRefused = false;
    bool connectedSent = false;
    bool headersTaken = false; // of this hop
};

HttpDownload::HttpDownload(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_retryTimer(new QTimer(this))
    , m_progressTimer(new QTimer(this))
{
    // Single shot: tryEnded starts it once for each wait.
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &HttpDownload::retryNow);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        // A trickle keeps the stall time-out away; this does not.
        if (!m_try)
            return;
        // Every m_minimumSpanMs, at least m_minimumBytes of raw body must have arrived since the
        // last check; otherwise the body is refused and the reply aborted.
        if (m_try->received - m_try->receivedBefore < m_minimumBytes)
            return refuseBody(QStringLiteral("less than %1 bytes in %2 seconds")
                                  .arg(m_minimumBytes)
                                  .arg(m_minimumSpanMs / 1000.0));
        // The next check measures from here.
        m_try->receivedBefore = m_try->received;
    });
}

HttpDownload::~HttpDownload()
{
    // Destroyed while running: abandon() keeps a part that can be continued.
    if (m_running)
        abandon();
}

QUrl HttpDownload::addressUrl(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.contains(QLatin1String("://")))
        return QUrl(trimmed, QUrl::StrictMode);
    return QUrl(QStringLiteral("http://") + trimmed, QUrl::StrictMode);
}

void HttpDownload::abort()
{
    // The flag is set at once, from any thread, and is checked by sendHop, hopFinished and
    // tryEnded; everything else is posted to the object's own thread.
    m_abortRequested = true;
    // Captured so that a posted call arriving after this transfer ended and another began does
    // nothing.
    const quint64 transfer = m_transfer;
    QMetaObject::invokeMethod(
        this,
        [this, transfer] {
            if (m_transfer != transfer || !m_running)
                return;
            // With a reply, aborting it leads through hopFinished to an Aborted result. While
            // waiting for a retry there is no reply, so the transfer ends here.
            if (m_reply) {
                m_reply->abort();
            } else if (m_retryTimer->isActive()) {
                m_retryTimer->stop();
                // The part is deleted on cancel, even when it could be continued.
                m_part->remove();
                finish(Result::Aborted, QStringLiteral("cancelled"));
            }
        },
        Qt::QueuedConnection);
}

void HttpDownload::finish(Result result, const QString &error)
{
    m_error = error;
    m_running = false;
    // The try is dropped before the signals, so handlers connected to them find no try in
    // progress.
    m_try.reset();
    m_progressTimer->stop();
    m_retryTimer->stop();
    if (m_part)
        m_part->file.close();
    switch (result) {
    case Result::Succeeded:
        emit succeeded();
        break;
    case Result::Failed:
        qCInfo(lcInstall).noquote() << "download failed:" << error;
        emit failed(error);
        break;
    // For any other result, including Aborted and FileError, the error is only logged when there
    // is one; failed is emitted for Failed alone, and finished for every result.
    default:
        if (!error.isEmpty())
            qCInfo(lcInstall).noquote() << "download ended:" << error;
        break;
    }
    emit finished(result);
}


namespace {

QByteArray encodeResume(const QString &address, const QByteArray &etag, const QByteArray &lastModified, qint64 length)
{
    QJsonObject object;
    object[QStringLiteral("address")] = address;
    object[QStringLiteral("etag")] = QString::fromLatin1(etag);
    object[QStringLiteral("lastModified")] = QString::fromLatin1(lastModified);
    object[QStringLiteral("length")] = double(length);
    // Length is stored as a JSON number, -1 when unknown; takeOverPart reads it back with -1 as
    // its default.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// "bytes first-last/length"; false for anything else.
bool parseContentRange(const QByteArray &header, qint64 &first, qint64 &last, qint64 &length)
{
    const QByteArray text = header.trimmed();
    if (!text.startsWith("bytes "))
        return false;
    const QByteArray spec = text.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    first = spec.left(dash).toLongLong(&ok1);
    last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    length = spec.mid(slash + 1).toLongLong(&ok3);
    // Example: "bytes 100-199/200" gives first 100, last 199, length 200 and passes; "bytes
    // 100-199/199" fails because length must exceed last.
    return ok1 && ok2 && ok3 && first >= 0 && last >= first && length > last;
}

bool retryableError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the stall time-out
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

void HttpDownload::takeOverPart(Part &part)
{
    // Starting fresh is the default unless every check below passes.
    part.offset = 0;
    part.resumable = false;
    const QByteArray partName = QFile::encodeName(part.path);
    struct stat info;
    // The part must be a regular file (lstat does not follow a link), owned by this user, with a
    // single link, and not empty.
    const bool ownFile = ::lstat(partName.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && info.st_uid == ::geteuid() && info.st_nlink == 1 && info.st_size > 0;
    QFile resume(part.resumePath);
    // A resume file of 64 KiB or more is not read, and the part is then discarded.
    if (ownFile && resume.size() < 64 * 1024 && resume.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(resume.readAll()).object();
        part.etag = object.value(QStringLiteral("etag")).toString().toLatin1();
        part.lastModified = object.value(QStringLiteral("lastModified")).toString().toLatin1();
        // A missing length reads as -1, meaning unknown.
        part.length = qint64(object.value(QStringLiteral("length")).toDouble(-1));
        if (object.value(QStringLiteral("address")).toString() == part.address && !part.validator().isEmpty()
            && (part.length < 0 || info.st_size < part.length)) {
            part.offset = info.st_size;
            part.resumable = true;
            qCInfo(lcInstall).noquote() << "continuing" << part.path << "from" << part.offset << "bytes";
            return;
        }
    }
    // Not ours to continue: a leftover without its validator, another
    // address's, a link planted in its place (the link goes, not what it
    // points to).
    ::unlink(partName.constData());
    part.removeResume();
}

bool HttpDownload::openPartNew(Part &part, QString &error)
{
    part.file.close();
    part.offset = 0;
    part.writtenBack = 0;
    const QByteArray partName = QFile::encodeName(part.path);
    // The old name is removed first so that O_EXCL can create the file; a name that does not exist
    // is fine.
    if (::unlink(partName.constData()) != 0 && errno != ENOENT) {
        error = QStringLiteral("%1: %2").arg(part.path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // O_EXCL fails if anything, a link included, appears at the name between the unlink and here,
    // so nothing is ever written through a link.
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat made;
    if (fd < 0 || ::fstat(fd, &made) != 0) {
        // errno is saved before close and unlink can change it.
        const int code = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(partName.constData());
        }
        error = QStringLiteral("%1: %2").arg(part.path, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    // AutoCloseHandle makes the QFile own the descriptor from here on.
    if (!part.file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(part.path);
        error = QStringLiteral("%1: %2").arg(part.path, part.file.errorString());
        return false;
    }
    // The identity of the new file, published as m_written once the file has been put in place.
    part.made = FileIdentity{quint64(made.st_dev), quint64(made.st_ino)};
    // A new part restarts the digest along with the file.
    if (m_digesting) {
        md5Init(m_md5);
        m_digested = 0;
    }
    return true;
}

bool HttpDownload::openPartToAppend(Part &part)
{
    part.file.close();
    const QByteArray partName = QFile::encodeName(part.path);
    // O_NOFOLLOW refuses a link; the size must equal the offset, so the appended bytes continue
    // exactly where the range asked.
    const int fd = ::open(partName.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || info.st_nlink != 1 || info.st_size != part.offset) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!part.file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    part.made = FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
    // The bytes already on disk count as handed to the disk.
    part.writtenBack = part.offset;
    // When the digest already covers every byte of the part (built in this run), the part is not
    // read again.
    if (m_digesting && m_digested != part.offset) {
        // A part from an earlier run: its bytes are read once to begin the digest.
        md5Init(m_md5);
        // -1 marks the digest unusable, so a failed read below leaves no digest at all; the caller
        // then restarts the transfer.
        m_digested = -1;
        QFile earlier(part.path);
        if (!earlier.open(QIODevice::ReadOnly))
            return false;
        QByteArray buffer(Md5FileChunk, Qt::Uninitialized);
        qint64 left = part.offset;
        while (left > 0) {
            const qint64 got = earlier.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (got <= 0)
                return false;
            md5Update(m_md5, buffer.constData(), int32_t(got));
            left -= got;
        }
        m_digested = part.offset;
    }
    return true;
}


void HttpDownload::start(const QString &address, const QString &file)
{
    // A second start while running is ignored; the running transfer goes on.
    if (m_running) {
        qCWarning(lcInstall).noquote() << "a download is under way; not starting" << address;
        return;
    }
    m_error.clear();
    m_abortRequested = false;
    // A new transfer number invalidates queued calls of the previous transfer.
    ++m_transfer;
    m_running = true;
    m_digestHex.clear();
    m_digested = -1;
    m_written.reset();
    m_tries = 0;
    m_restarted = false;
    m_headSent = false;
    m_url = addressUrl(address);
    m_file = file;
    // Each transfer gets a fresh Part, so nothing carries over from the previous one.
    m_part = std::make_unique<Part>();
    if (!fetchable(m_url)) {
        // Never inside start(): the caller may not be ready for the end yet.
        const QString error = QStringLiteral("not an http or https address: %1").arg(address);
        const quint64 transfer = m_transfer;
        QMetaObject::invokeMethod(
            this,
            [this, transfer, error] {
                if (m_transfer == transfer && m_running)
                    finish(Result::Failed, error);
            },
            Qt::QueuedConnection);
        return;
    }
    m_part->path = partFile(file);
    m_part->resumePath = resumeFile(file);
    // Stored fully encoded; takeOverPart compares it with the resume file's address.
    m_part->address = m_url.toString(QUrl::FullyEncoded);
    takeOverPart(*m_part);
    beginTry();
}

HttpDownload::Result HttpDownload::get(const QString &address, const QString &file)
{
    QEventLoop loop;
    std::optional<Result> result;
    const QMetaObject::Connection ended = connect(this, &HttpDownload::finished, &loop, [&](Result r) {
        result = r;
        loop.quit();
    });
    start(address, file);
    // start() never ends a transfer synchronously, so the loop normally runs until finished; the
    // check covers a result set during start().
    if (!result)
        loop.exec();
    disconnect(ended);
    if (result)
        return *result;
    // The loop was ended from outside: the program is ending.
    abandon();
    return Result::Abandoned;
}

void HttpDownload::abandon()
{
    if (!m_running)
        return;
    if (m_reply) {
        // Disconnected first, so the finished signal from the abort never reaches hopFinished.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_try.reset();
    m_progressTimer->stop();
    m_retryTimer->stop();
    // The next run may continue a part that has its validator.
    if (m_part->file.isOpen()) {
        // Flushed and synced so that a later takeOverPart finds on disk every byte the part's size
        // claims.
        m_part->file.flush();
        ::fsync(m_part->file.handle());
        m_part->file.close();
    }
    // A part without a validator cannot be continued, so it is deleted.
    if (!m_part->resumable)
        m_part->remove();
    m_error = QStringLiteral("abandoned");
    // No finished signal is emitted here; get() returns Abandoned by itself.
    m_running = false;
    qCInfo(lcInstall).noquote() << "download abandoned:" << m_part->path;
}

void HttpDownload::beginTry()
{
    m_try = std::make_unique<Attempt>();
    m_try->current = m_url;
    // Left open by a try that broke off: only a response that is the file
    // (or its rest) opens it again, so an error page is never written into it.
    m_part->file.close();
    // A range is asked only when there are bytes to keep and a validator to check them.
    m_try->ranged = m_part->offset > 0 && m_part->resumable;
    sendHop();
}

// Redirects are followed here, one request a hop: Qt 6.4's own following
// asked some hops several times and ended chains of three with "HTTP status
// 100". A redirect's body is never written.
void HttpDownload::sendHop()
{
    Attempt &t = *m_try;
    QNetworkRequest request(t.current);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // No data for this many milliseconds aborts the reply with OperationCanceledError, which
    // retryableError treats as worth another try.
    request.setTransferTimeout(m_stallTimeoutMs);
    // The file is the body as sent: no decoding, and the length can be checked.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    if (t.ranged) {
        // Example: an offset of 1000 asks for "bytes=1000-".
        request.setRawHeader(QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(m_part->offset) + '-');
        // If the file has changed on the server, If-Range makes it send the whole body with 200,
        // which takeHeaders writes afresh.
        request.setRawHeader(QByteArrayLiteral("If-Range"), m_part->validator());
    }
    t.headersTaken = false;
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        // connected is emitted once per try, however many hops follow.
        if (reply == m_reply && !m_try->connectedSent) {
            m_try->connectedSent = true;
            emit connected();
        }
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_reply)
            takeHeaders();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            takeBody();
    });
    // Queued: an abort() from inside a handler below must not end the try
    // under that handler's feet.
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply] {
            if (reply == m_reply)
                hopFinished();
        },
        Qt::QueuedConnection);
    // The minimum-progress check restarts its count for each hop.
    t.receivedBefore = t.received;
    m_progressTimer->start(m_minimumSpanMs);
    // An abort requested before this hop was sent ends it at once.
    if (m_abortRequested)
        reply->abort();
}

namespace {

bool isRedirect(const QNetworkReply *reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 3xx without Location is not followed; as it is not 2xx, its body is not written either.
    return code >= 300 && code < 400 && reply->hasRawHeader("Location");
}

} // namespace

void HttpDownload::refuseBody(const QString &why)
{
    // Only the first reason is kept; a later refusal only aborts again.
    if (m_try->bodyError.isEmpty())
        m_try->bodyError = why;
    if (m_reply)
        m_reply->abort();
}

void HttpDownload::takeHeaders()
{
    Attempt &t = *m_try;
    Part &part = *m_part;
    QNetworkReply *reply = m_reply;
    // Headers are taken once per hop, since metaDataChanged can fire more than once; a redirect's
    // headers are skipped.
    if (isRedirect(reply) || t.headersTaken)
        return;
    t.headersTaken = true;
    // Two lengths that differ: which body is the setup cannot be told.
    const QList<QByteArray> lengths = reply->rawHeader("Content-Length").split(',');
    for (const QByteArray &length : lengths) {
        if (length.trimmed() != lengths.first().trimmed())
            return refuseBody(QStringLiteral("the server announced different lengths (%1)")
                                  .arg(QString::fromLatin1(reply->rawHeader("Content-Length"))));
    }
    bool known = false;
    // A missing or unparsable length leaves the body length unknown.
    t.total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!known)
        t.total = -1;
    const QString encoding = QString::fromLatin1(reply->rawHeader("Content-Encoding")).trimmed().toLower();
    if (!t.decoder.start(encoding))
        return refuseBody(
            QStringLiteral("the server sent the file encoded as \"%1\", which cannot be read").arg(encoding));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool identity = encoding.isEmpty() || encoding == QLatin1String("identity");
    if (status == 206) {
        qint64 first = 0, last = 0, length = 0;
        // A 206 is accepted only when a range was asked for, the body is not encoded, and it
        // starts at the part's end, runs to the last byte, has the length seen before and matches
        // its Content-Length. Example: a part of 1000 bytes of a 5000-byte file needs "bytes
        // 1000-4999/5000" and a Content-Length of 4000.
        if (!t.ranged || !identity || !parseContentRange(reply->rawHeader("Content-Range"), first, last, length)
            || first != part.offset || last != length - 1 || (part.length >= 0 && length != part.length)
            || (t.total >= 0 && t.total != last - first + 1)) {
            t.restartWhy = QStringLiteral("the server sent a range that does not fit (%1)")
                               .arg(QString::fromLatin1(reply->rawHeader("Content-Range")));
            reply->abort();
            return;
        }
        // Appending fails when the part changed on disk since takeOverPart, and the transfer is
        // then restarted.
        if (!openPartToAppend(part)) {
            t.restartWhy = QStringLiteral("the part file cannot be continued");
            reply->abort();
            return;
        }
        t.base = part.offset;
        // headArrived gives the first 64 bytes of the file once per transfer; for a continued part
        // they are read from disk.
        if (!m_headSent) {
            QFile earlier(part.path);
            if (earlier.open(QIODevice::ReadOnly)) {
                m_headSent = true;
                emit headArrived(earlier.read(64));
            }
        }
        return;
    }
    // 416 means the range cannot be served: the part is restarted from the start.
    if (status == 416 && t.ranged) {
        t.restartWhy = QStringLiteral("the server cannot send the rest (416)");
        reply->abort();
        return;
    }
    // The file stays closed, so takeBody writes nothing and hopFinished reports the status.
    if (status < 200 || status > 299)
        return; // the body is not the file
    // A 200 to a ranged request: the file changed (If-Range did not match) or the server ignores
    // ranges, so it is written whole.
    if (t.ranged)
        qCInfo(lcInstall).noquote() << "the server sends" << part.path << "whole again (status" << status << ")";
    QString error;
    if (!openPartNew(part, error)) {
        t.fileError = error;
        t.writeFailed = true;
        reply->abort();
        return;
    }
    t.base = 0;
    // Worth keeping across a break only when the next try can ask for this very body.
    QByteArray etag = reply->rawHeader("ETag").trimmed();
    // Weak and unquoted ETags are dropped, since If-Range needs a strong validator.
    if (etag.startsWith("W/") || !etag.startsWith('"'))
        etag.clear();
    part.etag = etag;
    part.lastModified = reply->rawHeader("Last-Modified").trimmed();
    part.length = t.total;
    // Only an unencoded body can be continued, because the range counts bytes as sent; a server
    // may still encode despite Accept-Encoding identity.
    part.resumable = identity && !part.validator().isEmpty();
    if (part.resumable) {
        QString saveError;
        // OwnerOnly: a link planted in its place is replaced, never written through.
        if (!saveWholeFile(part.resumePath, encodeResume(part.address, part.etag, part.lastModified, t.total),
                           &saveError, SaveAccess::OwnerOnly)) {
            qCInfo(lcInstall).noquote() << "the download cannot be continued after a break:" << saveError;
            part.resumable = false;
        }
    }
    // Removing the resume file keeps a later run from continuing this part.
    if (!part.resumable)
        part.removeResume();
}

void HttpDownload::takeBody()
{
    Attempt &t = *m_try;
    Part &part = *m_part;
    QNetworkReply *reply = m_reply;
    // readyRead can arrive before metaDataChanged has been handled.
    if (!t.headersTaken)
        takeHeaders();
    // Once the try is doomed, nothing more is read or written while the reply aborts.
    if (t.writeFailed || !t.bodyError.isEmpty() || !t.restartWhy.isEmpty())
        return;
    // Read before the checks below, so even a body that is not written is drained and the buffer
    // limit does not stall the reply.
    const QByteArray bytes = reply->readAll();
    if (isRedirect(reply) || !part.file.isOpen())
        return;
    // received counts bytes as sent, for the Content-Length check; written counts decoded bytes in
    // the file.
    t.received += bytes.size();
    QByteArray decoded;
    if (!t.decoder.feed(bytes, decoded))
        return refuseBody(QStringLiteral("the server's compressed body is damaged"));
    if (part.file.write(decoded) != decoded.size()) {
        t.fileError = QStringLiteral("%1: %2").arg(part.path, part.file.errorString());
        t.writeFailed = true;
        reply->abort();
        return;
    }
    if (m_digesting && m_digested >= 0) {
        md5Update(m_md5, decoded.constData(), int32_t(decoded.size()));
        m_digested += decoded.size();
    }
    // For a fresh body, the first decoded bytes are the file's head.
    if (!m_headSent && t.base == 0 && t.written == 0 && !decoded.isEmpty()) {
        m_headSent = true;
        emit headArrived(decoded.left(64));
    }
    t.written += decoded.size();
    // The offset follows the part's size, so a retry continues from exactly here.
    part.offset = t.base + t.written;
    startWriteBack(part);
    // Progress counts bytes as sent. Example: a try continuing at 1000 with a Content-Length of
    // 4000 reports 1000 + received of 5000.
    emit packetReceived(t.base + t.received, t.total >= 0 ? t.base + t.total : -1);
}

// The part is synced before it is renamed; handing what has arrived to the
// disk as it comes lets that sync wait only for the last piece, and keeps
// the page cache from filling with a large setup's dirty pages.
void HttpDownload::startWriteBack(Part &part)
{
    constexpr qint64 Step = 8 << 20;
    // Writeback starts every 8 MiB; flush first moves Qt's buffer to the descriptor. An offset
    // below writtenBack comes from a part that was reset.
    if (part.offset < part.writtenBack || part.offset - part.writtenBack < Step || !part.file.flush())
        return;
    ::sync_file_range(part.file.handle(), part.writtenBack, part.offset - part.writtenBack, SYNC_FILE_RANGE_WRITE);
    part.writtenBack = part.offset;
}

void HttpDownload::hopFinished()
{
    Attempt &t = *m_try;
    Part &part = *m_part;
    QNetworkReply *reply = m_reply;
    m_progressTimer->stop();
    // An empty body may come without a read.
    if (!t.headersTaken && reply->error() == QNetworkReply::NoError)
        takeHeaders();
    // Releases the reply and hands the outcome to tryEnded; every path below ends the hop through
    // it, except a followed redirect.
    const auto endTry = [&](Result result, const QString &error, bool retry = false, bool restart = false) {
        m_reply = nullptr;
        reply->deleteLater();
        Try outcome;
        outcome.result = result;
        outcome.error = error;
        outcome.retry = retry;
        outcome.restart = restart;
        tryEnded(outcome);
    };
    // A redirect is followed only when nothing else went wrong in this hop.
    if (!m_abortRequested && !t.writeFailed && t.restartWhy.isEmpty() && reply->error() == QNetworkReply::NoError
        && isRedirect(reply)) {
        // A relative Location is resolved against the address of this hop.
        const QUrl next = t.current.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // Never from https down to http.
        if (!fetchable(next)
            || (t.current.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http")))
            return endTry(Result::Failed, QStringLiteral("redirected to an address that is not http or https"));
        // At most MaxRedirects hops are followed within one try.
        if (t.hop >= MaxRedirects)
            return endTry(Result::Failed, QStringLiteral("more than %1 redirects").arg(MaxRedirects));
        ++t.hop;
        m_reply = nullptr;
        reply->deleteLater();
        emit redirected(next);
        t.current = next;
        sendHop();
        return;
    }

    // What arrived is on its way to the disk before anything else is decided.
    const bool flushed = !part.file.isOpen() || part.file.flush();
    // An abort caused by a restart or a refused body also leaves OperationCanceledError on the
    // reply, so those reasons are checked before the network error.
    if (m_abortRequested)
        return endTry(Result::Aborted, QStringLiteral("cancelled"));
    if (t.writeFailed)
        return endTry(Result::FileError, t.fileError);
    if (!flushed)
        return endTry(Result::FileError, QStringLiteral("%1: %2").arg(part.path, part.file.errorString()));
    if (!t.restartWhy.isEmpty())
        return endTry(Result::Failed, t.restartWhy, false, true);
    if (!t.bodyError.isEmpty())
        return endTry(Result::Failed, t.bodyError);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 299 || (status > 0 && status < 200)) {
        // A server in trouble may be back soon; anything else will answer the same.
        const bool retry = status == 500 || status == 502 || status == 503 || status == 504;
        // A status that will not change makes the part worthless, so tryEnded deletes it.
        if (!retry)
            part.resumable = false;
        return endTry(Result::Failed, QStringLiteral("HTTP status %1").arg(status), retry);
    }
    if (reply->error() != QNetworkReply::NoError) {
        QString reason = reply->errorString();
        // Only the stall time-out reaches here with this error, since a cancel was handled above.
        if (reply->error() == QNetworkReply::OperationCanceledError)
            reason = QStringLiteral("no data for %1 seconds").arg(m_stallTimeoutMs / 1000.0);
        return endTry(Result::Failed, reason, retryableError(reply->error()));
    }
    // A body shorter than announced is retried, and a part that can be continued keeps its bytes.
    if (t.total >= 0 && t.received != t.total)
        return endTry(Result::Failed,
                      QStringLiteral("the body broke off after %1 of %2 bytes").arg(t.base + t.received).arg(t.base + t.total),
                      true);
    if (!t.decoder.complete())
        return endTry(Result::Failed, QStringLiteral("the server's compressed body is cut short"), true);
    // Reached when no 2xx body opened the part, for example a reply without a status.
    if (!part.file.isOpen())
        return endTry(Result::Failed, QStringLiteral("HTTP status %1").arg(status));
    // Synced before the rename, so the file in place holds its data even after a crash.
    if (::fsync(part.file.handle()) != 0)
        return endTry(Result::FileError,
                      QStringLiteral("%1: %2").arg(part.path, QString::fromLocal8Bit(std::strerror(errno))));
    endTry(Result::Succeeded, QString());
}

void HttpDownload::tryEnded(const Try &outcome)
{
    Part &part = *m_part;
    m_try.reset();
    // The restart happens at once, with no delay, and does not count against the retries.
    if (outcome.restart && !m_restarted) {
        // Once a transfer: a server that answers every range wrongly fails below.
        m_restarted = true;
        qCInfo(lcInstall).noquote() << "starting" << part.path << "again from the start:" << outcome.error;
        part.remove();
        beginTry();
        return;
    }
    // A second restart in one transfer ends it.
    if (outcome.restart) {
        part.remove();
        return finish(Result::Failed, outcome.error);
    }
    if (outcome.result == Result::Succeeded) {
        part.file.close();
        // If the rename fails, the part is deleted and the destination is left as it was.
        if (!replaceFile(part.path, m_file)) {
            part.remove();
            return finish(Result::FileError, QStringLiteral("%1 could not be put in place").arg(m_file));
        }
        part.removeResume();
        // The identity of the file now at m_file, as created by openPartNew or openPartToAppend.
        m_written = part.made;
        // A digest exists only when every byte of the file passed through it.
        if (m_digesting && m_digested >= 0) {
            uint8_t digest[Md5Size];
            char text[Md5TextSize] = {};
            md5Final(digest, m_md5);
            hexUpper(text, digest, Md5Size);
            m_digestHex = QByteArray(text);
        }
        return finish(Result::Succeeded);
    }
    // Each entry in m_retryDelays allows one retry. Example: with two delays, the first break
    // waits the first delay, the second break the second, and the third break ends the transfer.
    if (!outcome.retry || m_tries >= m_retryDelays.size()) {
        // A retryable failure after the last delay keeps a part that can be continued, for a later
        // run.
        if (!outcome.retry || !part.resumable)
            part.remove();
        return finish(outcome.result, outcome.error);
    }
    const int delay = m_retryDelays[m_tries];
    ++m_tries;
    part.file.close();
    if (!part.resumable)
        part.remove();
    qCInfo(lcInstall).noquote() << "download broke off:" << outcome.error << "- try" << m_tries + 1 << "in" << delay
                                << "ms from byte" << part.offset;
    emit retrying(m_tries, delay, part.offset, outcome.error);
    // A handler of retrying may have called abort(), and with no reply it would only stop a timer
    // that has not started yet, so the flag is checked here.
    if (m_abortRequested) {
        part.remove();
        return finish(Result::Aborted, QStringLiteral("cancelled"));
    }
    // A negative delay counts as none.
    m_retryTimer->start(std::max(0, delay));
}

void HttpDownload::retryNow()
{
    // Guards against a timeout that arrives after the transfer has ended.
    if (m_running && m_part)
        beginTry();
}
