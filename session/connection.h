#pragma once

#include "protocol/frames.h"
#include "session/framereceiver.h"

#include <QMetaType>
#include <QObject>

// The session's connection to the portal server as the session sees it: it
// is opened, sends one request, and reports whole frames and how it ended.
// Implementations cut the byte stream into frames with receiveFrom().
class Connection : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts connecting unless the connection is being made or is up.
    virtual void open() = 0;
    // Looking up the host, connecting or connected.
    virtual bool isActive() const = 0;
    // The number of bytes taken, or -1 when not connected.
    virtual qint64 send(const char *data, qint64 size) = 0;
    // Ends the connection from this side; no signal reports it.
    virtual void close() = 0;

    const FrameReceiver &receiver() const { return m_receiver; }

signals:
    void connected();
    void frameReceived(const ServerFrame &frame);
    // Any failure of the connection, except the server closing it in order.
    void failed();
    // The server closed the connection in order.
    void closedByServer();

protected:
    // A new connection's frames start at its first byte: bytes of a frame
    // cut off by the last one must not shift them.
    void reportConnected()
    {
        m_receiver.clear();
        emit connected();
    }
    // One read event: every whole frame that arrived, in order.
    void receiveFrom(FrameSource &source)
    {
        m_receiver.receiveFrames(source, [this](const ServerFrame &frame) { emit frameReceived(frame); });
    }

private:
    FrameReceiver m_receiver;
};

Q_DECLARE_METATYPE(ServerFrame)
