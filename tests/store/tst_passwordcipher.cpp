/*
 * Checks encipherPassword and decipherPassword, which turn a password in a 40-byte text field into
 * uppercase hex in place and back again, together with the PasswordHex helpers. Expected hex comes
 * from fixed strings or from rc4Hex, which enciphers under a chosen key strength. This lets
 * deciphering be checked on text written under either the 128-bit or the 40-bit key. Each call
 * works on a Buffer whose trailing marker would change if a function wrote past the field, and
 * refused input must leave all 40 bytes unchanged.
 */
#include "files/gbk.h"
#include "store/passwordcipher.h"
#include "store/rc4.h"
#include "tests/store/digests.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>

namespace {

// A 40-byte buffer like the record field, with a marker after it.
struct Buffer
{
    char text[40];
    // It sits right after text, since char members need no padding, so a write one byte past the
    // field changes it from '#'.
    char marker = '#';

    // Content must be at most 40 bytes. Zero filling first terminates shorter content, while
    // exactly 40 bytes leaves no terminator at all.
    explicit Buffer(const QByteArray &content)
    {
        std::memset(text, 0, sizeof text);
        std::memcpy(text, content.constData(), std::size_t(content.size()));
    }
    // bytes() covers all 40 bytes, zeros included, for before-and-after checks. str() stops at the
    // first zero.
    QByteArray bytes() const { return QByteArray(text, sizeof text); }
    QByteArray str() const { return QByteArray(text); }
};

} // namespace

class TestPasswordCipher : public QObject
{
    Q_OBJECT

private slots:
    void providerKeys_data();
    void providerKeys();
    void encipher_data();
    void encipher();
    void decipher_data();
    void decipher();
    void refusedTextStaysAsItWas_data();
    void refusedTextStaysAsItWas();
    void everyTypedPasswordRoundTrips();
    void passwordsUnderEitherKeyComeBack_data();
    void passwordsUnderEitherKeyComeBack();
    void hexHelpers();
};

void TestPasswordCipher::providerKeys_data()
{
    QTest::addColumn<int>("strength");
    QTest::addColumn<QByteArray>("expected");
    // The same three letters give different hex under the two key strengths.
    QTest::newRow("128-bit") << int(Rc4KeyStrength::Strong128) << QByteArray("66949E");
    QTest::newRow("40-bit") << int(Rc4KeyStrength::Base40) << QByteArray("6EC832");
}

void TestPasswordCipher::providerKeys()
{
    QFETCH(int, strength);
    QFETCH(QByteArray, expected);
    QCOMPARE(rc4Hex(Rc4KeyStrength(strength), "abc"), expected);
}

void TestPasswordCipher::encipher_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("digits");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("66949E");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The keystream's 11th byte is '@', so this ciphertext ends in a zero byte.
    QTest::newRow("zero byte") << QByteArray("0123456789@")
                               << QByteArray("37C7CFE631E2BA389CBB00");
    // Sixteen characters become 32 digits plus a terminator, which fits the 40-byte field. A
    // seventeenth character is refused, as refusedTextStaysAsItWas shows.
    QTest::newRow("16 characters") << QByteArray("abcdefghijklmnop")
                                   << rc4Hex(Rc4KeyStrength::Strong128, "abcdefghijklmnop");
}

void TestPasswordCipher::encipher()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, digits);
    Buffer buffer(plain);
    QVERIFY(encipherPassword(buffer.text));
    QCOMPARE(buffer.str(), digits);
    QCOMPARE(buffer.marker, '#');

    // Every row, the zero-byte one included, must come back whole, because the ciphertext is
    // stored as digits and never as raw bytes.
    QVERIFY(decipherPassword(buffer.text));
    QCOMPARE(buffer.str(), plain);
}

