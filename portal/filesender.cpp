#include "portal/filesender.h"

#include "portal/portallog.h"

#include <QFile>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/sendfile.h>

namespace {

// What one turn of the event loop hands to the kernel at most, so that one
// fast download leaves the other connections their turns.
constexpr qint64 TurnBytes = 8 * 1024 * 1024;

// sendfile to a peer that has gone raises SIGPIPE, which would end the
// portal: it is held for the call and taken back if the call raised it.
class PipeSignalHeld
{
public:
    PipeSignalHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~PipeSignalHeld()
    {
        if (m_raised) {
            const timespec none {};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_raised = false;
};

} // namespace

FileSender *FileSender::start(QTcpSocket *socket, std::unique_ptr<QFile> file, qint64 offset, qint64 length)
{
    return new FileSender(socket, std::move(file), offset, length);
}

FileSender *FileSender::of(const QTcpSocket *socket)
{
    for (QObject *child : socket->children())
        if (auto *sender = qobject_cast<FileSender *>(child); sender && !sender->m_ended)
            return sender;
    return nullptr;
}

FileSender::FileSender(QTcpSocket *socket, std::unique_ptr<QFile> file, qint64 offset, qint64 length)
    : QObject(socket)
    , m_socket(socket)
    , m_file(std::move(file))
    , m_offset(offset)
    , m_left(length)
{
    m_lastProgress.start();
    m_writable = new QSocketNotifier(socket->socketDescriptor(), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &FileSender::pump);
    // The headers go out through the socket first.
    connect(socket, &QIODevice::bytesWritten, this, &FileSender::pump);
    // Before the socket's handle is closed, so the notifier never watches a closed one.
    connect(socket, &QIODevice::aboutToClose, this, [this] { end(false); });
    QTimer::singleShot(0, this, &FileSender::pump);
}

FileSender::~FileSender() = default;

void FileSender::pump()
{
    // flush() below emits bytesWritten, which calls again.
    if (m_ended || m_pumping)
        return;
    const QScopedValueRollback pumping(m_pumping, true);
    if (m_socket->state() != QAbstractSocket::ConnectedState || !m_file->isOpen()) {
        end(false);
        return;
    }
    if (m_socket->bytesToWrite() > 0) {
        m_writable->setEnabled(false);
        m_socket->flush();
        if (m_ended || m_socket->bytesToWrite() > 0)
            return; // bytesWritten brings us back
    }
    const int out = int(m_socket->socketDescriptor());
    const int in = m_file->handle();
    qint64 budget = TurnBytes;
    int error = 0;
    bool failed = false;
    {
        PipeSignalHeld held;
        while (m_left > 0 && budget > 0) {
            off_t at = off_t(m_offset);
            const ssize_t n = ::sendfile(out, in, &at, std::size_t(std::min(m_left, budget)));
            if (n > 0) {
                m_offset += n;
                m_left -= n;
                m_sent += n;
                budget -= n;
                m_lastProgress.restart();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            failed = true;
            error = n < 0 ? errno : 0;
            if (error == EPIPE)
                held.raised();
            break;
        }
    }
    if (failed) {
        const QString peer = m_socket->peerAddress().toString();
        if (error == 0)
            qCWarning(lcPortal).noquote() << "web:" << m_file->fileName() << "ended" << m_left
                                          << "bytes early; the connection to" << peer << "is closed";
        else
            qCDebug(lcPortal).noquote() << "web: download to" << peer << "ended after" << m_sent << "bytes -"
                                        << QString::fromLocal8Bit(std::strerror(error));
        end(false);
        m_socket->abort();
        return;
    }
    if (m_left == 0) {
        end(true);
        return;
    }
    // Full for now, or this turn's share used: on again once the socket can take more.
    m_writable->setEnabled(true);
}

void FileSender::end(bool complete)
{
    if (m_ended)
        return;
    m_ended = true;
    m_writable->setEnabled(false);
    disconnect(m_socket, nullptr, this, nullptr);
    m_file.reset();
    if (complete && m_closeWhenDone)
        m_socket->disconnectFromHost();
    emit finished(complete);
    deleteLater();
}
