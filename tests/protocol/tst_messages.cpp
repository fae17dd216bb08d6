// The server's messages both ways: what the portal encodes the client
// decodes to the same value, byte for byte, and texts that do not fit are
// refused with the reason.

#include "files/gbk.h"
#include "protocol/messages.h"

#include <QTest>

Q_DECLARE_METATYPE(ServerMessage::Any)

using namespace ServerMessage;

namespace {

QByteArray bytesOf(const ServerFrame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(&frame), ServerFrameSize);
}

ServerFrame frameOf(const QByteArray &bytes)
{
    ServerFrame frame;
    std::memset(&frame, 0, sizeof frame);
    std::memcpy(&frame, bytes.constData(), std::min<std::size_t>(sizeof frame, std::size_t(bytes.size())));
    return frame;
}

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

Room someRoom()
{
    Room room;
    room.record.gameId = 2;
    room.record.launchNumber = 77;
    Gbk::setField(room.record.name, sizeof room.record.name, *Gbk::encode(QStringLiteral("新手房")));
    Gbk::setField(room.record.launchText, sizeof room.record.launchText, "T 77");
    return room;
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
        LoginResult odd;
        odd.subCode = -1;
        for (std::size_t i = 0; i < odd.accountBlock.size(); ++i)
            odd.accountBlock[i] = uint8_t(i * 7 + 1);
        QTest::newRow("login, other sub-code, whole account block") << Any(odd) << 8;
        QTest::newRow("catalog reset") << Any(CatalogReset {}) << 9;
        QTest::newRow("catalog done") << Any(CatalogDone {}) << 10;
        QTest::newRow("address") << Any(OpenAddress {QStringLiteral("http://portal.example/活动")}) << 11;
        QTest::newRow("address filling its field") << Any(OpenAddress {QString(119, u'a')}) << 11;
    }

    void roundTrip()
    {
        QFETCH(Any, message);
        QFETCH(int, type);
        QString error;
        const auto frame = encode(message, &error);
        QVERIFY2(frame, qPrintable(error));
        QCOMPARE(int(frame->type), type);
        QCOMPARE(frame->unused[0], 0);
        QCOMPARE(frame->unused[1], 0);
        const auto decoded = decode(*frame);
        QVERIFY(decoded);
        QVERIFY(*decoded == message);
        // Nothing but the message is in the frame: encoding again gives the same bytes.
        QCOMPARE(bytesOf(*encode(*decoded)), bytesOf(*frame));
    }

    void refused_data()
    {
        QTest::addColumn<Any>("message");
        QTest::addColumn<QString>("reason");
        QTest::newRow("notice text of 60 bytes")
            << Any(PopupNotice {QString(30, QChar(0x4e2d)), {}})
            << QStringLiteral("notice text is 60 GBK bytes; at most 59 fit");
        QTest::newRow("notice link not in GBK")
            << Any(PopupNotice {QStringLiteral("ok"), QStringLiteral("http://x/\U0001F600")})
            << QStringLiteral("notice link has characters that GBK cannot hold");
        QTest::newRow("NUL in a notice")
            << Any(PopupNotice {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), {}})
            << QStringLiteral("notice text must not contain a NUL character");
        QTest::newRow("address of 120 bytes")
            << Any(OpenAddress {QString(120, u'a')}) << QStringLiteral("address is 120 GBK bytes; at most 119 fit");
        QTest::newRow("digest of 33 bytes")
            << Any(ClientUpdate {2, QByteArray(33, 'a')})
            << QStringLiteral("the update digest is 33 GBK bytes; at most 32 fit");
    }

    void refused()
    {
        QFETCH(Any, message);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!encode(message, &error));
        QCOMPARE(error, reason);
    }

    void typesWithoutAMessage_data()
    {
        QTest::addColumn<int>("type");
        for (int type : {0, 4, 5, 12, 127, -1, -128})
            QTest::addRow("%d", type) << type;
    }

    void typesWithoutAMessage()
    {
        QFETCH(int, type);
        QByteArray bytes(ServerFrameSize, 'x');
        bytes[0] = char(type);
        QVERIFY(!decode(frameOf(bytes)));
    }

    // A peer that fills a text field to the end without its NUL: the text
    // stops at the field's end, never in the next field.
    void fieldsWithoutTheirEnd()
    {
        QByteArray bytes(ServerFrameSize, 'n');
        bytes[0] = char(FrameType::PopupNotice);
        const auto notice = decode(frameOf(bytes));
        QVERIFY(notice);
        QCOMPARE(std::get<PopupNotice>(*notice).text, QString(60, u'n'));
        QCOMPARE(std::get<PopupNotice>(*notice).link, QString(60, u'n'));

        bytes[0] = char(FrameType::ClientUpdate);
        QCOMPARE(std::get<ClientUpdate>(*decode(frameOf(bytes))).digest, QByteArray(32, 'n'));
        bytes[0] = char(FrameType::OpenAddress);
        QCOMPARE(std::get<OpenAddress>(*decode(frameOf(bytes))).address, QString(120, u'n'));
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