void TestPasswordCipher::decipher_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("uppercase") << QByteArray("66949E") << QByteArray("abc");
    // Lowercase digits are accepted as well as uppercase.
    QTest::newRow("lowercase") << QByteArray("66949e") << QByteArray("abc");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    const QByteArray sixteen = rc4Hex(Rc4KeyStrength::Strong128, "abcdefghijklmnop");
    // With an odd count, 31 digits give 15 whole bytes and the lone last digit is dropped.
    QTest::newRow("31 digits") << sixteen.left(31) << QByteArray("abcdefghijklmno");
    // Written by installations whose provider derived 40-bit keys.
    QTest::newRow("old key, control byte") << rc4Hex(Rc4KeyStrength::Base40, "p@ssw0rd")
                                           << QByteArray("p@ssw0rd");
    // decipherPassword is given no key strength, so text written under the 40-bit key must still
    // come back as the plain text.
    QTest::newRow("old key abc") << QByteArray("6EC832") << QByteArray("abc");
    QTest::newRow("old key secret1") << rc4Hex(Rc4KeyStrength::Base40, "secret1")
                                     << QByteArray("secret1");
    const QByteArray chinese = *Gbk::encode(QStringLiteral("密码12"));
    // GBK bytes of Chinese characters have the high bit set, and they must still decipher under
    // the current key.
    QTest::newRow("GBK") << rc4Hex(Rc4KeyStrength::Strong128, chinese) << chinese;
}

void TestPasswordCipher::decipher()
{
    QFETCH(QByteArray, digits);
    QFETCH(QByteArray, plain);
    Buffer buffer(digits);
    QVERIFY(decipherPassword(buffer.text));
    QCOMPARE(buffer.str(), plain);
    QCOMPARE(buffer.marker, '#');
}

void TestPasswordCipher::refusedTextStaysAsItWas_data()
{
    QTest::addColumn<bool>("encipher");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("17 characters") << true << QByteArray("abcdefghijklmnopq");
    // 33 digits are more than the 32 that 16 bytes produce, so this is refused.
    QTest::newRow("33 digits") << false << QByteArray(33, 'A');
    // Forty non-zero bytes leave the field with no terminator, and both functions must refuse it.
    QTest::newRow("no terminator, encipher") << true << QByteArray(40, 'a');
    QTest::newRow("no terminator, decipher") << false << QByteArray(40, 'A');
}

void TestPasswordCipher::refusedTextStaysAsItWas()
{
    QFETCH(bool, encipher);
    QFETCH(QByteArray, content);
    Buffer buffer(content);
    const QByteArray before = buffer.bytes();
    QVERIFY(!(encipher ? encipherPassword(buffer.text) : decipherPassword(buffer.text)));
    // A refusal must leave the whole field unchanged, not just its text up to the first zero.
    QCOMPARE(buffer.bytes(), before);
    QCOMPARE(buffer.marker, '#');
}

void TestPasswordCipher::everyTypedPasswordRoundTrips()
{
    // The old-key fallback must never displace a password saved with the
    // current key, whatever its characters.
    QRandomGenerator random(20240601);
    const QString chinese = QStringLiteral("密码用户塔凛游戏大厅登陆");
    for (int round = 0; round < 3000; ++round) {
        QString typed;
        // The fixed seed makes every run try the same 3000 passwords. Lengths run from 1 to 16
        // characters, and about a quarter of the characters are Chinese.
        const int length = 1 + int(random.bounded(16));
        while (typed.size() < length) {
            // The ASCII characters span 0x21 to 0x7D, since bounded excludes its upper limit.
            if (random.bounded(4) == 0)
                typed += chinese.at(int(random.bounded(chinese.size())));
            else
                typed += QChar(char16_t(0x21 + random.bounded(0x7E - 0x21)));
        }
        QByteArray bytes = *Gbk::encode(typed);
        // Each of these Chinese characters takes two GBK bytes, so a 16-character mix can exceed
        // MaxPlainPassword. The first 8 characters give at most 16 bytes.
        if (bytes.size() > MaxPlainPassword)
            bytes = *Gbk::encode(typed.left(8));
        Buffer buffer(bytes);
        QVERIFY(encipherPassword(buffer.text));
        QVERIFY(decipherPassword(buffer.text));
        QCOMPARE(buffer.str(), bytes);
    }
}

