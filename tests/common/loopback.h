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

} // namespace TestKit
