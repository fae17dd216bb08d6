/*
 * Checks the 128-byte login request that buildLoginRequest builds from a logged-in flag, a
 * credentials flag, a user name field, a digest field and the first adapter address of an
 * AdapterAddressSource. FakeAdapter stands in for that source: it returns a preset address or
 * none, and counts how often it is asked. setText fills the fixed char fields the way a caller
 * would. Each test builds a whole frame by hand and compares it with the request byte for byte, so
 * any change to an offset or flag shows as a hex difference.
 */
#include "protocol/loginrequest.h"

#include "tests/common/testkit.h"

#include <QTest>

#include <cstring>

using TestKit::bytesOf;

namespace {

class FakeAdapter : public AdapterAddressSource
{
public:
    // Left empty to stand for a machine with no adapter; the request tests then expect the address
    // bytes of the frame to stay zero.
    std::optional<Address> address;
    // Mutable because firstAdapterAddress is const; requestBytes expects exactly one call per
    // build, so the address must be read afresh for each request.
    mutable int asked = 0;
    std::optional<Address> firstAdapterAddress() const override
    {
        ++asked;
        return address;
    }
};

// Zero-fills the whole field, then copies at most N bytes. Text of N bytes or more leaves no NUL,
// which lets the tests see how the request cuts an unterminated field. Bytes after an embedded NUL
// are copied too.
template <std::size_t N>
void setText(char (&field)[N], const QByteArray &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), std::min<std::size_t>(N, size_t(text.size())));
}

} // namespace

class TestLoginRequest : public QObject
{
    Q_OBJECT

private slots:
    void macText_data()
    {
        QTest::addColumn<QByteArray>("address"); // empty: no adapter
        QTest::addColumn<QString>("expected");
        // No adapter gives an empty text rather than twelve zeros; the all-zero row keeps the two
        // cases apart.
        QTest::newRow("none") << QByteArray() << "";
        // Each byte becomes two upper-case hex digits with no separator: 00 1a ff 0b 9c de gives
        // 001AFF0B9CDE.
        QTest::newRow("upper-case digits") << QByteArray::fromHex("001aff0b9cde") << "001AFF0B9CDE";
        QTest::newRow("all zero") << QByteArray(6, 0) << "000000000000";
        QTest::newRow("all ones") << QByteArray(6, char(0xFF)) << "FFFFFFFFFFFF";
    }
    void macText()
    {
        QFETCH(QByteArray, address);
        QFETCH(QString, expected);
        FakeAdapter adapter;
        if (!address.isEmpty()) {
            AdapterAddressSource::Address a;
            std::memcpy(a.data(), address.constData(), 6);
            adapter.address = a;
        }
        QCOMPARE(adapterAddressText(adapter), expected);
    }

    void requestBytes_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("adapter");
        // All eight combinations of the three flags, so each field is checked with and without
        // each of the others.
        for (bool loggedIn : {false, true})
            for (bool credentials : {false, true})
                for (bool adapter : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("logged-in %1, credentials %2, adapter %3")
                                                 .arg(loggedIn)
                                                 .arg(credentials)
                                                 .arg(adapter)))
                        << loggedIn << credentials << adapter;
    }
    void requestBytes()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, credentials);
        QFETCH(bool, adapter);

        FakeAdapter source;
        if (adapter)
            source.address = AdapterAddressSource::Address{0x00, 0x1A, 0xFF, 0x0B, 0x9C, 0xDE};
        char userName[20];
        char digest[33];
        setText(userName, "player01");
        setText(digest, "E10ADC3949BA59ABBE56E057F20F883E");

        const QByteArray bytes = bytesOf(buildLoginRequest(source, loggedIn, credentials, userName, digest));

        // Built from zeros: bytes 2 and 36 are always 1, byte 3 is the logged-in flag, and the
        // adapter text takes bytes 40 to 51. With credentials, byte 58 is 1, the name starts at 60
        // and the 32-digit digest at 80.
        QByteArray expected(128, 0);
        expected[2] = 1;
        expected[3] = loggedIn ? 1 : 0;
        expected[36] = 1;
        if (adapter)
            expected.replace(40, 12, "001AFF0B9CDE");
        if (credentials) {
            expected[58] = 1;
            expected.replace(60, 8, "player01");
            expected.replace(80, 32, "E10ADC3949BA59ABBE56E057F20F883E");
        }
        QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
        QCOMPARE(source.asked, 1); // afresh for every request
        // Without the flag, the 70 bytes from 58 to the end stay zero, the flag included, although
        // both arrays hold text.
        if (!credentials)
            QCOMPARE(bytes.mid(58), QByteArray(70, 0));
        // Byte 52 is included, so a zero must follow the address field even when no adapter fills
        // it.
        if (!adapter)
            QCOMPARE(bytes.mid(40, 13), QByteArray(13, 0));
    }

    // Credentials are only read when flagged; a field without a NUL is cut
    // so the frame keeps its terminators.
    void credentialFields()
    {
        FakeAdapter source;
        char userName[20];
        char digest[33];
        std::memset(userName, 'u', sizeof userName);
        std::memset(digest, 'D', sizeof digest);

        // Both arrays are full of letters with no NUL, yet with the credentials flag off none of
        // it may reach the request.
        const LoginRequest without = buildLoginRequest(source, false, false, userName, digest);
        QCOMPARE(bytesOf(without).mid(58), QByteArray(70, 0));

        const QByteArray with = bytesOf(buildLoginRequest(source, false, true, userName, digest));
        // The 20-byte name field keeps 19 bytes and a NUL, and the 33-byte digest field keeps 32
        // and a NUL. The 15 bytes from 113 to 128 stay zero, so nothing runs past a field's end.
        QCOMPARE(with.mid(60, 20), QByteArray(19, 'u') + QByteArray(1, 0));
        QCOMPARE(with.mid(80, 33), QByteArray(32, 'D') + QByteArray(1, 0));
        QCOMPARE(with.mid(113), QByteArray(15, 0));

        // Bytes after the NUL of a field are not carried over.
        setText(userName, QByteArray("ab\0junkjunk", 11));
        const QByteArray cut = bytesOf(buildLoginRequest(source, false, true, userName, digest));
        QCOMPARE(cut.mid(60, 20), QByteArray("ab") + QByteArray(18, 0));
    }
};

QTEST_GUILESS_MAIN(TestLoginRequest)
#include "tst_loginrequest.moc"
