#include "session/framereceiver.h"

#include <algorithm>
#include <cstring>

void FrameReceiver::receiveFrames(FrameSource &source, const std::function<void(const ServerFrame &)> &onFrame)
{
    // A handler that spins an event loop may bring the next read event in
    // here; the outer pass reads those bytes after it, in order.
    if (m_receiving)
        return;
    struct Guard {
        bool &flag;
        explicit Guard(bool &f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_receiving);

    for (;;) {
        const qint64 waiting = source.bytesAvailable();
        if (waiting <= 0)
            return;

        const int pending = m_pendingCount;
        std::memcpy(m_assembly, m_pending, std::size_t(pending));
        // Only what fits behind the pending bytes; the rest waits for the next pass.
        const qint64 room = AssemblyBufferSize - pending;
        const qint64 wanted = std::min(waiting, room);
        const qint64 got = source.read(reinterpret_cast<char *>(m_assembly + pending), wanted);
        if (got <= 0) // failed (or nothing after all): the pending bytes stay as they were
            return;
        const int total = pending + int(std::min(got, wanted));

        const int whole = total / ServerFrameSize;
        const int rest = total % ServerFrameSize;
        std::memcpy(m_pending, m_assembly + whole * ServerFrameSize, std::size_t(rest));
        m_pendingCount = rest;

        for (int i = 0; i < whole; ++i) {
            ServerFrame frame;
            std::memcpy(&frame, m_assembly + i * ServerFrameSize, sizeof frame);
            onFrame(frame);
        }
    }
}
