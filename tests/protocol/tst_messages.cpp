// The server's messages both ways: what the portal encodes the client
// decodes to the same value, byte for byte, and texts that do not fit are
// refused with the reason. Frames as a peer may send them decode to what the
// client acts on, and only safe addresses are let through.

#include "files/gbk.h"
#include "protocol/messages.h"
#include "tests/common/testkit.h"

#include <QTest>

// Lets the message variant go through QTest data columns, which roundTrip_data and refused_data
// need.
Q_DECLARE_METATYPE(ServerMessage::Any)

using namespace ServerMessage;
using TestKit::gbk;

namespace {

// Raw view of ServerFrameSize bytes, used to compare two encodings byte for byte, padding and
// reserved bytes included.
QByteArray bytesOf(const ServerFrame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(&frame), ServerFrameSize);
}

// Zero-fills first, then copies at most sizeof frame bytes. A short input leaves the tail zero,
// and a longer one is cut rather than written past the frame.
ServerFrame frameOf(const QByteArray &bytes)
{
    ServerFrame frame;
    std::memset(&frame, 0, sizeof frame);
    std::memcpy(&frame, bytes.constData(), std::min<std::size_t>(sizeof frame, std::size_t(bytes.size())));
    return frame;
}

// A negative id and a GBK name, so the round trip covers signed fields and two-byte characters as
// well as plain ASCII.
Game someGame()
{
    Game game;
    game.record.id = -2;
    game.record.version = 7;
    game.record.kind = GameKind::Both;
    Gbk::setField(game.record.name, sizeof game.record.name, *Gbk::encode(QStringLiteral("中国象棋")));
    Gbk::setField(game.record.downloadAddress, sizeof game.record.downloadAddress, "http://games.example/2.exe");
    // Bytes no field explains travel unchanged.
    std::memset(game.record.reserved, 0xa5, sizeof game.record.reserved);
    return game;
}

// The name needs GBK while the launch text is plain ASCII, so both kinds of text field are
// covered.
Room someRoom()
{
    Room room;
    room.record.gameId = 2;
    room.record.launchNumber = 77;
    Gbk::setField(room.record.name, sizeof room.record.name, *Gbk::encode(QStringLiteral("新手房")));
    Gbk::setField(room.record.launchText, sizeof room.record.launchText, "T 77");
    return room;
}

// A frame of the given type whose unused bytes carry noise, with fields
// written at their frame offsets.
QByteArray frameBytes(uint8_t type, const QList<QPair<int, QByteArray>> &fields = {})
{
    QByteArray frame(ServerFrameSize, Qt::Uninitialized);
    // Byte i gets 0x41 + i % 26, the letters A to Z in turn. No byte is zero, so a field read past
    // its end picks up letters instead of stopping by chance.
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(0x41 + i % 26);
    // Fields written afterwards overwrite the noise at their offsets; one given without a trailing
    // NUL runs straight into the noise.
    frame[0] = char(type);
    for (const auto &[offset, bytes] : fields)
        frame.replace(offset, bytes.size(), bytes);
    return frame;
}

