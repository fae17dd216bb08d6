/*
 * Checks how single server frames turn into client actions. dispatchFrame gets one frame at a
 * time, and a local recorder turns each action it calls into a log line, so a row compares the
 * whole ordered list of effects, including no effect at all. frameBytes builds each frame over
 * letter noise, so any byte the dispatcher reads past a field's end would show up in the log. A
 * separate table checks addressFromServer, the filter for addresses the server asks the client to
 * open. A last test passes two frames through a FrameReceiver before they are dispatched.
 */
#include "session/dispatch.h"
#include "session/framereceiver.h"

#include "files/gbk.h"
#include "tests/common/testkit.h"

#include <QTest>

#include <cstring>

using TestKit::gbk;

namespace {

// Implements FrameActions directly, unlike the recorder in sessionfakes.h, and logs one prefixed
// line per call with byte records in hex, so a single QStringList comparison covers both content
// and call order.
class RecordingActions : public FrameActions
{
public:
    QStringList log;

    void startClientUpdate(const char (&updateMd5)[33]) override
    {
        // All 33 bytes go into the line, terminator included, so the rows can see what the
        // dispatcher put into byte 32 and behind a short digest.
        log << QStringLiteral("update:") + QString::fromLatin1(QByteArray(updateMd5, 33).toHex());
    }
    void showPopupNotice(const QString &text, const QString &link) override
    {
        log << QStringLiteral("popup:%1|%2").arg(text, link);
    }
    void showMessageWindow() override { log << QStringLiteral("message"); }
    void appendGame(const GameEntry &record) override
    {
        log << QStringLiteral("game:") + QString::fromLatin1(TestKit::bytesOf(&record, 112).toHex());
    }
    void appendRoom(const RoomEntry &record) override
    {
        log << QStringLiteral("room:") + QString::fromLatin1(TestKit::bytesOf(&record, 48).toHex());
    }
    void resetCatalog() override { log << QStringLiteral("reset"); }
    void rebuildCatalogView() override { log << QStringLiteral("rebuild"); }
    // Only the login result receives the whole frame, so this line holds the hex of every frame
    // byte.
    void loginResult(const ServerFrame &frame) override
    {
        log << QStringLiteral("login:") + QString::fromLatin1(TestKit::bytesOf(frame).toHex());
    }
    void openAddress(const QUrl &address) override { log << QStringLiteral("open:") + address.toString(); }
};

// A frame of the given type whose unused bytes carry noise, with fields
// written at their frame offsets.
QByteArray frameBytes(uint8_t type, const QList<QPair<int, QByteArray>> &fields = {})
{
    QByteArray frame(ServerFrameSize, Qt::Uninitialized);
    // Byte i becomes 0x41 + i % 26, cycling 'A' to 'Z' (byte 3 is 'D'), so a field read beyond its
    // terminator would pull these letters into the log.
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(0x41 + i % 26);
    frame[0] = char(type);
    // Each field is written over exactly its own length, so the frame keeps ServerFrameSize bytes
    // as long as every field ends inside it.
    for (const auto &[offset, bytes] : fields)
        frame.replace(offset, bytes.size(), bytes);
    return frame;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QStringList dispatch(const QByteArray &bytes)
{
    ServerFrame frame;
    // A fresh recorder per call means the returned log holds only what this one frame caused.
    std::memcpy(&frame, bytes.constData(), sizeof frame);
    RecordingActions actions;
    dispatchFrame(frame, actions);
    return actions.log;
}

// One read of the whole byte stream.
class OneRead : public FrameSource
{
public:
    QByteArray bytes;
    // Offers everything left in one go, and read hands out up to max bytes and drops them, so the
    // receiver may take the stream in one or several reads of the same event.
    qint64 bytesAvailable() override { return bytes.size(); }
    qint64 read(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, bytes.size());
        std::memcpy(data, bytes.constData(), size_t(n));
        bytes.remove(0, n);
        return n;
    }
};

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

private slots:
    void frameTypes_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("expected");

        // The digest field is 32 characters and a NUL, the 33 bytes startClientUpdate receives.
        const QByteArray digest("0123456789ABCDEF0123456789ABCDEF");
        const QString digestHex = hexOf(digest + QByteArray(1, 0));
        const QByteArray digestField = digest + QByteArray(1, 0);

        // These frames carry a payload that would make a valid update (sub-code 2 at offset 3,
        // digest at offset 4), so only their type byte keeps them silent.
        for (int type : {0, 4, 5, 12, 13, 64, 127, 0x80, 0x88, 0xF5, 0xFF})
            QTest::newRow(qPrintable(QStringLiteral("type %1 ignored").arg(type)))
                << frameBytes(uint8_t(type), {{3, QByteArray(1, 2)}, {4, digestField}}) << QStringList();

