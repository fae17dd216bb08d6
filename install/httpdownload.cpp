#include "install/httpdownload.h"

#include "install/installlog.h"

#include <QEventLoop>
#include <QTimer>
#include <QFile>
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

constexpr qint64 ReadBufferSize = 1 << 20;

bool fetchable(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

bool replaceFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

HttpDownload::HttpDownload(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
}

HttpDownload::~HttpDownload() = default;

QUrl HttpDownload::addressUrl(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.contains(QLatin1String("://")))
        return QUrl(trimmed, QUrl::StrictMode);
    return QUrl(QStringLiteral("http://") + trimmed, QUrl::StrictMode);
}

void HttpDownload::abort()
{
    m_abortRequested = true;
    const quint64 transfer = m_transfer;
    QMetaObject::invokeMethod(
        this,
        [this, transfer] {
            if (m_reply && m_transfer == transfer)
                m_reply->abort();
        },
        Qt::QueuedConnection);
}

HttpDownload::Result HttpDownload::finish(Result result, const QString &error)
{
    m_error = error;
    m_running = false;
    switch (result) {
    case Result::Succeeded:
        emit succeeded();
        break;
    case Result::Failed:
        qCInfo(lcInstall).noquote() << "download failed:" << error;
        emit failed(error);
        break;
    default:
        if (!error.isEmpty())
            qCInfo(lcInstall).noquote() << "download ended:" << error;
        break;
    }
    return result;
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
        if (m_ended)
            return in.isEmpty();
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        m_stream.avail_in = uInt(in.size());
        char buffer[64 * 1024];
        while (m_stream.avail_in > 0 && !m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_DATA_ERROR && m_deflate && m_stream.total_out == 0) {
                // Some servers send raw deflate under that name.
                inflateEnd(&m_stream);
                m_stream = {};
                m_deflate = false;
                if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
                    return false;
                m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
                m_stream.avail_in = uInt(in.size());
                continue;
            }
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return false;
            out.append(buffer, int(sizeof buffer - m_stream.avail_out));
            if (result == Z_STREAM_END)
                m_ended = true;
            else if (result == Z_BUF_ERROR)
                break;
        }
        return true;
    }
    bool complete() const { return !m_active || m_ended; }

