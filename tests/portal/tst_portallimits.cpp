// The portal's limits as plain logic: how its ports share the file handles,
// what one address is, how failed logins slow down the next ones, and how a
// flood of warnings is kept from the disk.

#include "portal/handles.h"
#include "portal/listener.h"
#include "portal/loginthrottle.h"
#include "portal/loglimit.h"

#include <QTest>

#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = LoginThrottle::Clock;

const QHostAddress Guesser(QStringLiteral("10.0.0.1"));
const QHostAddress OwnersHome(QStringLiteral("10.0.0.9"));
const QHostAddress Stranger(QStringLiteral("10.0.0.2"));

// How long an attempt taken at now would wait for its check; -1 when it
// would not be taken. Asked of a copy, so that the asking changes nothing.
qint64 waitMs(LoginThrottle throttle, const QHostAddress &from, const QByteArray &account, Clock::time_point now)
{
    const auto ticket = throttle.admit(from, account, now);
    if (!ticket)
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(ticket->checkAt - now).count();
}

// failures wrong passwords from one address, one after another, each as
// soon as it may be checked; returns when the last was answered.
Clock::time_point guess(LoginThrottle &throttle, const QHostAddress &from, const QByteArray &account, int failures,
                        Clock::time_point now)
{
    for (int i = 0; i < failures; ++i) {
        const auto ticket = throttle.admit(from, account, now);
        if (!ticket)
            return now;
        now = ticket->checkAt;
        throttle.finish(*ticket, false, now);
    }
    return now;
}

} // namespace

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
        const HandleShares shares = shareHandles(limit, inUse);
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
        QCOMPARE(::addressKey(QHostAddress(address)), QHostAddress(key));
    }

    // After a run of wrong passwords on "player", who waits how long. The
    // owner has logged in from home before; failures are forgotten slowly
    // here, so the counts stay as they were made.
    void loginWaits_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QHostAddress>("from");
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<qint64>("waitMs");

        const struct
        {
            int failures;
            const char *who;
            QHostAddress from;
            QByteArray account;
            qint64 waitMs;
        } rows[] = {
            {3, "the guesser, a few typos", Guesser, "player", 0},
            {3, "a stranger on the account", Stranger, "player", 0},
            // The address has 12 of its 10 free, the account 12 of its 5.
            {12, "the guesser again", Guesser, "player", 30000},
            {12, "the guesser on another account", Guesser, "测试", 4000},
            {12, "the owner at home", OwnersHome, "player", 0},
            {12, "a stranger on the account", Stranger, "player", 30000},
            {12, "a stranger on another account", Stranger, "测试", 0},
            {40, "the guesser on another account", Guesser, "测试", 30000},
            {40, "the owner at home", OwnersHome, "player", 0},
            {40, "a stranger on the account: slowed, never shut out", Stranger, "player", 30000},
        };
        for (const auto &row : rows)
            QTest::addRow("%d failures: %s", row.failures, row.who) << row.failures << row.from << row.account << row.waitMs;
    }
    void loginWaits()
    {
        QFETCH(int, failures);
        QFETCH(QHostAddress, from);
        QFETCH(QByteArray, account);
        QFETCH(qint64, waitMs);

        LoginLimits limits;
        limits.forgetOne = std::chrono::hours(24 * 365);
        LoginThrottle throttle(limits);
        Clock::time_point now{};
        const auto home = throttle.admit(OwnersHome, "player", now);
        QVERIFY(home);
        throttle.finish(*home, true, now);
        now = guess(throttle, Guesser, "player", failures, now + 1s);
        QCOMPARE(::waitMs(throttle, from, account, now), waitMs);
    }

    // Many attempts from one address at once are checked one after another,
    // and those that would wait past a minute are not taken.
    void attemptsAtOnceQueue()
    {
        LoginThrottle throttle;
        const Clock::time_point now{};
        std::vector<LoginThrottle::Ticket> taken;
        int refused = 0;
        for (int i = 0; i < 1000; ++i) {
            if (const auto ticket = throttle.admit(Guesser, "player", now))
                taken.push_back(*ticket);
            else
                ++refused;
        }
        // 5 free on the account, then 1 + 2 + 4 + 8 + 16 s; 30 more would pass the minute.
        QCOMPARE(int(taken.size()), 10);
        QCOMPARE(refused, 990);
        for (std::size_t i = 1; i < taken.size(); ++i)
            QVERIFY(taken[i].checkAt >= taken[i - 1].checkAt);
        QVERIFY(taken.back().checkAt - now <= 60s);
        // The owner at another address is not in that queue.
        QVERIFY(waitMs(throttle, OwnersHome, "测试", now) == 0);
    }

    void failuresAreForgottenAndLoginsClearTheAccount()
    {
        LoginThrottle throttle;
        Clock::time_point now = guess(throttle, Guesser, "player", 12, Clock::time_point{});
        QVERIFY(waitMs(throttle, Stranger, "player", now) > 0);
        // One failure is forgotten a minute, while the guessing went on as well.
        const int failures = throttle.addressFailures(Guesser, now);
        QVERIFY(failures > 10 && failures < 12);
        QCOMPARE(throttle.addressFailures(Guesser, now + 5min), failures - 5);
        QCOMPARE(waitMs(throttle, Guesser, "测试", now + 5min), 0);
        // The owner's login clears the account, not the guesser's address.
        const auto owner = throttle.admit(OwnersHome, "player", now);
        QVERIFY(owner);
        now = owner->checkAt;
        throttle.finish(*owner, true, now);
        QCOMPARE(waitMs(throttle, Stranger, "player", now), 0);
        QVERIFY(waitMs(throttle, Guesser, "mine", now) > 0);
        // Nor does a login of the guesser's own.
        const auto own = throttle.admit(Guesser, "mine", now);
        QVERIFY(own);
        throttle.finish(*own, true, own->checkAt);
        QVERIFY(waitMs(throttle, Guesser, "player", own->checkAt) > 0);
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
