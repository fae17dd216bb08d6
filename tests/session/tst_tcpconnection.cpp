// The session's TCP connection: when it counts as active, and that it can
// always be opened again after the server went away or refused it.

#include "session/tcpconnection.h"
#include "tests/common/loopback.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Checks TcpConnection against a real QTcpServer on the loopback address; each slot builds its own
// server and connection, so no state passes between them.
class TestTcpConnection : public QObject
{
    Q_OBJECT

private slots:
    void openWhileActiveMakesNoSecondConnection();
    void orderlyCloseIsNoErrorAndOpenReconnects();
    void refusedConnectionCanBeRetried();
    void sendAndReceive();
};

void TestTcpConnection::openWhileActiveMakesNoSecondConnection()
{
    QTcpServer server;
    // Port 0 makes the system choose a free port, which serverPort() then hands to the connection.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpConnection connection(QStringLiteral("127.0.0.1"), server.serverPort());
    QSignalSpy connected(&connection, &TcpConnection::connected);
    QVERIFY(!connection.isActive());
    // Before open() there is no socket to write on, so send() returns -1 instead of a byte count.
    QCOMPARE(connection.send("x", 1), -1); // nothing to send on yet

    connection.open();
    // isActive() is true as soon as open() starts, before the connected signal arrives.
    QVERIFY(connection.isActive()); // looking up or connecting counts
    // A second open() while the first attempt is still under way must not start another attempt.
    connection.open();
    QTRY_COMPARE(connected.size(), 1);
    connection.open();
    QVERIFY(connection.isActive());
    // The pause gives any extra connect attempt time to reach the server; exactly one pending
    // connection and one connected signal show it made none.
    QTest::qWait(100);
    QVERIFY(server.nextPendingConnection());
    QVERIFY(!server.hasPendingConnections());
    QCOMPARE(connected.size(), 1);
}

void TestTcpConnection::orderlyCloseIsNoErrorAndOpenReconnects()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpConnection connection(QStringLiteral("127.0.0.1"), server.serverPort());
    QSignalSpy connected(&connection, &TcpConnection::connected);
    QSignalSpy errors(&connection, &TcpConnection::failed);
    QSignalSpy closed(&connection, &TcpConnection::closedByServer);

    connection.open();
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_COMPARE(connected.size(), 1);
    // The peer closes normally, which the connection must report as closedByServer and not as
    // failed.
    peer->disconnectFromHost();
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(errors.size(), 0);
    // QTRY because the state may settle only after the closedByServer signal.
    QTRY_VERIFY(!connection.isActive());

    connection.open();
    QTRY_COMPARE(connected.size(), 2);
    QVERIFY(server.nextPendingConnection());
}

void TestTcpConnection::refusedConnectionCanBeRetried()
{
    const quint16 port = TestKit::closedPort();
    QVERIFY(port != 0);

    TcpConnection connection(QStringLiteral("127.0.0.1"), port);
    QSignalSpy errors(&connection, &TcpConnection::failed);
    connection.open();
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(connection.lastError(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(!connection.isActive());

    // The server comes up on that port; the next Open reaches it.
    QTcpServer server;
    // The same port now accepts, so the second open() on the same object must connect, not repeat
    // the refusal.
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QSignalSpy connected(&connection, &TcpConnection::connected);
    connection.open();
    QTRY_COMPARE(connected.size(), 1);
    // The earlier failure stays the only one; the retry adds none.
    QCOMPARE(errors.size(), 1);
}

// Frames come whole, however the stream was cut; a new connection starts at
// a frame boundary.
void TestTcpConnection::sendAndReceive()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpConnection connection(QStringLiteral("127.0.0.1"), server.serverPort());
    QSignalSpy connected(&connection, &TcpConnection::connected);
    QSignalSpy frames(&connection, &TcpConnection::frameReceived);
    connection.open();
    QTRY_COMPARE(connected.size(), 1);
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();

    // send() returns the number of bytes it took: 7 for "request".
    QCOMPARE(connection.send("request", 7), 7);
    QTRY_COMPARE(peer->bytesAvailable(), 7);
    QCOMPARE(peer->readAll(), QByteArray("request"));

    // Two frames of ServerFrameSize bytes each; the first byte of a frame is its type, and byte 5
    // of the second frame is marked to check payload offsets.
    QByteArray two(2 * ServerFrameSize, '\0');
    two[0] = char(FrameType::CatalogReset);
    two[ServerFrameSize] = char(FrameType::CatalogDone);
    two[ServerFrameSize + 5] = 'x';
    // The test expects no frame from these first 100 bytes: frameReceived fires only once a whole
    // frame has arrived.
    peer->write(two.left(100));
    peer->flush();
    QTest::qWait(50);
    QCOMPARE(frames.size(), 0);
    peer->write(two.mid(100));
    QTRY_COMPARE(frames.size(), 2);
    QCOMPARE(frames[0][0].value<ServerFrame>().type, FrameType::CatalogReset);
    const ServerFrame done = frames[1][0].value<ServerFrame>();
    QCOMPARE(done.type, FrameType::CatalogDone);
    QCOMPARE(char(*done.at(5)), 'x');
    // Both frames were whole, so nothing is left buffered.
    QCOMPARE(connection.receiver().pendingCount(), 0);

    // Half a frame, then the connection ends: the next one starts afresh.
    peer->write(QByteArray(50, char(FrameType::GameEntry)));
    // The 50 bytes of an unfinished frame stay buffered in the receiver.
    QTRY_COMPARE(connection.receiver().pendingCount(), 50);
    peer->disconnectFromHost();
    QTRY_VERIFY(!connection.isActive());
    connection.open();
    QTRY_COMPARE(connected.size(), 2);
    // After the reconnect the buffer starts empty, so the stale 50 bytes cannot be glued onto the
    // new stream.
    QCOMPARE(connection.receiver().pendingCount(), 0);
}

// Runs the slots under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestTcpConnection)
#include "tst_tcpconnection.moc"