        // Sub-codes 2 and 127 start an update, while 0, 1, 0x80 and 0xFF do not; the tested values
        // agree with reading the byte as signed and requiring more than 1.
        QTest::newRow("update, sub-code 2") << frameBytes(1, {{3, QByteArray(1, 2)}, {4, digestField}})
                                            << QStringList{"update:" + digestHex};
        QTest::newRow("update, sub-code 127") << frameBytes(1, {{3, QByteArray(1, 127)}, {4, digestField}})
                                              << QStringList{"update:" + digestHex};
        for (int sub : {1, 0, 0x80, 0xFF})
            QTest::newRow(qPrintable(QStringLiteral("update, sub-code 0x%1 ignored").arg(sub, 0, 16)))
                << frameBytes(1, {{3, QByteArray(1, char(sub))}, {4, digestField}}) << QStringList();
        // The digest is cut at its first NUL and the rest is zeroed: "ABC" and then 30 zero bytes,
        // not the noise letters that follow the NUL in the frame.
        QTest::newRow("update, short digest padded with zeros")
            << frameBytes(1, {{3, QByteArray(1, 2)}, {4, QByteArray("ABC\0", 4)}})
            << QStringList{"update:" + hexOf(QByteArray("ABC") + QByteArray(30, 0))};
        // With 33 non-NUL bytes the last one is replaced by a terminator: 32 'F' and one zero.
        QTest::newRow("update, digest without NUL stays terminated")
            << frameBytes(1, {{3, QByteArray(1, 2)}, {4, QByteArray(33, 'F')}})
            << QStringList{"update:" + hexOf(QByteArray(32, 'F') + QByteArray(1, 0))};

        // The popup text starts at offset 4 and the link at offset 64, each decoded from GBK up to
        // its NUL.
        QTest::newRow("popup notice")
            << frameBytes(2, {{4, gbk("新游戏《塔凛麻将》上线") + QByteArray(1, 0)},
                              {64, QByteArray("http://127.0.0.1:8080/news/1.htm", 33)}})
            << QStringList{"popup:新游戏《塔凛麻将》上线|http://127.0.0.1:8080/news/1.htm"};
        // With 60 bytes each and no NUL, the text stops at offset 64 and the link at 124, so
        // neither takes in the next field or the noise behind it.
        QTest::newRow("popup, fields filled to the last byte")
            << frameBytes(2, {{4, QByteArray(60, 'a')}, {64, QByteArray(60, 'b')}})
            << QStringList{"popup:" + QString(60, 'a') + "|" + QString(60, 'b')};
        // Popup links are not filtered the way type 11 addresses are: a file link reaches
        // showPopupNotice unchanged.
        QTest::newRow("popup, link handed over as it came")
            << frameBytes(2, {{4, QByteArray("x", 2)}, {64, QByteArray("file:///bin/sh", 15)}})
            << QStringList{"popup:x|file:///bin/sh"};
        QTest::newRow("popup, empty texts") << frameBytes(2, {{4, QByteArray(1, 0)}, {64, QByteArray(1, 0)}})
                                            << QStringList{"popup:|"};

        QTest::newRow("message window") << frameBytes(3) << QStringList{"message"};

        // Games and rooms hand over their 112 and 48 bytes from offset 3 untouched, noise
        // included.
        const QByteArray game = frameBytes(6);
        QTest::newRow("game entry") << game << QStringList{"game:" + hexOf(game.mid(3, 112))};
        // Record bytes with the high bit set also pass through unchanged.
        const QByteArray room = frameBytes(7, {{3, QByteArray("\x0c\0\0\0\xff\xff\xff\xff", 8)}});
        QTest::newRow("room entry") << room << QStringList{"room:" + hexOf(room.mid(3, 48))};

        // Every login-result sub-code, 0 and 0xFF included, reaches loginResult with the whole
        // frame; the dispatcher does not judge it.
        for (int sub : {1, 0, 0xFF}) {
            const QByteArray login = frameBytes(8, {{3, QByteArray(1, char(sub))}});
            QTest::newRow(qPrintable(QStringLiteral("login result %1").arg(sub)))
                << login << QStringList{"login:" + hexOf(login)};
        }

        QTest::newRow("catalog reset") << frameBytes(9) << QStringList{"reset"};
        QTest::newRow("catalog done") << frameBytes(10) << QStringList{"rebuild"};

