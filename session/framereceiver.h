#pragma once

#include "protocol/frames.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>

// Where the received bytes come from: the connection, or a script in tests.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // Bytes waiting to be read now.
    virtual qint64 bytesAvailable() = 0;
    // Reads up to max bytes; the number read, or a negative value on failure.
    virtual qint64 read(char *data, qint64 max) = 0;
};

// Cuts the byte stream of the session into whole ServerFrames. A frame may
// arrive over any number of reads and a read may carry many frames; the
// bytes of an incomplete frame wait here for the next read.
class FrameReceiver
{
public:
    static constexpr int AssemblyBufferSize = 8324;

    // One read event: reads what is waiting (as much as fits behind the
    // pending bytes per pass) and hands every whole frame, in arrival order,
    // to onFrame. A failed read ends the event and keeps the pending bytes.
    void receiveFrames(FrameSource &source, const std::function<void(const ServerFrame &)> &onFrame);

    // Forgets the pending bytes; a new connection starts at a frame boundary.
    void clear() { m_pendingCount = 0; }

    int pendingCount() const { return m_pendingCount; }
    const uint8_t *pendingBytes() const { return m_pending; }

private:
    bool m_receiving = false;
    int32_t m_pendingCount = 0;               // 0..128
    uint8_t m_pending[ServerFrameSize] {};
    uint8_t m_assembly[AssemblyBufferSize] {};
};
