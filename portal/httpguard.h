#pragma once

#include "portal/listener.h"

#include <QByteArray>

#include <chrono>

class QAbstractHttpServer;
class QHostAddress;
class QTcpSocket;

struct HttpLimits
{
    qsizetype requestLine = 8 * 1024;
    qsizetype headers = 64 * 1024;  // all header lines of one request together
    qint64 body = 1024 * 1024;
    int connectionsPerAddress = 32;
    // From the first byte of a request to its last.
    std::chrono::milliseconds requestTimeout{10000};
    // A kept-alive connection with no request under way and nothing to send.
    std::chrono::milliseconds idleTimeout{30000};
    // Both of those while the port is under pressure (half full), so that
    // slow clients make room for new ones sooner.
    std::chrono::milliseconds busyTimeout{2000};
    // The share of the port's connections kept for addresses that hold none.
    double newcomersShare = 0.25;
};

// Follows the framing of the HTTP/1.1 requests on one connection (request
// line, headers, a body of Content-Length bytes) without keeping them, to
// stop a request that breaks the limits before the server has buffered it.
// The full parse is the server's.
class HttpRequestScanner
{
public:
    enum State
    {
        Idle,       // between requests
        InRequest,  // part of a request has arrived
        Refused,    // the request broke a limit or its framing; see status()
    };

    explicit HttpRequestScanner(const HttpLimits &limits) : m_limits(limits) {}

    State feed(const char *data, qsizetype size);
    State state() const { return m_state; }
    // The answer for a refused request: 400, 413, 414, 431 or 501.
    int status() const { return m_status; }
    const char *reason() const { return m_reason; }
    int completedRequests() const { return m_completed; }

private:
    enum Part { RequestLine, Headers, Body };

    State refuse(int status, const char *reason);
    bool headerLine(const QByteArray &line);
    bool endOfHeaders();

    const HttpLimits &m_limits;
    State m_state = Idle;
    Part m_part = RequestLine;
    QByteArray m_line;         // the line being read, without its end
    qsizetype m_headerBytes = 0;
    qint64 m_bodyLeft = 0;
    qint64 m_contentLength = -1;
    int m_blankLines = 0;
    bool m_chunked = false;
    int m_completed = 0;
    int m_status = 0;
    const char *m_reason = "";
};

// The listener of an HTTP server: each connection is watched by a scanner
// and timers before the server reads it, and one address may hold only so
// many connections. Bind it to a QHttpServer after listen().
class HttpListener : public Listener
{
    Q_OBJECT
public:
    HttpListener(const QString &name, const HttpLimits &limits, QObject *parent = nullptr);

    const HttpLimits &limits() const { return m_limits; }
    // Requests refused by the limits, which a flood repeats.
    LimitedLog &refusals() { return m_refusals; }

protected:
    void adopt(QTcpSocket *socket) override;
    void turnAway(QTcpSocket *socket, Refusal why) override;

private:
    HttpLimits m_limits;
    LimitedLog m_refusals;
};

// Listens for server through an HttpListener; the listener (owned by
// server), or nullptr when the port cannot be had.
HttpListener *listenHttp(QAbstractHttpServer &server, const QString &name, const QHostAddress &address, quint16 port,
                   const HttpLimits &limits);