        QTest::newRow("address")
            << frameBytes(11, {{3, QByteArray("http://127.0.0.1:8080/vip/", 27)}})
            << QStringList{"open:http://127.0.0.1:8080/vip/"};
        QTest::newRow("address without scheme")
            << frameBytes(11, {{3, QByteArray("www.tavrin.com/bbs", 19)}})
            << QStringList{"open:http://www.tavrin.com/bbs"};
        QTest::newRow("address of a program refused")
            << frameBytes(11, {{3, QByteArray("/usr/bin/xterm", 15)}}) << QStringList();
        // All 120 bytes from offset 3 are used even without a NUL, and none of the noise behind
        // them.
        QTest::newRow("address filling its 120 bytes")
            << frameBytes(11, {{3, "http://a.com/" + QByteArray(107, 'x')}})
            << QStringList{"open:http://a.com/" + QString(107, 'x')};
    }
    void frameTypes()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, expected);
        QCOMPARE(dispatch(frame), expected);
    }

    void addressFromServer_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected"); // empty: refused

        QTest::newRow("http") << QByteArray("http://www.tavrin.com/news/") << "http://www.tavrin.com/news/";
        QTest::newRow("https") << QByteArray("https://pay.tavrin.com/?uid=5") << "https://pay.tavrin.com/?uid=5";
        QTest::newRow("upper-case scheme") << QByteArray("HTTP://www.tavrin.com/") << "http://www.tavrin.com/";
        QTest::newRow("no scheme") << QByteArray("www.tavrin.com") << "http://www.tavrin.com";
        QTest::newRow("no scheme, with port") << QByteArray("127.0.0.1:8080/mini/main/")
                                               << "http://127.0.0.1:8080/mini/main/";
        QTest::newRow("host name with port") << QByteArray("localhost:8080") << "http://localhost:8080";
        // A leading // only gets the http: prefix.
        QTest::newRow("scheme-relative") << QByteArray("//www.tavrin.com/x") << "http://www.tavrin.com/x";
        QTest::newRow("blanks around") << QByteArray("  http://a.com/  ") << "http://a.com/";
        // The explicit length of 23 keeps the NUL and the file link behind it in the input; only
        // the part before the NUL counts.
        QTest::newRow("text after the NUL ignored") << QByteArray("http://a.com/\0file:///x", 23)
                                                    << "http://a.com/";
        QTest::newRow("GBK path") << gbk("http://a.com/新闻") << "http://a.com/新闻";

        // Every row expecting an empty result is refused: any scheme other than http and https,
        // file and program paths, and text without a host.
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << "";
        QTest::newRow("file, upper case") << QByteArray("FILE:///bin/sh") << "";
        QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << "";
        QTest::newRow("data") << QByteArray("data:text/html,<b>x</b>") << "";
        QTest::newRow("mailto") << QByteArray("mailto:a@tavrin.com") << "";
        QTest::newRow("ftp") << QByteArray("ftp://tavrin.com/x") << "";
        QTest::newRow("other scheme") << QByteArray("steam://run/10") << "";
        QTest::newRow("absolute program path") << QByteArray("/usr/bin/xterm") << "";
        QTest::newRow("program with blanks") << QByteArray("/opt/my games/run.sh -x") << "";
        QTest::newRow("windows program path") << QByteArray("C:\\Windows\\system32\\cmd.exe") << "";
        QTest::newRow("windows share") << QByteArray("\\\\server\\share\\setup.exe") << "";
        QTest::newRow("home path") << QByteArray("~/bin/x") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("only NUL") << QByteArray(1, 0) << "";
        QTest::newRow("blanks only") << QByteArray("   ") << "";
        QTest::newRow("scheme without host") << QByteArray("http://") << "";
        QTest::newRow("http without slashes") << QByteArray("http:/etc/passwd") << "";
    }
    void addressFromServer()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const auto url = ::addressFromServer(text);
        QCOMPARE(url ? url->toString() : QString(), expected);
        // Acceptance must also match addressFromText applied after Gbk::fieldBytes and
        // Gbk::decode, so both ways into the check agree on every row.
        QCOMPARE(url.has_value(), addressFromText(Gbk::decode(Gbk::fieldBytes(text.constData(), size_t(text.size()))))
                                      .has_value());
    }

    void twoNoticesInOneRead()
    {
        OneRead source;
        // Two whole frames arrive in a single read; the second link comes back as "a.com" without
        // an http prefix, because popup links are passed on as they came.
        source.bytes = frameBytes(2, {{4, gbk("第一条") + QByteArray(1, 0)}, {64, QByteArray(1, 0)}}) +
                       frameBytes(2, {{4, gbk("第二条") + QByteArray(1, 0)}, {64, QByteArray("a.com", 6)}});
        FrameReceiver receiver;
        RecordingActions actions;
        // The receiver splits the read into frames and calls the handler once per frame, in stream
        // order.
        receiver.receiveFrames(source, [&actions](const ServerFrame &frame) { dispatchFrame(frame, actions); });
        QCOMPARE(actions.log, (QStringList{"popup:第一条|", "popup:第二条|a.com"}));
    }
};

QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
