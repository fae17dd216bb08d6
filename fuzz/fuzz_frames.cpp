// The session's frame reader and the decoding of its frames fed one input
// whole, a byte at a time and cut in a few more ways that the input itself
// picks: what the frames make the client do may not depend on how TCP cut
// the bytes, and what the client decodes the portal's encoder writes back
// to the same message. Over the runs of a fuzzing session every way of
// cutting comes up; trying every chunk size on every input made one input
// cost a thousand passes.

#include "fuzz/fuzzkit.h"
#include "protocol/messages.h"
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

// What the client would act on, by the rules of the session.
void trace(QByteArray &out, const ServerFrame &frame)
{
    const auto message = ServerMessage::decode(frame);
    if (!message)
        return;
    if (const auto again = ServerMessage::encode(*message))
        FUZZ_CHECK(ServerMessage::decode(*again) == message);
    std::visit(
        [&out](const auto &m) {
            using namespace ServerMessage;
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ClientUpdate>) {
                if (m.announcesUpdate())
                    out += "U" + m.digest + '\0';
            } else if constexpr (std::is_same_v<M, PopupNotice>) {
                out += "N" + m.text.toUtf8() + '\0' + m.link.toUtf8() + '\0';
            } else if constexpr (std::is_same_v<M, MessageWindow>) {
                out += "M";
            } else if constexpr (std::is_same_v<M, Game>) {
                out += "G" + QByteArray(reinterpret_cast<const char *>(&m.record), sizeof m.record);
            } else if constexpr (std::is_same_v<M, Room>) {
                out += "R" + QByteArray(reinterpret_cast<const char *>(&m.record), sizeof m.record);
            } else if constexpr (std::is_same_v<M, LoginResult>) {
                out += "L" + QByteArray(1, char(m.subCode))
                    + QByteArray(reinterpret_cast<const char *>(m.accountBlock.data()), int(m.accountBlock.size()));
            } else if constexpr (std::is_same_v<M, CatalogReset>) {
                out += "0";
            } else if constexpr (std::is_same_v<M, CatalogDone>) {
                out += "V";
            } else if (const auto url = addressToOpen(m.address)) {
                out += "A" + url->toEncoded() + '\0';
            }
        },
        *message);
}

QByteArray run(const uint8_t *data, size_t size, Cuts cuts)
{
    FrameReceiver receiver;
    ChunkedSource source(data, size, cuts);
    QByteArray out;
    while (source.release())
        receiver.receiveFrames(source, [&](const ServerFrame &frame) { trace(out, frame); });
    FUZZ_CHECK(receiver.pendingCount() == int(size % ServerFrameSize));
    return out;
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
