#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <memory>

class QFile;
class QSocketNotifier;
class QTcpSocket;

// The body of a file answer, handed from the page cache to the socket by the
// kernel (sendfile) as fast as the peer takes it: nothing of the file passes
// through the portal's memory, and a slow peer only holds the open file.
// Lives as a child of its socket and ends itself when the body is out, when
// the peer is gone or when the socket closes; a file that turns out shorter
// than the length announced ends the connection, so that the peer sees a
// short body rather than the next answer's bytes as its own.
class FileSender : public QObject
{
    Q_OBJECT
public:
    // Sends length bytes of file from offset, after whatever the socket holds
    // already (the status line and the headers).
    static FileSender *start(QTcpSocket *socket, std::unique_ptr<QFile> file, qint64 offset, qint64 length);
    // The body still going out on socket, or nullptr.
    static FileSender *of(const QTcpSocket *socket);

    ~FileSender() override;

    qint64 sent() const { return m_sent; }
    // Milliseconds since the peer last took bytes (since the start before it took any).
    qint64 msSinceProgress() const { return m_lastProgress.elapsed(); }
    // Closes the connection once the body is out (a request that came while
    // it went out is not answered).
    void closeWhenDone() { m_closeWhenDone = true; }

signals:
    void finished(bool complete);

private:
    FileSender(QTcpSocket *socket, std::unique_ptr<QFile> file, qint64 offset, qint64 length);
    void pump();
    void end(bool complete);

    QTcpSocket *m_socket;
    std::unique_ptr<QFile> m_file;
    qint64 m_offset;
    qint64 m_left;
    qint64 m_sent = 0;
    QSocketNotifier *m_writable = nullptr;
    QElapsedTimer m_lastProgress;
    bool m_closeWhenDone = false;
    bool m_ended = false;
    bool m_pumping = false;
};
