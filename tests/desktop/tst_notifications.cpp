// Notifications reach a notification service on a bus of the test's own
// (a dbus-daemon started here), and without a service nothing is sent.
#include "desktop/notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// Stands in for the desktop's notification service and records each call.
class RecordingService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Each entry holds the eight Notify arguments in call order, so index 0 is appName, 3 summary,
    // 4 body and 7 expireTimeout, which is how reachesTheService reads them.
    QList<QVariantList> calls;

public slots:
    // Exported as a D-Bus method of the interface named in Q_CLASSINFO once registered with
    // ExportAllSlots; returns the call count after appending, so the first call answers 1 and the
    // second 2.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls << QVariantList {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
        return uint(calls.size());
    }
};

class NotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutServiceNothingIsSent();
    void reachesTheService();

private:
    // Each name is its own connection to the test's daemon: "service" owns the notification name
    // while "client" calls it as a separate peer. Named connections stay open until
    // cleanupTestCase drops them, so both tests share the one "client" connection.
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

    QProcess m_daemon;
    QString m_address;
};

void NotificationsTest::initTestCase()
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        QSKIP("needs dbus-daemon");
    // --print-address makes the daemon write its bus address as the first line on stdout, and
    // --nofork keeps it this child process so terminate() stops it.
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    QVERIFY(m_daemon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
    // trimmed() drops the newline ending the address line.
    m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
    QVERIFY(!m_address.isEmpty());
}

void NotificationsTest::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus("service");
    QDBusConnection::disconnectFromBus("client");
    // The daemon never started when initTestCase skipped, so its state is NotRunning and nothing
    // is terminated.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

void NotificationsTest::withoutServiceNothingIsSent()
{
    // QtTest runs slots in declaration order, so this runs before reachesTheService registers the
    // notification name: the bus is up but nobody owns the name, and notify() reports false.
    DesktopNotifications notifications(connect("client"));
    QVERIFY(!notifications.notify(QStringLiteral("塔凛e站"), QStringLiteral("“斗地主”安装完成")));
    // Nor without a bus at all.
    DesktopNotifications unconnected(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), "none"));
    QVERIFY(!unconnected.notify(QStringLiteral("塔凛e站"), QStringLiteral("x")));
}

void NotificationsTest::reachesTheService()
{
    QDBusConnection service = connect("service");
    RecordingService recorder;
    // The object path and service name must both be in place before the client calls, or the call
    // finds no receiver.
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));

    DesktopNotifications notifications(connect("client"));
    QVERIFY(notifications.notify(QStringLiteral("塔凛e站"), QStringLiteral("“斗地主”安装完成")));
    // The call reaches the recorder only from the event loop, which QTRY_COMPARE spins while it
    // polls.
    QTRY_COMPARE(recorder.calls.size(), 1);
    const QVariantList call = recorder.calls[0];
    QCOMPARE(call[0].toString(), QStringLiteral("tavrinhub"));
    QCOMPARE(call[3].toString(), QStringLiteral("塔凛e站"));
    QCOMPARE(call[4].toString(), QStringLiteral("“斗地主”安装完成"));
    // An expire timeout of -1 is what the code under test sends, while the title passed to
    // notify() arrives as the summary and the app name is fixed.
    QCOMPARE(call[7].toInt(), -1);
}

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
