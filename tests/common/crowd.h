#pragma once

// Many connections from chosen loopback addresses (all of 127.0.0.0/8 reaches
// a server on 127.0.0.1), and a session login as the client sends it.

#include "protocol/frames.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace TestKit {

// Lets this process open at least wanted handles; false when the hard limit
// is lower.
inline bool allowHandles(rlim_t wanted)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Connections that are opened and then only held; closed with the object.
class Crowd
{
public:
    Crowd() = default;
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;
    ~Crowd() { clear(); }

    // Opens count connections from the loopback address from (e.g.
    // "127.0.0.2") to port on 127.0.0.1; returns how many were made. Each
    // sends first as soon as it is connected: a server that closes idle
    // connections early may otherwise drop the first while the last are
    // still being opened.
    int open(const char *from, quint16 port, int count, int timeoutMs = 20000, const QByteArray &first = {})
    {
        std::vector<int> fresh;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            sockaddr_in source {};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(QHostAddress(QString::fromLatin1(from)).toIPv4Address());
            sockaddr_in target {};
            target.sin_family = AF_INET;
            target.sin_port = htons(port);
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
                || (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
                ::close(fd);
                break;
            }
            fresh.push_back(fd);
        }
        // Wait until each is connected (or refused).
        int made = 0;
        QElapsedTimer clock;
        clock.start();
        std::vector<pollfd> waiting;
        for (const int fd : fresh)
            waiting.push_back({fd, POLLOUT, 0});
        while (!waiting.empty() && clock.elapsed() < timeoutMs) {
            if (::poll(waiting.data(), waiting.size(), 100) <= 0)
                continue;
            std::vector<pollfd> still;
            for (const pollfd &entry : waiting) {
                if (entry.revents == 0) {
                    still.push_back({entry.fd, POLLOUT, 0});
                    continue;
                }
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0) {
                    ++made;
                    if (!first.isEmpty())
                        ::send(entry.fd, first.constData(), std::size_t(first.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            waiting = std::move(still);
        }
        m_fds.insert(m_fds.end(), fresh.begin(), fresh.end());
        return made;
    }

    // Sends bytes on every connection still open (what does not fit now is dropped).
    void send(const QByteArray &bytes)
    {
        for (const int fd : m_fds)
            ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Everything received so far on all connections, in no order.
    const QByteArray &received()
    {
        char buffer[4096];
        for (const int fd : m_fds) {
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                m_received.append(buffer, n);
        }
        return m_received;
    }

    void clear()
    {
        for (const int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
    QByteArray m_received;
};

// The 128-byte login request of the client for name and password (ASCII).
inline QByteArray loginRequestBytes(const QByteArray &name, const QByteArray &password)
{
    LoginRequest request {};
    request.one2 = 1;
    request.one36 = 1;
    request.hasCredentials = 1;
    std::strncpy(request.userName, name.constData(), sizeof request.userName - 1);
    const QByteArray digest = QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex().toUpper();
    std::strncpy(request.passwordDigest, digest.constData(), sizeof request.passwordDigest - 1);
    return QByteArray(reinterpret_cast<const char *>(&request), sizeof request);
}

// Sends one login request from the loopback address from to the session
// port on 127.0.0.1 and waits for the login result: 1 success, 0 refused,
// -1 when none came (closed or timed out).
inline int sessionLogin(quint16 port, const QByteArray &request, const char *from = "127.0.0.1",
                        int timeoutMs = 10000)
{
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(QString::fromLatin1(from))))
        return -1;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return -1;
    socket.write(request);
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(200);
        reply += socket.readAll();
        for (qsizetype at = 0; at + ServerFrameSize <= reply.size(); at += ServerFrameSize)
            if (FrameType(reply[at]) == FrameType::LoginResult)
                return reply[at + 3] == 1 ? 1 : 0;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            return -1;
    }
    return -1;
}

} // namespace TestKit
