// GBK text both ways, each conversion right whatever the one before it met
// (the converters are kept from call to call).

#include "files/gbk.h"

#include <QTest>

class TestGbk : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("player 1") << QStringLiteral("player 1");
        QTest::newRow("Chinese") << QByteArray("\xB6\xB7\xB5\xD8\xD6\xF7") << QStringLiteral("斗地主");
        QTest::newRow("mixed") << QByteArray("A\xD6\xD0" "B") << QStringLiteral("A中B");
        // A byte that cannot start a GBK character becomes one U+FFFD, and decoding goes on with
        // the next byte.
        QTest::newRow("not GBK") << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb");
        // A lead byte with nothing after it is replaced by U+FFFD rather than dropped.
        QTest::newRow("lead byte at the end") << QByteArray("ab\xD6") << QStringLiteral("ab\uFFFD");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Gbk::decode(bytes), text);
        // Again, after a conversion that failed halfway.
        QCOMPARE(Gbk::decode("\xD6\xD0\xFF\xD6"), QStringLiteral("中\uFFFD\uFFFD"));
        QCOMPARE(Gbk::decode(bytes), text);
    }

    void encode()
    {
        QCOMPARE(Gbk::encode(QStringLiteral("中国象棋")), std::optional<QByteArray>("\xD6\xD0\xB9\xFA\xCF\xF3\xC6\xE5"));
        // One character outside GBK makes the whole result nullopt; no partial bytes come back.
        QCOMPARE(Gbk::encode(QStringLiteral("a😀")), std::nullopt);
        QCOMPARE(Gbk::encode(QStringLiteral("新手房")), std::optional<QByteArray>("\xD0\xC2\xCA\xD6\xB7\xBF"));
        // In the first row each character takes two bytes (four characters, eight bytes), so one
        // of them plus 'a' gives 2 + 1 = 3.
        QCOMPARE(Gbk::byteLength(QStringLiteral("中a")), 3);
    }
};

QTEST_GUILESS_MAIN(TestGbk)
#include "tst_gbk.moc"
