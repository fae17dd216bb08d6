/*
 * Checks the MD5 routines: the one-shot digestOf and md5Digest, the md5Init, md5Update and
 * md5Final sequence on an Md5Context, the hexUpper text form, and md5File over a file on disk.
 * Results are compared with fixed known-answer strings, or with Qt's own MD5 through
 * referenceText. The incremental, unaligned and file paths are each checked against a one-shot
 * digest of the same bytes. Inputs come from patterned, which fills any size deterministically so
 * the same bytes can be rebuilt for every comparison.
 */
#include "store/md5.h"
#include "tests/common/testkit.h"
#include "tests/store/digests.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

// A message long enough to cross several blocks, with no repeating period.
QByteArray patterned(int size)
{
    // Qt::Uninitialized skips zero filling, since the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = 0x12345678;
    for (int i = 0; i < size; ++i) {
        // This is a linear congruential step on unsigned 32-bit values, so it wraps modulo 2^32.
        // The top byte is kept because the low bits of such a generator repeat with short periods.
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray referenceText(const QByteArray &input)
{
    // Qt's MD5 turned into uppercase hex, the same text form that rfc1321Suite compares digestOf
    // against.
    return QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex().toUpper();
}

} // namespace

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void rfc1321Suite_data();
    void rfc1321Suite();
    void blockBoundaries_data();
    void blockBoundaries();
    void pieces_data();
    void pieces();
    void unalignedInput();
    void zeroAndNegativeLengthAddNothing();
    void hexUpper_data();
    void hexUpper();
    void fileDigestMatchesOneShot_data();
    void fileDigestMatchesOneShot();
    void fileDigestFailsWithoutFile();
};

void TestMd5::rfc1321Suite_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // Expected digests are uppercase hex, the form digestOf must return.
    QTest::newRow("empty") << QByteArray("") << QByteArray("D41D8CD98F00B204E9800998ECF8427E");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0CC175B9C0F1B6A831C399E269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983CD24FB0D6963F7D28E17F72");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("F96B697D7CB7938D525A2F31AAF161D0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("C3FCD3D76192E4007DFB496CCA67E13B");
    QTest::newRow("alphanumeric")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QByteArray("D174AB98D277D9F5A5611C2C9F419D9F");
    QTest::newRow("digits")
        << QByteArray("1234567890123456789012345678901234567890"
                      "1234567890123456789012345678901234567890")
        << QByteArray("57EDF4A22BE3C955AC49DA2E2107B67A");
}

void TestMd5::rfc1321Suite()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(digestOf(input), expected);
}

void TestMd5::blockBoundaries_data()
{
    QTest::addColumn<int>("size");
    // MD5 pads the message with one 0x80 byte and an 8-byte length inside 64-byte blocks, so 55
    // bytes still fit one block while 56 need a second. 119 and 120 repeat that edge for two
    // blocks, and 63, 64, 65 and 128 sit on either side of whole blocks.
    for (int size : {55, 56, 63, 64, 65, 119, 120, 128, 1000})
        QTest::newRow(QByteArray::number(size).constData()) << size;
}

void TestMd5::blockBoundaries()
{
    QFETCH(int, size);
    const QByteArray input = patterned(size);
    QCOMPARE(digestOf(input), referenceText(input));
}

void TestMd5::pieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("64") << 64;
    QTest::newRow("100") << 100;
}

void TestMd5::pieces()
{
    QFETCH(int, piece);
    for (int size : {55, 56, 63, 64, 65, 1000}) {
        const QByteArray input = patterned(size);
        Md5Context context;
        md5Init(context);
        // The input goes in pieces of the given size, with a shorter last piece. Size 65 with
        // piece 64 gives calls of 64 and 1 bytes, and with piece 100 a single 65-byte call.
        for (int at = 0; at < size; at += piece)
            md5Update(context, input.constData() + at, int32_t(std::min(piece, size - at)));
        uint8_t digest[Md5Size];
        md5Final(digest, context);
        // After md5Final the test expects the context's waiting count to be back at zero.
        QCOMPARE(context.waiting, 0);
        char text[Md5TextSize];
        ::hexUpper(text, digest, Md5Size);
        QCOMPARE(QByteArray(text), digestOf(input));
    }
}

