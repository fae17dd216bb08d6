// The session's frame reader and dispatch fed one input whole, a byte at a
// time and cut in a few more ways that the input itself picks: what the
// frames make the client do may not depend on how TCP cut the bytes. Over
// the runs of a fuzzing session every way of cutting comes up; trying every
// chunk size on every input made one input cost a thousand passes.

#include "fuzz/fuzzkit.h"
#include "session/dispatch.h"
#include "session/framereceiver.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// How the bytes are cut: chunks of one size, or the sizes listed (after
// which the rest comes in one piece).
struct Cuts
{
    size_t every = 0;
    const std::vector<size_t> *sizes = nullptr;
};

// Bytes become readable chunk by chunk, one read event each.
class ChunkedSource : public FrameSource
{
public:
    ChunkedSource(const uint8_t *data, size_t size, Cuts cuts) : m_data(data), m_size(size), m_cuts(cuts) {}
    bool release()
    {
        if (m_released == m_size)
            return false;
        size_t chunk = m_size;
        if (m_cuts.every > 0)
            chunk = m_cuts.every;
        else if (m_cuts.sizes && m_next < m_cuts.sizes->size())
            chunk = (*m_cuts.sizes)[m_next++];
        m_released = std::min(m_size, m_released + chunk);
        return true;
    }
    qint64 bytesAvailable() override { return qint64(m_released - m_read); }
    qint64 read(char *out, qint64 max) override
    {
        const size_t n = std::min(size_t(max), m_released - m_read);
        std::memcpy(out, m_data + m_read, n);
        m_read += n;
        return qint64(n);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    Cuts m_cuts;
    size_t m_next = 0;
    size_t m_released = 0;
    size_t m_read = 0;
};

class TraceActions : public FrameActions
{
public:
    QByteArray trace;
    void startClientUpdate(const char (&md5)[33]) override { trace += "U" + QByteArray(md5, 33); }
    void showPopupNotice(const QString &text, const QString &link) override
    {
        trace += "N" + text.toUtf8() + '\0' + link.toUtf8() + '\0';
    }
    void showMessageWindow() override { trace += "M"; }
    void appendGame(const GameEntry &record) override
    {
        trace += "G" + QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
    }
    void appendRoom(const RoomEntry &record) override
    {
        trace += "R" + QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
    }
    void resetCatalog() override { trace += "0"; }
    void rebuildCatalogView() override { trace += "V"; }
    void loginResult(const ServerFrame &frame) override
    {
        trace += "L" + QByteArray(reinterpret_cast<const char *>(&frame), sizeof frame);
    }
    void openAddress(const QUrl &address) override { trace += "A" + address.toEncoded() + '\0'; }
};

QByteArray run(const uint8_t *data, size_t size, Cuts cuts)
{
    FrameReceiver receiver;
    ChunkedSource source(data, size, cuts);
    TraceActions actions;
    while (source.release())
        receiver.receiveFrames(source, [&](const ServerFrame &frame) { dispatchFrame(frame, actions); });
    FUZZ_CHECK(receiver.pendingCount() == int(size % ServerFrameSize));
    return actions.trace;
}

// Chunks of up to two frames and a bit, drawn from a generator seeded by
// the input, so that a changed byte also changes where the cuts fall.
std::vector<size_t> randomChunks(const uint8_t *data, size_t size, uint32_t salt)
{
    uint32_t seed = 2166136261u ^ salt;
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    std::minstd_rand random(seed | 1u);
    std::uniform_int_distribution<size_t> length(1, 2 * size_t(ServerFrameSize) + 2);
    std::vector<size_t> chunks;
    for (size_t total = 0; total < size; total += chunks.back())
        chunks.push_back(length(random));
    return chunks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A few frames' worth is enough to meet every state of the reader.
    if (size > 12 * size_t(ServerFrameSize))
        return 0;
    const QByteArray whole = run(data, size, {});
    // A byte at a time; a frame less one and one more, where each cut falls a
    // byte further into its frame.
    for (const size_t every : {size_t(1), size_t(ServerFrameSize) - 1, size_t(ServerFrameSize) + 1})
        FUZZ_CHECK(run(data, size, {every}) == whole);
    for (uint32_t salt = 0; salt < 4; ++salt) {
        const std::vector<size_t> sizes = randomChunks(data, size, salt);
        FUZZ_CHECK(run(data, size, {0, &sizes}) == whole);
    }
    return 0;
}
