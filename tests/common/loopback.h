#pragma once

// Talking to servers on this machine: a port nobody listens on, and plain
// HTTP requests that wait for their answer.

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace TestKit {

// A loopback port nobody listens on.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

struct HttpReply
{
    int status = 0; // 0 when no answer came
    QByteArray body;
};

// Runs the request's own event loop until it is answered or timeoutMs passes.
template <typename Send>
HttpReply httpRequest(Send send, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = send(manager);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    HttpReply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return out;
}

inline HttpReply httpGet(const QUrl &url, int timeoutMs = 10000)
{
    return httpRequest([&](QNetworkAccessManager &manager) { return manager.get(QNetworkRequest(url)); },
                       timeoutMs);
}

// A form posted to http://127.0.0.1:port/path.
inline HttpReply httpPost(quint16 port, const QString &path, const QByteArray &form = {}, int timeoutMs = 10000)
{
    return httpRequest(
        [&](QNetworkAccessManager &manager) {
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
            return manager.post(request, form);
        },
        timeoutMs);
}

// The portal's admin interface: a form posted, or a GET, with the admin token.
inline HttpReply adminPost(quint16 port, const QByteArray &token, const QString &path, const QByteArray &form = {},
                           int timeoutMs = 10000)
{
    return httpRequest(
        [&](QNetworkAccessManager &manager) {
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
            request.setRawHeader("Authorization", "Bearer " + token);
            return manager.post(request, form);
        },
        timeoutMs);
}

inline HttpReply adminGet(quint16 port, const QByteArray &token, const QString &path, int timeoutMs = 10000)
{
    return httpRequest(
        [&](QNetworkAccessManager &manager) {
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
            request.setRawHeader("Authorization", "Bearer " + token);
            return manager.get(request);
        },
        timeoutMs);
}

struct RawAnswer
{
    QByteArray bytes;     // everything the server sent
    bool closed = false;  // and then it closed the connection

    int status() const
    {
        return bytes.startsWith("HTTP/1.") ? bytes.mid(9, 3).toInt() : 0;
    }
};

// Whether bytes hold a whole HTTP answer with its Content-Length body.
inline bool wholeAnswer(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray head = bytes.left(end).toLower();
    const qsizetype field = head.indexOf("\r\ncontent-length:");
    if (field < 0)
        return true;
    const qsizetype lineEnd = head.indexOf('\r', field + 2);
    const qint64 length = head.mid(field + 17, lineEnd < 0 ? -1 : lineEnd - field - 17).trimmed().toLongLong();
    return bytes.size() - end - 4 >= length;
}

enum class Until { Closed, Answered };

// Sends bytes as they are to a loopback port and collects the answer until
// the server closes (or, with Until::Answered, until one whole answer is in)
// or timeoutMs passes. The event loop runs meanwhile, so the server may live
// in this process. from: a loopback address of the client's own.
inline RawAnswer rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 10000, Until until = Until::Closed,
                             const char *from = nullptr)
{
    RawAnswer answer;
    QTcpSocket socket;
    if (from)
        socket.bind(QHostAddress(QString::fromLatin1(from)));
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        answer.bytes += socket.readAll();
        if (until == Until::Answered && wholeAnswer(answer.bytes))
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        answer.bytes += socket.readAll();
        answer.closed = true;
        loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return answer;
}

} // namespace TestKit
