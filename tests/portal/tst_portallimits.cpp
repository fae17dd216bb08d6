// The portal's limits as plain logic: how its ports share the file handles,
// what one address is, and how a flood of warnings is kept from the disk.

#include "portal/handles.h"
#include "portal/listener.h"
#include "portal/loglimit.h"

#include <QTest>

using namespace std::chrono_literals;

class TestPortalLimits : public QObject
{
    Q_OBJECT

private slots:
    void handleShares_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("inUse");
        QTest::newRow("systemd's default") << 1024 << 24;
        QTest::newRow("the service unit") << 65536 << 24;
        QTest::newRow("a tight limit") << 64 << 24;
        QTest::newRow("nothing left") << 20 << 24;
    }
    void handleShares()
    {
        QFETCH(int, limit);
        QFETCH(int, inUse);
        const HandleShares shares = ShareHandles(limit, inUse);
        // Every port answers somebody.
        QVERIFY(shares.session >= 1 && shares.web >= 1 && shares.admin >= 1);
        const int free = limit - inUse;
        if (free >= 32) {
            // All ports full together, a download on each web connection,
            // still leave handles for the portal's own files.
            QVERIFY(shares.session + 2 * shares.web + shares.admin <= free - 8);
            QVERIFY(shares.session >= shares.web);
        }
        QVERIFY(shares.admin <= 32);
        // The default share of one address fits several times over once the
        // limit is the unit's.
        if (limit >= 65536)
            QVERIFY(shares.session >= 100 * 256);
    }

    void addressKey_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::newRow("IPv4") << "192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv4 in IPv6") << "::ffff:192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv6: its /64") << "2001:db8:1:2:3:4:5:6" << "2001:db8:1:2::";
        QTest::newRow("IPv6: another in the same /64") << "2001:db8:1:2:ffff::1" << "2001:db8:1:2::";
        QTest::newRow("IPv6 loopback") << "::1" << "::";
    }
    void addressKey()
    {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QCOMPARE(AddressKey(QHostAddress(address)), QHostAddress(key));
    }

    void logLimiter()
    {
        using Clock = LogLimiter::Clock;
        LogLimiter limiter(3, 60s);
        const Clock::time_point start{};
        int admitted = 0;
        for (int i = 0; i < 1000; ++i)
            admitted += limiter.admit(start + 1s) ? 1 : 0;
        QCOMPARE(admitted, 3);
        // Told once, when the window is over.
        QCOMPARE(limiter.takeHeldBack(start + 30s), 0);
        QCOMPARE(limiter.takeHeldBack(start + 61s), 997);
        QCOMPARE(limiter.takeHeldBack(start + 62s), 0);
        // A new window gets a new budget.
        QVERIFY(limiter.admit(start + 62s));
        QVERIFY(limiter.admit(start + 63s));
        QVERIFY(limiter.admit(start + 64s));
        QVERIFY(!limiter.admit(start + 65s));
        QCOMPARE(limiter.takeHeldBack(start + 122s), 1);
    }
};

QTEST_GUILESS_MAIN(TestPortalLimits)
#include "tst_portallimits.moc"
