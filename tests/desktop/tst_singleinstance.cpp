/*
 * Tests a single-instance guard: one SingleInstance listens on a local socket name, and a later
 * start, run as the separate INSTANCE_PEER program, sends it an InstanceMessage and exits 0 only
 * when acknowledged. init() gives each test and data row a fresh socket path inside one temporary
 * folder, so no run meets another's socket. runPeer waits for the peer inside an event loop so the
 * instance in this process can answer, processRunning checks the peer through /proc, and
 * makeStaleSocket leaves a socket file that nobody listens on. The tests cover acknowledgement
 * after the handler, deletion from the handler, stale and taken names, malformed requests and the
 * derived socket name.
 */
#include "desktop/singleinstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// A later start in its own process; its exit code tells whether the running
// instance acknowledged (0) or not (1).
int runPeer(InstanceMessage message, const QString &serverName, qint64 *pid = nullptr)
{
    QProcess peer;
    QSignalSpy finished(&peer, &QProcess::finished);
    // The message travels as its integer value, followed by the server name and a third argument,
    // "10000".
    peer.start(QStringLiteral(INSTANCE_PEER), {QString::number(int(message)), serverName, QStringLiteral("10000")});
    if (!peer.waitForStarted(10000))
        return -1;
    // The pid is stored before the wait, so a handler that runs during the wait already sees it.
    if (pid)
        *pid = peer.processId();
    // The instance in this process answers from the event loop that wait() runs.
    if (!finished.wait(30000))
        return -2;
    // Negative results keep the helper's own failures apart from the peer's answer: -1 the peer
    // did not start, -2 it did not finish within 30 s, -3 it crashed.
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -3;
}

// What a crashed instance leaves: a socket file nobody listens on.
// True while the process runs; false once it exited (a zombie not yet reaped).
bool processRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file: the process has exited and been reaped.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself contain spaces or ')', so the state letter is
    // found after the last ')': in "1234 (peer) S", ')' is at 10 and the state 'S' at 12.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool makeStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    // Binding creates the socket file; closing without listen() leaves it with no listener.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Increments in each init(), giving instance1, instance2 and so on.
    int m_run = 0;
    QString m_name;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_name = m_dir.filePath(QStringLiteral("instance%1").arg(++m_run));
    }

    void handsMessagesFromAnotherProcess_data()
    {
        QTest::addColumn<int>("message");
        QTest::newRow("show") << int(InstanceMessage::ShowWindow);
        QTest::newRow("quit") << int(InstanceMessage::Quit);
    }
    void handsMessagesFromAnotherProcess()
    {
        QFETCH(int, message);
        SingleInstance instance(m_name);
        QVERIFY(instance.listen());
        QList<int> received;
        qint64 peerPid = 0;
        bool peerWaitedForHandler = false;
        connect(&instance, &SingleInstance::messageReceived, this, [&](InstanceMessage m) {
            received << int(m);
            // Still waiting after a while: the acknowledgement comes after the handler.
            QTest::qSleep(300);
            // The peer still running after 300 ms in the handler shows it is waiting for an
            // acknowledgement that comes only after the handler returns.
            peerWaitedForHandler = processRunning(peerPid);
        });
        QCOMPARE(runPeer(InstanceMessage(message), m_name, &peerPid), 0);
        QCOMPARE(received, QList<int>{message});
        QVERIFY(peerWaitedForHandler);
    }

    void handlerMayDestroyTheInstance()
    {
        // Heap-allocated so the handler can delete it while handling the message; the peer still
        // exiting 0 shows the acknowledgement survives that.
        auto *instance = new SingleInstance(m_name);
        QVERIFY(instance->listen());
        bool handled = false;
        connect(instance, &SingleInstance::messageReceived, this, [&handled, instance](InstanceMessage) {
            handled = true;
            delete instance;
        });
        QCOMPARE(runPeer(InstanceMessage::Quit, m_name), 0);
        QVERIFY(handled);
        // Its name is free again for the next run.
        SingleInstance next(m_name);
        QVERIFY(next.listen());
    }

    void noInstanceRunning()
    {
        QVERIFY(!SingleInstance::send(InstanceMessage::ShowWindow, m_name));
        // With nothing listening, the peer exits 1.
        QCOMPARE(runPeer(InstanceMessage::ShowWindow, m_name), 1);
    }

    void staleSocketIsCleared()
    {
        QVERIFY(makeStaleSocket(m_name));
        // A stale file does not count as a running instance, and listen() still takes the name.
        QVERIFY(!SingleInstance::send(InstanceMessage::ShowWindow, m_name));
        SingleInstance instance(m_name);
        QVERIFY(instance.listen());
        QSignalSpy spy(&instance, &SingleInstance::messageReceived);
        QCOMPARE(runPeer(InstanceMessage::ShowWindow, m_name), 0);
        QCOMPARE(spy.count(), 1);
    }

    void secondInstanceCannotTakeTheName()
    {
        SingleInstance first(m_name);
        QVERIFY(first.listen());
        SingleInstance second(m_name);
        // The refused listener must leave the first instance's socket file in place.
        QVERIFY(!second.listen());
        // The first still answers: its socket was not removed.
        QSignalSpy firstSpy(&first, &SingleInstance::messageReceived);
        QSignalSpy secondSpy(&second, &SingleInstance::messageReceived);
        QCOMPARE(runPeer(InstanceMessage::ShowWindow, m_name), 0);
        QCOMPARE(firstSpy.count(), 1);
        QCOMPARE(secondSpy.count(), 0);
    }

    void garbageIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown number") << QByteArray("\x05\x00\x00\x00", 4);
        QTest::newRow("show in big-endian") << QByteArray("\x00\x00\x04\x03", 4);
        QTest::newRow("text") << QByteArray("show me the window\n");
        QTest::newRow("negative") << QByteArray("\xff\xff\xff\xff", 4);
    }
    void garbageIsIgnored()
    {
        QFETCH(QByteArray, request);
        SingleInstance instance(m_name);
        QVERIFY(instance.listen());
        QSignalSpy spy(&instance, &SingleInstance::messageReceived);

        // A client that says too little holds nobody up.
        QLocalSocket silent;
        silent.connectToServer(m_name);
        QVERIFY(silent.waitForConnected(5000));
        // The partial request keeps this connection open for the rest of the test, so the client
        // and peer that follow show it blocks nobody.
        silent.write("\x03\x04", 2);
        silent.flush();

        QLocalSocket client;
        QSignalSpy closed(&client, &QLocalSocket::disconnected);
        client.connectToServer(m_name);
        QVERIFY(client.waitForConnected(5000));
        client.write(request);
        client.flush();
        QVERIFY(closed.wait(5000));
        // The server closes a malformed request without writing a reply.
        QCOMPARE(client.bytesAvailable(), 0);
        QCOMPARE(spy.count(), 0);

        QCOMPARE(runPeer(InstanceMessage::ShowWindow, m_name), 0);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<InstanceMessage>(), InstanceMessage::ShowWindow);
    }

    void serverNameKeepsTitlesAndUsersApart()
    {
        const QString name = SingleInstance::socketName();
        QCOMPARE(SingleInstance::socketName(), name);
        // The default title and this title give the same name; another title or another user gives
        // a different one, and the user id ends the absolute path.
        QCOMPARE(SingleInstance::socketName(QStringLiteral("塔凛e站")), name);
        QVERIFY(SingleInstance::socketName(QStringLiteral("other")) != name);
        QVERIFY(QFileInfo(name).isAbsolute());
        QVERIFY(name.endsWith(QStringLiteral("-%1").arg(uint(::getuid()))));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
