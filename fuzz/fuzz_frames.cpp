// The session's frame reader and dispatch fed one input in every chunk size:
// what the frames make the client do may not depend on how TCP cut the bytes.

#include "fuzz/fuzzkit.h"
#include "session/dispatch.h"
#include "session/framereceiver.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes become readable chunk by chunk, one read event each.
class ChunkedSource : public FrameSource
{
public:
    ChunkedSource(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool release(size_t chunk)
    {
        if (m_released == m_size)
            return false;
        m_released = std::min(m_size, m_released + chunk);
        return true;
    }
    qint64 BytesAvailable() override { return qint64(m_released - m_read); }
    qint64 Read(char *out, qint64 max) override
    {
        const size_t n = std::min(size_t(max), m_released - m_read);
        std::memcpy(out, m_data + m_read, n);
        m_read += n;
        return qint64(n);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_released = 0;
    size_t m_read = 0;
};

class TraceActions : public FrameActions
{
public:
    QByteArray trace;
    void StartClientUpdate(const char (&md5)[33]) override { trace += "U" + QByteArray(md5, 33); }
    void ShowPopupNotice(const QString &text, const QString &link) override
    {
        trace += "N" + text.toUtf8() + '\0' + link.toUtf8() + '\0';
    }
    void ShowMessageWindow() override { trace += "M"; }
    void AppendGame(const GameEntry &record) override
    {
        trace += "G" + QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
    }
    void AppendRoom(const RoomEntry &record) override
    {
        trace += "R" + QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
    }
    void ResetCatalog() override { trace += "0"; }
    void RebuildCatalogView() override { trace += "V"; }
    void LoginResult(const ServerFrame &frame) override
    {
        trace += "L" + QByteArray(reinterpret_cast<const char *>(&frame), sizeof frame);
    }
    void OpenAddress(const QUrl &address) override { trace += "A" + address.toEncoded() + '\0'; }
};

QByteArray run(const uint8_t *data, size_t size, size_t chunk)
{
    FrameReceiver receiver;
    ChunkedSource source(data, size);
    TraceActions actions;
    while (source.release(chunk))
        receiver.ReceiveFrames(source, [&](const ServerFrame &frame) { DispatchFrame(frame, actions); });
    FUZZ_CHECK(receiver.PendingCount() == int(size % ServerFrameSize));
    return actions.trace;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every chunk size of a few frames' worth keeps one input affordable.
    if (size > 12 * size_t(ServerFrameSize))
        return 0;
    const QByteArray whole = run(data, size, std::max<size_t>(size, 1));
    for (size_t chunk = 1; chunk < size; ++chunk)
        FUZZ_CHECK(run(data, size, chunk) == whole);
    return 0;
}