private:
    void reset()
    {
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

HttpDownload::Result HttpDownload::get(const QString &address, const QString &file)
{
    m_error.clear();
    m_abortRequested = false;
    ++m_transfer;
    m_running = true;
    const QUrl url = addressUrl(address);
    if (!fetchable(url))
        return finish(Result::Failed, QStringLiteral("not an http or https address: %1").arg(address));

    m_written.reset();
    const QString partPath = file + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(partPath);
    // A leftover goes, and so does a link planted in its place (not what it
    // points to); the part is then made new, which no link survives.
    const auto systemError = [&](int code) {
        return finish(Result::FileError,
                      QStringLiteral("%1: %2").arg(partPath, QString::fromLocal8Bit(std::strerror(code))));
    };
    if (::unlink(partName.constData()) != 0 && errno != ENOENT)
        return systemError(errno);
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat made;
    if (fd < 0 || ::fstat(fd, &made) != 0) {
        const int code = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(partName.constData());
        }
        return systemError(code);
    }
    QFile part;
    if (!part.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(partPath);
        return finish(Result::FileError, QStringLiteral("%1: %2").arg(partPath, part.errorString()));
    }

    qint64 written = 0;  // to the file, decoded
    qint64 received = 0; // from the server, as sent
    QString bodyError;   // the body cannot be taken: why
    BodyDecoder decoder;
    bool writeFailed = false;
    bool redirectRefused = false;
    bool connectedSent = false;
    QUrl current = url;
    QNetworkReply *reply = nullptr;
    // Redirects are followed here, one request a hop: Qt 6.4's own following
    // asked some hops several times and ended chains of three with "HTTP
    // status 100". A redirect's body is never written.
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(m_stallTimeoutMs);
        // The file is the body as sent: no decoding, and the length can be checked.
        request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));

        if (reply)
            reply->deleteLater();
        reply = m_manager->get(request);
        m_reply = reply;
        reply->setReadBufferSize(ReadBufferSize);
        QEventLoop loop;
        const auto redirecting = [reply] {
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            return code >= 300 && code < 400 && reply->hasRawHeader("Location");
        };
        connect(reply, &QNetworkReply::requestSent, &loop, [&] {
            if (!connectedSent) {
                connectedSent = true;
                emit connected();
            }
        });
        const auto refuse = [&](const QString &why) {
            if (bodyError.isEmpty())
                bodyError = why;
            reply->abort();
        };
        bool headersTaken = false;
        connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            if (redirecting() || headersTaken)
                return;
            headersTaken = true;
            // Two lengths that differ: which body is the setup cannot be told.
            const QList<QByteArray> lengths = reply->rawHeader("Content-Length").split(',');
            for (const QByteArray &length : lengths) {
                if (length.trimmed() != lengths.first().trimmed())
                    return refuse(QStringLiteral("the server announced different lengths (%1)")
                                      .arg(QString::fromLatin1(reply->rawHeader("Content-Length"))));
            }
            const QString encoding = QString::fromLatin1(reply->rawHeader("Content-Encoding")).trimmed().toLower();
            if (!decoder.start(encoding))
                refuse(QStringLiteral("the server sent the file encoded as \"%1\", which cannot be read").arg(encoding));
        });
        connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            if (writeFailed || !bodyError.isEmpty())
                return;
            const QByteArray bytes = reply->readAll();
            if (redirecting())
                return;
            received += bytes.size();
            QByteArray decoded;
            if (!decoder.feed(bytes, decoded))
                return refuse(QStringLiteral("the server's compressed body is damaged"));
            if (part.write(decoded) != decoded.size()) {
                writeFailed = true;
                reply->abort();
                return;
            }
            written += decoded.size();
            bool known = false;
            const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            emit packetReceived(received, known ? total : -1);
        });
        // A trickle keeps the stall time-out away; this does not.
        QTimer progress;
        qint64 receivedBefore = received;
        connect(&progress, &QTimer::timeout, &loop, [&] {
            if (received - receivedBefore < m_minimumBytes)
                return refuse(QStringLiteral("less than %1 bytes in %2 seconds").arg(m_minimumBytes).arg(m_minimumSpanMs / 1000.0));
            receivedBefore = received;
        });
        progress.start(m_minimumSpanMs);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (m_abortRequested)
            reply->abort();
        if (!reply->isFinished())
            loop.exec();
        if (!reply->isFinished() || m_abortRequested || writeFailed || reply->error() != QNetworkReply::NoError
            || !redirecting())
            break;
        const QUrl next = current.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (!fetchable(next)) {
            redirectRefused = true;
            break;
        }
        if (hop >= MaxRedirects) {
            m_reply = nullptr;
            reply->deleteLater();
            QFile::remove(partPath);
            return finish(Result::Failed, QStringLiteral("more than %1 redirects").arg(MaxRedirects));
        }
        // Never from https down to http.
        if (current.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http")) {
            redirectRefused = true;
            break;
        }
        emit redirected(next);
        current = next;
    }

    const auto removePart = [&] {
        part.close();
        QFile::remove(partPath);
    };
    m_reply = nullptr;
    reply->deleteLater();

    if (!reply->isFinished()) {
        // The program is ending: the loop was told to stop from outside.
        reply->disconnect();
        reply->abort();
        removePart();
        return finish(Result::Abandoned, QStringLiteral("abandoned"));
    }
    if (m_abortRequested) {
        removePart();
        return finish(Result::Aborted, QStringLiteral("cancelled"));
    }
    if (writeFailed) {
        const QString error = part.errorString();
        removePart();
        return finish(Result::FileError, QStringLiteral("%1: %2").arg(partPath, error));
    }
    if (!bodyError.isEmpty()) {
        removePart();
        return finish(Result::Failed, bodyError);
    }
    if (redirectRefused) {
        removePart();
        return finish(Result::Failed, QStringLiteral("redirected to an address that is not http or https"));
    }
    if (reply->error() != QNetworkReply::NoError) {
        QString reason = reply->errorString();
        if (reply->error() == QNetworkReply::OperationCanceledError)
            reason = QStringLiteral("no data for %1 seconds").arg(m_stallTimeoutMs / 1000.0);
        removePart();
        return finish(Result::Failed, reason);
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        removePart();
        return finish(Result::Failed, QStringLiteral("HTTP status %1").arg(status));
    }
    bool known = false;
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && received != total) {
        removePart();
        return finish(Result::Failed, QStringLiteral("the body broke off after %1 of %2 bytes").arg(received).arg(total));
    }
    if (!decoder.complete()) {
        removePart();
        return finish(Result::Failed, QStringLiteral("the server's compressed body is cut short"));
    }
    if (!part.flush() || ::fsync(part.handle()) != 0) {
        const QString error = part.errorString();
        removePart();
        return finish(Result::FileError, QStringLiteral("%1: %2").arg(partPath, error));
    }
    part.close();
    if (!replaceFile(partPath, file)) {
        QFile::remove(partPath);
        return finish(Result::FileError, QStringLiteral("%1 could not be put in place").arg(file));
    }
    m_written = FileIdentity{quint64(made.st_dev), quint64(made.st_ino)};
    return finish(Result::Succeeded);
}
