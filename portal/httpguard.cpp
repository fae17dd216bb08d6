#include "portal/httpguard.h"

#include "portal/filesender.h"
#include "portal/portallog.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(const QByteArray &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// The characters of a method or header name.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

QByteArray plainAnswer(int status, const QByteArray &text)
{
    const QByteArray body = text + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Watches one connection for the HTTP server: sees every byte before the
// server does, refuses requests that break the limits and closes those that
// take too long, or connections that sit idle.
class ConnectionGuard : public QObject
{
public:
    ConnectionGuard(QTcpSocket *socket, HttpListener *listener)
        : QObject(socket)
        , m_socket(socket)
        , m_listener(listener)
        , m_limits(listener->limits())
        , m_scanner(m_limits)
        , m_name(listener->name())
        , m_peer(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort()))
    {
        // Connected before the server connects, so it runs first.
        connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::readable);
        connect(socket, &QIODevice::bytesWritten, this, [this] { m_lastMoved.start(); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::expired);
        connect(listener, &Listener::pressureChanged, this, &ConnectionGuard::rearm);
        // A preconnected browser socket may wait a while for its first request.
        waitIdle();
        // What the server keeps of a request stays within the limits even if
        // it stops reading.
        socket->setReadBufferSize(m_limits.requestLine + m_limits.headers + m_limits.body + 64 * 1024);
    }

private:
    enum Mode { Idle, Receiving, Closing };

    // The time the present mode gets.
    std::chrono::milliseconds deadline() const
    {
        const auto normal = m_mode == Receiving ? m_limits.requestTimeout : m_limits.idleTimeout;
        return m_listener && m_listener->underPressure() ? std::min(normal, m_limits.busyTimeout) : normal;
    }

    void startMode(Mode mode)
    {
        m_mode = mode;
        m_since.start();
        m_timer.start(deadline());
    }

    // The port's pressure changed: the mode's time is counted again from its start.
    void rearm()
    {
        if (m_mode == Closing)
            return;
        m_timer.start(std::max(std::chrono::milliseconds(0), deadline() - std::chrono::milliseconds(m_since.elapsed())));
    }

    void waitIdle()
    {
        startMode(Idle);
    }

    // Milliseconds since the peer last took bytes of an answer, or -1.
    qint64 msSinceMoved() const
    {
        qint64 quiet = m_lastMoved.isValid() ? m_lastMoved.elapsed() : -1;
        if (const FileSender *sender = FileSender::of(m_socket))
            quiet = quiet < 0 ? sender->msSinceProgress() : std::min(quiet, sender->msSinceProgress());
        return quiet;
    }

    void readable()
    {
        if (m_mode == Closing)
            return;
        if (FileSender *sender = FileSender::of(m_socket)) {
            // A request before the last answer's body is out would have its
            // answer written into the middle of that body: the body ends the
            // connection instead, and the peer asks again on a new one.
            disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
            m_socket->setReadBufferSize(1);
            sender->closeWhenDone();
            return;
        }
        const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
        const int completedBefore = m_scanner.completedRequests();
        const auto state = m_scanner.feed(fresh.constData(), fresh.size());
        if (state == HttpRequestScanner::Refused) {
            refuse(m_scanner.status(), QString::fromLatin1(m_scanner.reason()));
            return;
        }
        if (state == HttpRequestScanner::Idle) {
            waitIdle();
        } else if (m_mode != Receiving || m_scanner.completedRequests() != completedBefore) {
            // The time runs from the first byte of each request.
            startMode(Receiving);
        }
    }

    void expired()
    {
        switch (m_mode) {
        case Receiving:
            refuse(408, QStringLiteral("request not complete within %1 ms").arg(deadline().count()));
            return;
        case Idle: {
            // An answer still going out keeps the connection while it moves,
            // also while its next part is being read, when the socket holds none of it.
            const qint64 quiet = msSinceMoved();
            if (quiet >= 0 && quiet < deadline().count()) {
                m_timer.start(deadline() - std::chrono::milliseconds(quiet));
                return;
            }
            if (m_socket->bytesToWrite() > 0 || FileSender::of(m_socket))
                qCWarning(lcPortal).noquote() << m_name + u':' << "closed" << m_peer << "- it does not read its answer";
            else
                qCDebug(lcPortal).noquote() << m_name + u':' << "closed idle connection" << m_peer;
            break;
        }
        case Closing:
            break;
        }
        m_socket->abort();
        m_socket->deleteLater();
    }

    void refuse(int status, const QString &why)
    {
        const QString line = QStringLiteral("%1: refused %2 - %3 %4").arg(m_name, m_peer).arg(status).arg(why);
        if (m_listener)
            m_listener->refusals().write(line);
        else
            qCWarning(lcPortal).noquote() << line;
        m_mode = Closing;
        // The server never sees the rest of this connection.
        disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
        m_socket->setReadBufferSize(1);
        m_socket->write(plainAnswer(status, why.toUtf8()));
        m_socket->disconnectFromHost();
        m_timer.start(std::chrono::seconds(2));
    }

    QTcpSocket *m_socket;
    // The listener may go before its connections when the server ends.
    QPointer<HttpListener> m_listener;
    const HttpLimits m_limits;
    HttpRequestScanner m_scanner;
    QString m_name;
    QString m_peer;
    QTimer m_timer;
    QElapsedTimer m_since;  // the start of the present mode
    Mode m_mode = Idle;
    QElapsedTimer m_lastMoved; // the peer's last taking of answer bytes
};

} // namespace