void TestPasswordCipher::passwordsUnderEitherKeyComeBack_data()
{
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("shortest");
    QTest::newRow("current key") << int(Rc4KeyStrength::Strong128) << 1;
    // Under the old key the first two keystream bytes differ from the
    // current one's only in low bits, so a password of one or two printable
    // characters deciphers to printable text under both keys: nothing tells
    // them apart, and the current key wins. From the third byte on the
    // difference sets the high bit, which no ASCII password has.
    QTest::newRow("old key") << int(Rc4KeyStrength::Base40) << 3;
}

void TestPasswordCipher::passwordsUnderEitherKeyComeBack()
{
    QFETCH(int, strength);
    QFETCH(int, shortest);
    const auto key = Rc4KeyStrength(strength);
    // The seed differs per key strength, so the two rows draw different passwords, each the same
    // on every run.
    QRandomGenerator random(20261212 + strength);
    for (int round = 0; round < 1000; ++round) {
        QByteArray typed;
        // bounded(17 - shortest) returns 0 to 16 - shortest, so lengths run from shortest to 16,
        // which is 3 to 16 under the old key. Characters span 0x20 to 0x7E, space included.
        const int length = shortest + int(random.bounded(17 - shortest));
        while (typed.size() < length)
            typed += char(0x20 + random.bounded(0x7F - 0x20));
        Buffer buffer(rc4Hex(key, typed));
        QVERIFY(decipherPassword(buffer.text));
        QCOMPARE(buffer.str(), typed);
    }
    // GBK passwords, whose bytes have the high bit set, must also come back under either key.
    for (const QString &chinese : {QStringLiteral("密码"), QStringLiteral("塔凛游戏123"), QStringLiteral("老玩家ab"),
                                   QStringLiteral("大厅登陆用户名")}) {
        const QByteArray typed = *Gbk::encode(chinese);
        Buffer buffer(rc4Hex(key, typed));
        QVERIFY(decipherPassword(buffer.text));
        QCOMPARE(buffer.str(), typed);
    }
}

void TestPasswordCipher::hexHelpers()
{
    QCOMPARE(PasswordHex::digit(0), '0');
    QCOMPARE(PasswordHex::digit(10), 'A');
    QCOMPARE(PasswordHex::digit(15), 'F');
    QCOMPARE(PasswordHex::value('9'), uint8_t(9));
    QCOMPARE(PasswordHex::value('a'), uint8_t(10));
    QCOMPARE(PasswordHex::value('F'), uint8_t(15));
    // Any character that is not a hex digit, the terminator included, maps to 255.
    QCOMPARE(PasswordHex::value('g'), uint8_t(255));
    QCOMPARE(PasswordHex::value('\0'), uint8_t(255));
    // A stray character still decodes, modulo 256, as the stored form did.
    uint8_t byte = 0;
    PasswordHex::decode(&byte, "G1", 1);
    // 'G' counts as 255, so the byte is 16 × 255 + 1 = 4081, kept modulo 256 as 241.
    QCOMPARE(byte, uint8_t((16 * 255 + 1) % 256));

    const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    char text[7];
    char upperText[7];
    PasswordHex::encode(text, bytes, 3);
    hexUpper(upperText, bytes, 3);
    QCOMPARE(QByteArray(text), QByteArray("00ABFF"));
    // PasswordHex::encode and the free hexUpper must produce the same six digits. Each buffer
    // holds 7 bytes for the digits and a terminator.
    QCOMPARE(QByteArray(text), QByteArray(upperText));
}

QTEST_GUILESS_MAIN(TestPasswordCipher)
#include "tst_passwordcipher.moc"
