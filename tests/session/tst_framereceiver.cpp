/*
 * Checks that FrameReceiver cuts a byte stream into whole frames however the bytes arrive: over
 * several read events, as short reads within one event, around a failed read, after clear(), and
 * when a handler starts another read event from inside itself. ScriptSource plays the connection:
 * it holds the fed bytes and logs each read call with the receiver's pending count. Collector
 * stores every dispatched frame back to back. checkState holds the receiver to one rule after any
 * amount of input: the whole frames went out in order, and the remainder, less than one frame,
 * sits in the pending bytes.
 */
#include "session/framereceiver.h"
#include "tests/common/testkit.h"

#include <QTest>

#include <cstring>
#include <vector>

namespace {

// A stream of frames whose bytes all differ, so any shift or loss shows.
QByteArray frameStream(int frames)
{
    QByteArray bytes(frames * ServerFrameSize, Qt::Uninitialized);
    // Byte i is (7·i + 13·(i / ServerFrameSize) + 1) & 0xFF; with frames of 129 bytes, byte 0 is
    // 1, byte 1 is 8, and byte 129 is (903 + 13 + 1) & 0xFF = 149. Because 7 is odd, any 129
    // consecutive values of 7·i differ modulo 256.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / ServerFrameSize * 13 + 1) & 0xFF);
    return bytes;
}

// The connection as a script: bytes arrive with feed(), each ReceiveFrames
// call is one read event.
class ScriptSource : public FrameSource
{
public:
    // One logged read: how many bytes the receiver held before the call, and how many it asked
    // for.
    struct ReadCall {
        int pendingBefore;
        qint64 max;
    };

    QByteArray waiting;
    qint64 readLimit = -1;       // at most this much per read, when >= 0
    int failAtRead = -1;         // this read (counted from 0) reports failure
    qint64 failValue = -1;
    // Set only when pendingBefore should be logged; otherwise 0 is recorded.
    const FrameReceiver *receiver = nullptr;
    std::vector<ReadCall> calls;

    void feed(const QByteArray &bytes) { waiting += bytes; }

    qint64 bytesAvailable() override { return waiting.size(); }
    qint64 read(char *data, qint64 max) override
    {
        // The call is logged before the failure check, so a failed read still counts toward the
        // index failAtRead is matched against.
        calls.push_back({receiver ? receiver->pendingCount() : 0, max});
        if (int(calls.size()) - 1 == failAtRead)
            return failValue;
        // A read returns the least of max, what is waiting and readLimit, and removes only that
        // much, so bytes never read stay for the next event.
        qint64 n = std::min<qint64>(max, waiting.size());
        if (readLimit >= 0)
            n = std::min(n, readLimit);
        std::memcpy(data, waiting.constData(), size_t(n));
        waiting.remove(0, n);
        return n;
    }
};

struct Collector {
    QByteArray frames; // the dispatched frames back to back
    int count = 0;
    // The returned handler points at this Collector, so the Collector must outlive every
    // receiveFrames call that uses it.
    std::function<void(const ServerFrame &)> sink()
    {
        return [this](const ServerFrame &frame) {
            frames.append(TestKit::bytesOf(frame));
            ++count;
        };
    }
};

QByteArray pendingOf(const FrameReceiver &r)
{
    // The bytes the receiver holds: pendingCount() bytes from pendingBytes().
    return TestKit::bytesOf(r.pendingBytes(), r.pendingCount());
}

// After `received` bytes of stream: every whole frame went out in order and
// the rest waits as the pending bytes.
void checkState(const QByteArray &stream, qsizetype received, const Collector &c, const FrameReceiver &r)
{
    // With 300 bytes received, whole is 2: the first 258 stream bytes must have gone out as two
    // frames, and the 42 bytes from 258 to 299 must be pending.
    const qsizetype whole = received / ServerFrameSize;
    QCOMPARE(c.count, int(whole));
    QCOMPARE(c.frames, stream.left(whole * ServerFrameSize));
    QCOMPARE(r.pendingCount(), int(received % ServerFrameSize));
    QCOMPARE(pendingOf(r), stream.mid(whole * ServerFrameSize, received % ServerFrameSize));
}

} // namespace