HttpRequestScanner::State HttpRequestScanner::refuse(int status, const char *reason)
{
    m_status = status;
    m_reason = reason;
    m_state = Refused;
    return m_state;
}

HttpRequestScanner::State HttpRequestScanner::feed(const char *data, qsizetype size)
{
    qsizetype at = 0;
    while (at < size && m_state != Refused) {
        if (m_part == Body) {
            const qint64 take = std::min<qint64>(m_bodyLeft, size - at);
            m_bodyLeft -= take;
            at += qsizetype(take);
            if (m_bodyLeft == 0) {
                ++m_completed;
                m_part = RequestLine;
                m_state = Idle;
            }
            continue;
        }
        m_state = InRequest;
        const char *end = static_cast<const char *>(std::memchr(data + at, '\n', std::size_t(size - at)));
        const qsizetype take = end ? end - (data + at) : size - at;
        const qsizetype limit = m_part == RequestLine ? m_limits.requestLine : m_limits.headers - m_headerBytes;
        if (m_line.size() + take > limit + 1) // + 1: a CR before the LF
            return m_part == RequestLine ? refuse(414, "request line too long")
                                         : refuse(431, "request headers too large");
        m_line.append(data + at, take);
        at += take;
        if (!end)
            break;
        ++at; // the LF
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        const QByteArray line = std::exchange(m_line, QByteArray());
        if (m_part == RequestLine) {
            // Blank lines before a request are allowed, but not without end.
            if (line.isEmpty()) {
                if (++m_blankLines > 4)
                    return refuse(400, "blank lines instead of a request");
                continue;
            }
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()
                || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
                return refuse(400, "not an HTTP/1 request line");
            m_part = Headers;
            m_headerBytes = 0;
            m_contentLength = -1;
            m_chunked = false;
            continue;
        }
        m_headerBytes += line.size() + 2;
        if (!line.isEmpty()) {
            if (!headerLine(line))
                return m_state;
            continue;
        }
        if (!endOfHeaders())
            return m_state;
    }
    return m_state;
}

bool HttpRequestScanner::headerLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // No blank before the colon, and no folded lines.
    if (colon <= 0 || !isToken(line.left(colon))) {
        refuse(400, "malformed header line");
        return false;
    }
    const QByteArray name = line.left(colon);
    const QByteArray value = trimmedBlanks(line.mid(colon + 1));
    if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
        m_chunked = true;
    } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
        qint64 length = 0;
        if (value.isEmpty()) {
            refuse(400, "malformed Content-Length");
            return false;
        }
        for (const char c : value) {
            if (c < '0' || c > '9') {
                refuse(400, "malformed Content-Length");
                return false;
            }
            if (length > m_limits.body) {
                refuse(413, "request body too large");
                return false;
            }
            length = length * 10 + (c - '0');
        }
        if (m_contentLength >= 0 && m_contentLength != length) {
            refuse(400, "two different Content-Length values");
            return false;
        }
        m_contentLength = length;
    }
    return true;
}

bool HttpRequestScanner::endOfHeaders()
{
    m_blankLines = 0;
    if (m_chunked) {
        // Bodies come with their length here; a chunked one could not be bounded up front.
        refuse(501, "Transfer-Encoding is not supported; send Content-Length");
        return false;
    }
    if (m_contentLength > m_limits.body) {
        refuse(413, "request body too large");
        return false;
    }
    if (m_contentLength > 0) {
        m_part = Body;
        m_bodyLeft = m_contentLength;
        return true;
    }
    ++m_completed;
    m_part = RequestLine;
    m_state = Idle;
    return true;
}

HttpListener::HttpListener(const QString &name, const HttpLimits &limits, QObject *parent)
    : Listener(name, parent)
    , m_limits(limits)
    , m_refusals(QtWarningMsg, name + QStringLiteral(": %1 more requests refused"))
{
    setConnectionsPerAddress(m_limits.connectionsPerAddress);
    setNewcomersShare(m_limits.newcomersShare);
}

void HttpListener::adopt(QTcpSocket *socket)
{
    new ConnectionGuard(socket, this);
}

void HttpListener::turnAway(QTcpSocket *socket, Refusal why)
{
    socket->write(plainAnswer(503, why == Refusal::PortFull
                                       ? QByteArrayLiteral("too many connections; try again shortly")
                                       : QByteArrayLiteral("too many connections from this address")));
}

HttpListener *listenHttp(QAbstractHttpServer &server, const QString &name, const QHostAddress &address, quint16 port,
                   const HttpLimits &limits)
{
    auto *listener = new HttpListener(name, limits, &server);
    if (!listener->open(address, port)) {
        delete listener;
        return nullptr;
    }
    server.bind(listener);
    return listener;
}