void TestMd5::unalignedInput()
{
    const QByteArray input = patterned(300);
    QByteArray shifted(input.size() + 3, '\0');
    // Offsets 1, 2 and 3 past the buffer's start mean at most one of the three starts can fall on
    // a 4-byte boundary. Each pass copies the input again at the new offset, and the bytes before
    // that offset are never read.
    for (int offset = 1; offset <= 3; ++offset) {
        std::memcpy(shifted.data() + offset, input.constData(), std::size_t(input.size()));
        uint8_t digest[Md5Size];
        md5Digest(digest, shifted.constData() + offset, int32_t(input.size()));
        char text[Md5TextSize];
        ::hexUpper(text, digest, Md5Size);
        QCOMPARE(QByteArray(text), referenceText(input));
    }
}

void TestMd5::zeroAndNegativeLengthAddNothing()
{
    Md5Context context;
    md5Init(context);
    // A zero and a negative length must add nothing, so the result must equal the plain digest of
    // abc, the same text as the abc row of rfc1321Suite.
    md5Update(context, "abc", 0);
    md5Update(context, "abc", -5);
    md5Update(context, "abc", 3);
    uint8_t digest[Md5Size];
    md5Final(digest, context);
    char text[Md5TextSize];
    ::hexUpper(text, digest, Md5Size);
    QCOMPARE(QByteArray(text), QByteArray("900150983CD24FB0D6963F7D28E17F72"));
}

void TestMd5::hexUpper_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("616263");
    QTest::newRow("ff") << QByteArray("\xFF") << QByteArray("FF");
    QTest::newRow("zero and nibbles") << QByteArray("\x00\x0A\xA0\x9F", 4)
                                      << QByteArray("000AA09F");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestMd5::hexUpper()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // A marker after the terminator shows nothing is written past 2n + 1.
    QByteArray out(2 * bytes.size() + 2, '#');
    const int32_t written = ::hexUpper(out.data(), bytes.constData(), int32_t(bytes.size()));
    // The return value counts digits only, not the terminator: 2n, and 0 for the empty row.
    QCOMPARE(written, int32_t(expected.size()));
    // Reading out as a C string stops at the first zero, so this also checks that a terminator was
    // written at index 2n.
    QCOMPARE(QByteArray(out.constData()), expected);
    QCOMPARE(out.at(out.size() - 1), '#');
}

void TestMd5::fileDigestMatchesOneShot_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("small") << 3;
    // Sizes of exactly one Md5FileChunk, and of three chunks plus a 17-byte remainder, land on and
    // just past chunk multiples. The empty row covers a file with no bytes at all.
    QTest::newRow("one piece") << Md5FileChunk;
    QTest::newRow("several pieces and a tail") << 3 * Md5FileChunk + 17;
}

void TestMd5::fileDigestMatchesOneShot()
{
    QFETCH(int, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray content = patterned(size);
    const QString path = dir.filePath("update.tmp");
    QVERIFY(TestKit::writeFile(path, content));
    // Confirms the file holds the intended number of bytes, so each row really tests its named
    // size.
    QCOMPARE(content.size(), size);

    uint8_t fromFile[Md5Size];
    QVERIFY(md5File(path, fromFile));
    uint8_t oneShot[Md5Size];
    md5Digest(oneShot, content.constData(), int32_t(content.size()));
    QCOMPARE(TestKit::bytesOf(fromFile), TestKit::bytesOf(oneShot));
}

void TestMd5::fileDigestFailsWithoutFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    uint8_t digest[Md5Size];
    // 0xAB is a fill marker that the loop below checks in every byte, so a failing md5File must
    // leave the output untouched.
    std::memset(digest, 0xAB, sizeof digest);
    QVERIFY(!md5File(dir.filePath("missing.exe"), digest));
    // A folder path must fail just like a missing file.
    QVERIFY(!md5File(dir.path(), digest));
    for (uint8_t byte : digest)
        QCOMPARE(byte, uint8_t(0xAB));
}

QTEST_GUILESS_MAIN(TestMd5)
#include "tst_md5.moc"