class TestFrameReceiver : public QObject
{
    Q_OBJECT

private slots:
    void readEvents_data()
    {
        QTest::addColumn<QList<int>>("events");         // bytes arriving before each read event
        QTest::addColumn<QList<int>>("framesAfter");    // frames dispatched so far, after each event
        QTest::addColumn<QList<int>>("pendingAfter");

        // In "300 leaves 42", the first event gives 2 frames and 42 pending bytes, and 87 more
        // make 42 + 87 = 129, the third frame.
        QTest::newRow("100 then 29") << QList<int>{100, 29} << QList<int>{0, 1} << QList<int>{100, 0};
        QTest::newRow("387 in one read") << QList<int>{387} << QList<int>{3} << QList<int>{0};
        QTest::newRow("300 leaves 42, then the rest")
            << QList<int>{300, 87} << QList<int>{2, 3} << QList<int>{42, 0};
        QTest::newRow("exactly one frame") << QList<int>{129} << QList<int>{1} << QList<int>{0};
        QTest::newRow("byte by byte into a frame")
            << QList<int>{1, 1, 126, 1} << QList<int>{0, 0, 0, 1} << QList<int>{1, 2, 128, 0};
        QTest::newRow("128 pending, then a frame and a byte")
            << QList<int>{128, 131} << QList<int>{0, 2} << QList<int>{128, 1};
        // 12 900 bytes in one event exceed what a single read may fetch, so the receiver must read
        // several times within the event.
        QTest::newRow("more than the assembly buffer at once")
            << QList<int>{129 * 100} << QList<int>{100} << QList<int>{0};
        // 70 pending bytes plus 12 835 new ones make 12 905, that is 100 frames and 5 left over.
        QTest::newRow("more than the buffer behind pending bytes")
            << QList<int>{70, 129 * 70 - 70 + 129 * 30 + 5} << QList<int>{0, 100} << QList<int>{70, 5};
        QTest::newRow("nothing waiting") << QList<int>{0, 129} << QList<int>{0, 1} << QList<int>{0, 0};
    }
    void readEvents()
    {
        QFETCH(QList<int>, events);
        QFETCH(QList<int>, framesAfter);
        QFETCH(QList<int>, pendingAfter);

        int total = 0;
        for (int n : events)
            total += n;
        // One extra frame is generated and then cut back to total bytes, so the stream may end
        // inside a frame.
        const QByteArray stream = frameStream(total / ServerFrameSize + 1).left(total);

        FrameReceiver receiver;
        ScriptSource source;
        source.receiver = &receiver;
        Collector collector;
        qsizetype fed = 0;
        for (int i = 0; i < events.size(); ++i) {
            source.feed(stream.mid(fed, events[i]));
            fed += events[i];
            receiver.receiveFrames(source, collector.sink());
            QCOMPARE(collector.count, framesAfter[i]);
            QCOMPARE(receiver.pendingCount(), pendingAfter[i]);
            checkState(stream, fed, collector, receiver);
            // The receiver keeps reading within one event until the source is empty; nothing is
            // left on the source for a later event.
            QVERIFY(source.waiting.isEmpty());
        }
        // Never asked for more than fits behind the pending bytes.
        for (const auto &call : source.calls) {
            // Each read asks for at least one byte and never for more than the assembly buffer has
            // room for behind the pending bytes.
            QVERIFY(call.max > 0);
            QVERIFY2(call.pendingBefore + call.max <= FrameReceiver::AssemblyBufferSize,
                     qPrintable(QString::number(call.pendingBefore + call.max)));
        }
    }