// Hex without separators, so a raw record or digest compares as one string.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// What the client acts on in a frame: its message, less the updates it
// ignores and the addresses it may not open.
QStringList actedOn(const QByteArray &bytes)
{
    // A frame that decodes to nothing also gives an empty list, so the data rows treat an unknown
    // type like an ignored message.
    const auto message = decode(frameOf(bytes));
    if (!message)
        return {};
    return std::visit(
        [](const auto &m) -> QStringList {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ClientUpdate>) {
                // The data rows expect sub-codes 2 and 127 to announce an update, and 1, 0, 0x80
                // and 0xFF not to.
                if (!m.announcesUpdate())
                    return {};
                // Padded with NULs to the field size: digest ABC shows as ABC and 30 zeros, and a
                // 32-byte digest as its bytes and one zero.
                return {"update:" + hexOf(m.digest.leftJustified(FrameLayout::UpdateDigestSize, '\0'))};
            } else if constexpr (std::is_same_v<M, PopupNotice>) {
                return {QStringLiteral("popup:%1|%2").arg(m.text, m.link)};
            } else if constexpr (std::is_same_v<M, MessageWindow>) {
                return {"message"};
            } else if constexpr (std::is_same_v<M, Game> || std::is_same_v<M, Room>) {
                // Records are compared as raw bytes, so every record byte, including ones no field
                // names, must leave decoding unchanged.
                const QByteArray record(reinterpret_cast<const char *>(&m.record), sizeof m.record);
                return {(std::is_same_v<M, Game> ? "game:" : "room:") + hexOf(record)};
            } else if constexpr (std::is_same_v<M, LoginResult>) {
                const QByteArray block(reinterpret_cast<const char *>(m.accountBlock.data()), int(m.accountBlock.size()));
                // The sub-code goes first as one byte, then the whole account block, matching the
                // 1 + AccountBlockSize bytes the data rows take from offset 3.
                return {"login:" + hexOf(char(m.subCode) + block)};
            } else if constexpr (std::is_same_v<M, CatalogReset>) {
                return {"reset"};
            } else if constexpr (std::is_same_v<M, CatalogDone>) {
                return {"rebuild"};
            } else {
                // The remaining alternative is the open-address message. It counts as acted on
                // only when addressToOpen yields a URL, so a refused address gives nothing.
                const auto url = addressToOpen(m.address);
                return url ? QStringList{"open:" + url->toString()} : QStringList();
            }
        },
        *message);
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<Any>("message");
        QTest::addColumn<int>("type");
        QTest::newRow("client update") << Any(ClientUpdate {2, "0123456789abcdef0123456789ABCDEF"}) << 1;
        QTest::newRow("client update, sub-code 0, no digest") << Any(ClientUpdate {0, {}}) << 1;
        QTest::newRow("client update, negative sub-code") << Any(ClientUpdate {-3, "abc"}) << 1;
        QTest::newRow("notice") << Any(PopupNotice {QStringLiteral("今晚八点比赛"), QStringLiteral("http://x.example/a")})
                                << 2;
        // 29 Chinese characters and one letter: 59 bytes, the most a field holds.
        QTest::newRow("notice filling its fields")
            << Any(PopupNotice {QString(29, QChar(0x4e2d)) + u'a', QString(59, u'l')}) << 2;
        QTest::newRow("empty notice") << Any(PopupNotice {}) << 2;
        QTest::newRow("message window") << Any(MessageWindow {}) << 3;
        QTest::newRow("game") << Any(someGame()) << 6;
        QTest::newRow("room") << Any(someRoom()) << 7;
        QTest::newRow("login accepted") << Any(LoginResult::accepted(123456)) << 8;
        QTest::newRow("login refused") << Any(LoginResult::refused()) << 8;
        // Sub-code -1 and block bytes 1, 8, 15 and so on make every byte distinct, so a shifted or
        // cut block would show.
        LoginResult odd;
        odd.subCode = -1;
        for (std::size_t i = 0; i < odd.accountBlock.size(); ++i)
            odd.accountBlock[i] = uint8_t(i * 7 + 1);
        QTest::newRow("login, other sub-code, whole account block") << Any(odd) << 8;
        QTest::newRow("catalog reset") << Any(CatalogReset {}) << 9;
        QTest::newRow("catalog done") << Any(CatalogDone {}) << 10;
        QTest::newRow("address") << Any(OpenAddress {QStringLiteral("http://portal.example/活动")}) << 11;
        // 119 one-byte characters plus the NUL fill the 120-byte field; refused_data shows that
        // 120 characters are one too many.
        QTest::newRow("address filling its field") << Any(OpenAddress {QString(119, u'a')}) << 11;
    }

    void roundTrip()
    {
        QFETCH(Any, message);
        QFETCH(int, type);
        QString error;
        const auto frame = encode(message, &error);
        // encode fills error when it fails, so a failing row prints the reason.
        QVERIFY2(frame, qPrintable(error));
        QCOMPARE(int(frame->type), type);
        // These bytes must be zero whatever the message.
        QCOMPARE(frame->unused[0], 0);
        QCOMPARE(frame->unused[1], 0);
        const auto decoded = decode(*frame);
        QVERIFY(decoded);
        // The decoded message must equal the original, not merely have the same type.
        QVERIFY(*decoded == message);
        // Nothing but the message is in the frame: encoding again gives the same bytes.
        QCOMPARE(bytesOf(*encode(*decoded)), bytesOf(*frame));
    }

    void refused_data()
    {
        QTest::addColumn<Any>("message");
        QTest::addColumn<QString>("reason");
        // 30 characters of two GBK bytes each make 60, one more than the text field takes.
        QTest::newRow("notice text of 60 bytes")
            << Any(PopupNotice {QString(30, QChar(0x4e2d)), {}})
            << QStringLiteral("notice text is 60 GBK bytes; at most 59 fit");
        // U+1F600 has no GBK form, so the link is refused whatever its length.
        QTest::newRow("notice link not in GBK")
            << Any(PopupNotice {QStringLiteral("ok"), QStringLiteral("http://x/\U0001F600")})
            << QStringLiteral("notice link has characters that GBK cannot hold");
        QTest::newRow("NUL in a notice")
            << Any(PopupNotice {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), {}})
            << QStringLiteral("notice text must not contain a NUL character");
        QTest::newRow("address of 120 bytes")
            << Any(OpenAddress {QString(120, u'a')}) << QStringLiteral("address is 120 GBK bytes; at most 119 fit");
        // The digest may hold 32 bytes, one less than the 33 that decoding pads to.
        QTest::newRow("digest of 33 bytes")
            << Any(ClientUpdate {2, QByteArray(33, 'a')})
            << QStringLiteral("the update digest is 33 GBK bytes; at most 32 fit");
    }

    void refused()
    {
        QFETCH(Any, message);
        QFETCH(QString, reason);
        QString error;
        // A refusal is a missing frame plus an exact reason, so the wording of each reason is part
        // of the contract.
        QVERIFY(!encode(message, &error));
        QCOMPARE(error, reason);
    }

    void typesWithoutAMessage_data()
    {
        QTest::addColumn<int>("type");
        // The char cast stores -1 and -128 as bytes 0xFF and 0x80.
        for (int type : {0, 4, 5, 12, 127, -1, -128})
            QTest::addRow("%d", type) << type;
    }

    void typesWithoutAMessage()
    {
        QFETCH(int, type);
        // Every other byte is 'x', so only the type can make decoding fail.
        QByteArray bytes(ServerFrameSize, 'x');
        bytes[0] = char(type);
        QVERIFY(!decode(frameOf(bytes)));
    }

    // Frames as a peer may send them, noise in every byte no field holds.
    void decodedAsTheClientActs_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("expected");

        const QByteArray digest("0123456789ABCDEF0123456789ABCDEF");
        const QString digestHex = hexOf(digest + QByteArray(1, 0));
        // 32 digits and a NUL fill the 33-byte digest field that starts at offset 4.
        const QByteArray digestField = digest + QByteArray(1, 0);

        // Each ignored type carries the same sub-code and digest as a valid update, so a decoder
        // that read the fields before the type would wrongly announce one.
        for (int type : {0, 4, 5, 12, 13, 64, 127, 0x80, 0x88, 0xF5, 0xFF})
            QTest::newRow(qPrintable(QStringLiteral("type %1 ignored").arg(type)))
                << frameBytes(uint8_t(type), {{3, QByteArray(1, 2)}, {4, digestField}}) << QStringList();

        QTest::newRow("update, sub-code 2") << frameBytes(1, {{3, QByteArray(1, 2)}, {4, digestField}})
                                            << QStringList{"update:" + digestHex};
        QTest::newRow("update, sub-code 127") << frameBytes(1, {{3, QByteArray(1, 127)}, {4, digestField}})
                                              << QStringList{"update:" + digestHex};
        // Sub-codes are signed, so 0x80 and 0xFF are negative and are ignored along with 0 and 1.
        for (int sub : {1, 0, 0x80, 0xFF})
            QTest::newRow(qPrintable(QStringLiteral("update, sub-code 0x%1 ignored").arg(sub, 0, 16)))
                << frameBytes(1, {{3, QByteArray(1, char(sub))}, {4, digestField}}) << QStringList();
        // The NUL after ABC ends the digest; the noise behind it is dropped, and zeros pad the
        // field.
        QTest::newRow("update, short digest padded with zeros")
            << frameBytes(1, {{3, QByteArray(1, 2)}, {4, QByteArray("ABC\0", 4)}})
            << QStringList{"update:" + hexOf(QByteArray("ABC") + QByteArray(30, 0))};
        // 33 letters and no NUL: only 32 are kept, and the padding supplies the terminating zero.
        QTest::newRow("update, digest without NUL stays terminated")
            << frameBytes(1, {{3, QByteArray(1, 2)}, {4, QByteArray(33, 'F')}})
            << QStringList{"update:" + hexOf(QByteArray(32, 'F') + QByteArray(1, 0))};

        // The text from offset 4 is GBK and must decode back to the same Chinese characters; the
        // link starts at 64.
        QTest::newRow("popup notice")
            << frameBytes(2, {{4, gbk("新游戏《塔凛麻将》上线") + QByteArray(1, 0)},
                              {64, QByteArray("http://127.0.0.1:8080/news/1.htm", 33)}})
            << QStringList{"popup:新游戏《塔凛麻将》上线|http://127.0.0.1:8080/news/1.htm"};
        // Sixty bytes and no NUL in each field: decoding keeps both whole, though encode refuses
        // 60. The text stops at 64, where the link begins.
        QTest::newRow("popup, fields filled to the last byte")
            << frameBytes(2, {{4, QByteArray(60, 'a')}, {64, QByteArray(60, 'b')}})
            << QStringList{"popup:" + QString(60, 'a') + "|" + QString(60, 'b')};
        // The link is checked when the player opens it.
        QTest::newRow("popup, link handed over as it came")
            << frameBytes(2, {{4, QByteArray("x", 2)}, {64, QByteArray("file:///bin/sh", 15)}})
            << QStringList{"popup:x|file:///bin/sh"};
        QTest::newRow("popup, empty texts") << frameBytes(2, {{4, QByteArray(1, 0)}, {64, QByteArray(1, 0)}})
                                            << QStringList{"popup:|"};

        // Message window, catalog reset and catalog done carry nothing the client reads, so the
        // noise in their bodies must change nothing.
        QTest::newRow("message window") << frameBytes(3) << QStringList{"message"};

        const QByteArray game = frameBytes(6);
        // The game record is the 112 bytes from offset 3, all noise here, handed on exactly as
        // they came.
        QTest::newRow("game entry") << game << QStringList{"game:" + hexOf(game.mid(3, 112))};
        // The room record is the 48 bytes from offset 3, starting with bytes 0c 00 00 00 ff ff ff
        // ff.
        const QByteArray room = frameBytes(7, {{3, QByteArray("\x0c\0\0\0\xff\xff\xff\xff", 8)}});
        QTest::newRow("room entry") << room << QStringList{"room:" + hexOf(room.mid(3, 48))};

        // The sub-code and the account block; the bytes after it are no one's.
        for (int sub : {1, 0, 0xFF}) {
            // No login sub-code is filtered: 1, 0 and 0xFF each come through with the account
            // block.
            const QByteArray login = frameBytes(8, {{3, QByteArray(1, char(sub))}});
            QTest::newRow(qPrintable(QStringLiteral("login result %1").arg(sub)))
                << login << QStringList{"login:" + hexOf(login.mid(3, 1 + FrameLayout::AccountBlockSize))};
        }

        QTest::newRow("catalog reset") << frameBytes(9) << QStringList{"reset"};
        QTest::newRow("catalog done") << frameBytes(10) << QStringList{"rebuild"};

        // 27 bytes, the address and its NUL, written at offset 3.
        QTest::newRow("address")
            << frameBytes(11, {{3, QByteArray("http://127.0.0.1:8080/vip/", 27)}})
            << QStringList{"open:http://127.0.0.1:8080/vip/"};
        // Text with no scheme is opened as http.
        QTest::newRow("address without scheme")
            << frameBytes(11, {{3, QByteArray("www.tavrin.com/bbs", 19)}})
            << QStringList{"open:http://www.tavrin.com/bbs"};
        // A bare program path is refused, so the client has nothing to act on.
        QTest::newRow("address of a program refused")
            << frameBytes(11, {{3, QByteArray("/usr/bin/xterm", 15)}}) << QStringList();
        // 13 plus 107 bytes fill the field with no NUL; the address must end at the field's end
        // and not pick up the noise behind it.
        QTest::newRow("address filling its 120 bytes")
            << frameBytes(11, {{3, "http://a.com/" + QByteArray(107, 'x')}})
            << QStringList{"open:http://a.com/" + QString(107, 'x')};
    }

    void decodedAsTheClientActs()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, expected);
        QCOMPARE(actedOn(frame), expected);
    }

    void addressToOpen_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected"); // empty: refused

        QTest::newRow("http") << QByteArray("http://www.tavrin.com/news/") << "http://www.tavrin.com/news/";
        QTest::newRow("https") << QByteArray("https://pay.tavrin.com/?uid=5") << "https://pay.tavrin.com/?uid=5";
        // The scheme comes back in lower case.
        QTest::newRow("upper-case scheme") << QByteArray("HTTP://www.tavrin.com/") << "http://www.tavrin.com/";
        QTest::newRow("no scheme") << QByteArray("www.tavrin.com") << "http://www.tavrin.com";
        QTest::newRow("no scheme, with port") << QByteArray("127.0.0.1:8080/mini/main/")
                                               << "http://127.0.0.1:8080/mini/main/";
        QTest::newRow("host name with port") << QByteArray("localhost:8080") << "http://localhost:8080";
        // A leading // gets http: before it.
        QTest::newRow("scheme-relative") << QByteArray("//www.tavrin.com/x") << "http://www.tavrin.com/x";
        QTest::newRow("blanks around") << QByteArray("  http://a.com/  ") << "http://a.com/";
        // Only the text before the first NUL counts, so the file address after it is never seen.
        QTest::newRow("text after the NUL ignored") << QByteArray("http://a.com/\0file:///x", 23)
                                                    << "http://a.com/";
        QTest::newRow("GBK path") << gbk("http://a.com/新闻") << "http://a.com/新闻";

        // Only http and https, written or implied, are let through; other schemes are refused in
        // any case.
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << "";
        QTest::newRow("file, upper case") << QByteArray("FILE:///bin/sh") << "";
        QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << "";
        QTest::newRow("data") << QByteArray("data:text/html,<b>x</b>") << "";
        QTest::newRow("mailto") << QByteArray("mailto:a@tavrin.com") << "";
        QTest::newRow("ftp") << QByteArray("ftp://tavrin.com/x") << "";
        QTest::newRow("other scheme") << QByteArray("steam://run/10") << "";
        // Program paths of either platform, shares and home paths are refused, though none has a
        // scheme.
        QTest::newRow("absolute program path") << QByteArray("/usr/bin/xterm") << "";
        QTest::newRow("program with blanks") << QByteArray("/opt/my games/run.sh -x") << "";
        QTest::newRow("windows program path") << QByteArray("C:\\Windows\\system32\\cmd.exe") << "";
        QTest::newRow("windows share") << QByteArray("\\\\server\\share\\setup.exe") << "";
        QTest::newRow("home path") << QByteArray("~/bin/x") << "";
        // Empty, NUL-only and blank text is refused, as is a scheme with no host or with a single
        // slash.
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("only NUL") << QByteArray(1, 0) << "";
        QTest::newRow("blanks only") << QByteArray("   ") << "";
        QTest::newRow("scheme without host") << QByteArray("http://") << "";
        QTest::newRow("http without slashes") << QByteArray("http:/etc/passwd") << "";
    }

    // The address of a type 11 frame, and the same text as a notice's link.
    void addressToOpen()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        // The text must fit the address field, or the copy below would run past it.
        QVERIFY(text.size() <= FrameLayout::AddressSize);
        ServerFrame frame;
        std::memset(&frame, 0, sizeof frame);
        frame.type = FrameType::OpenAddress;
        // The frame was zeroed, so a text shorter than the field is followed by a NUL.
        std::memcpy(frame.body, text.constData(), std::size_t(text.size()));
        const auto message = decode(frame);
        QVERIFY(message);
        const auto url = ServerMessage::addressToOpen(std::get<OpenAddress>(*message).address);
        QCOMPARE(url ? url->toString() : QString(), expected);
        // The same bytes read directly, as a notice link is, must give the same URL or the same
        // refusal.
        QCOMPARE(ServerMessage::addressToOpen(Gbk::fieldText(text.constData(), std::size_t(text.size()))), url);
    }

    // A peer that fills a text field to the end without its NUL: the text
    // stops at the field's end, never in the next field.
    void fieldsWithoutTheirEnd()
    {
        // Every byte is 'n', so no field in this frame has a terminator.
        QByteArray bytes(ServerFrameSize, 'n');
        bytes[0] = char(FrameType::PopupNotice);
        const auto notice = decode(frameOf(bytes));
        QVERIFY(notice);
        // Both popup fields give 60 characters, so the text ends at its own field and does not run
        // into the link.
        QCOMPARE(std::get<PopupNotice>(*notice).text, QString(60, u'n'));
        QCOMPARE(std::get<PopupNotice>(*notice).link, QString(60, u'n'));

        bytes[0] = char(FrameType::ClientUpdate);
        // The digest keeps 32 bytes, the most encode accepts, and the address keeps all 120.
        QCOMPARE(std::get<ClientUpdate>(*decode(frameOf(bytes))).digest, QByteArray(32, 'n'));
        bytes[0] = char(FrameType::OpenAddress);
        QCOMPARE(std::get<OpenAddress>(*decode(frameOf(bytes))).address, QString(120, u'n'));
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