    // Frames of several types split into two read events at every offset.
    void splitAtEveryOffset()
    {
        const QByteArray stream = frameStream(5);
        // Cuts run from 0 to all 645 bytes, both ends included, so an empty first or second event
        // is covered too.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            FrameReceiver receiver;
            ScriptSource source;
            Collector collector;
            source.feed(stream.left(cut));
            receiver.receiveFrames(source, collector.sink());
            checkState(stream, cut, collector, receiver);
            source.feed(stream.mid(cut));
            receiver.receiveFrames(source, collector.sink());
            checkState(stream, stream.size(), collector, receiver);
            // The first failing cut is reported and the loop stops, rather than logging hundreds
            // of failures.
            if (QTest::currentTestFailed()) {
                qWarning("cut at %d", cut);
                return;
            }
        }
    }

    // The same stream in read events of every chunk size, and in short reads
    // of every size within one event.
    void everyChunkSize()
    {
        const QByteArray stream = frameStream(5);
        for (int chunk = 1; chunk <= stream.size(); ++chunk) {
            FrameReceiver receiver;
            ScriptSource source;
            Collector collector;
            for (qsizetype fed = 0; fed < stream.size(); fed += chunk) {
                source.feed(stream.mid(fed, chunk));
                receiver.receiveFrames(source, collector.sink());
                checkState(stream, std::min<qsizetype>(fed + chunk, stream.size()), collector, receiver);
            }

            FrameReceiver oneEvent;
            ScriptSource shortReads;
            // The whole stream now waits in one event, but each read returns at most chunk bytes,
            // so the receiver has to loop over short reads.
            shortReads.readLimit = chunk;
            Collector all;
            shortReads.feed(stream);
            oneEvent.receiveFrames(shortReads, all.sink());
            checkState(stream, stream.size(), all, oneEvent);
            if (QTest::currentTestFailed()) {
                qWarning("chunk size %d", chunk);
                return;
            }
        }
    }

    void failedReadKeepsPendingBytes_data()
    {
        QTest::addColumn<qint64>("failValue");
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("very negative") << qint64(-100000);
        QTest::newRow("zero although bytes wait") << qint64(0);
    }
    void failedReadKeepsPendingBytes()
    {
        QFETCH(qint64, failValue);
        const QByteArray stream = frameStream(3);
        FrameReceiver receiver;
        ScriptSource source;
        Collector collector;
        source.feed(stream.left(100));
        receiver.receiveFrames(source, collector.sink());
        QCOMPARE(receiver.pendingCount(), 100);

        source.feed(stream.mid(100));
        // The next logged read is the one that fails.
        source.failAtRead = int(source.calls.size());
        source.failValue = failValue;
        receiver.receiveFrames(source, collector.sink());
        // A negative or zero return ends the event: no frame is dispatched and the 100 pending
        // bytes stay, even though bytes are waiting.
        checkState(stream, 100, collector, receiver);

        // The bytes are still on the connection; the next event takes them.
        receiver.receiveFrames(source, collector.sink());
        checkState(stream, stream.size(), collector, receiver);
    }

    void failureLaterInTheEventKeepsWhatWasTaken()
    {
        // The first pass fills the assembly buffer, the second read fails.
        const QByteArray stream = frameStream(100);
        FrameReceiver receiver;
        ScriptSource source;
        Collector collector;
        source.feed(stream);
        // Read 0 succeeds with a full assembly buffer and read 1 fails; the frames from read 0 are
        // still dispatched and its remainder is kept.
        source.failAtRead = 1;
        receiver.receiveFrames(source, collector.sink());
        checkState(stream, FrameReceiver::AssemblyBufferSize, collector, receiver);
        receiver.receiveFrames(source, collector.sink());
        checkState(stream, stream.size(), collector, receiver);
    }

    void clearForgetsPendingBytes()
    {
        const QByteArray stream = frameStream(2);
        FrameReceiver receiver;
        ScriptSource source;
        Collector collector;
        source.feed(stream.left(42));
        receiver.receiveFrames(source, collector.sink());
        QCOMPARE(receiver.pendingCount(), 42);
        // clear() drops the 42 bytes held from a connection that is gone.
        receiver.clear();
        QCOMPARE(receiver.pendingCount(), 0);
        // A new connection's first byte starts a frame.
        source.feed(stream.mid(ServerFrameSize));
        receiver.receiveFrames(source, collector.sink());
        QCOMPARE(collector.count, 1);
        // Only the second frame comes out, with none of the 42 cleared bytes in front of it.
        QCOMPARE(collector.frames, stream.mid(ServerFrameSize));
        QCOMPARE(receiver.pendingCount(), 0);
    }

    void nothingWrittenPastTheBuffers()
    {
        // marker lies right behind the receiver in the same allocation, so a write beyond the
        // receiver would change its 0xA5 bytes.
        struct Guarded {
            FrameReceiver receiver;
            uint8_t marker[512];
        };
        auto guarded = std::make_unique<Guarded>();
        std::memset(guarded->marker, 0xA5, sizeof guarded->marker);

        const QByteArray stream = frameStream(300);
        // First events of 0, 1, 128 and 8323 to 8325 bytes leave different pending remainders and
        // buffer fills before the rest of the 38 700 bytes arrives.
        for (int first : {0, 1, 128, 8323, 8324, 8325}) {
            ScriptSource source;
            Collector collector;
            // The same receiver serves every round, so clear() starts each round with nothing
            // pending.
            guarded->receiver.clear();
            source.feed(stream.left(first));
            guarded->receiver.receiveFrames(source, collector.sink());
            source.feed(stream.mid(first));
            guarded->receiver.receiveFrames(source, collector.sink());
            checkState(stream, stream.size(), collector, guarded->receiver);
        }
        for (uint8_t byte : guarded->marker)
            QCOMPARE(byte, uint8_t(0xA5));
    }

    // A handler that lets the next read event in (an event loop inside it)
    // must not reorder or lose frames.
    void nestedReadEventKeepsOrder()
    {
        const QByteArray stream = frameStream(6);
        FrameReceiver receiver;
        ScriptSource source;
        Collector collector;
        std::function<void(const ServerFrame &)> handler;
        // The handler reaches itself through the std::function, so the nested receiveFrames call
        // uses the same handler; only the first frame feeds bytes and nests.
        handler = [&](const ServerFrame &frame) {
            collector.sink()(frame);
            if (collector.count == 1) {
                // Frames 4 to 6 are fed and read while frame 1 is being handled, yet frames 2 and
                // 3, already taken in, must still come out before them.
                source.feed(stream.mid(3 * ServerFrameSize));
                receiver.receiveFrames(source, handler);
            }
        };
        source.feed(stream.left(3 * ServerFrameSize));
        receiver.receiveFrames(source, handler);
        checkState(stream, stream.size(), collector, receiver);
    }
};

QTEST_GUILESS_MAIN(TestFrameReceiver)
#include "tst_framereceiver.moc"
