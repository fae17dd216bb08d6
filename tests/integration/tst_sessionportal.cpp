// The client's session (real TCP connection and login flow) against a
// running tavrin-portal on loopback.

#include "protocol/records.h"
#include "session/portalsession.h"
#include "session/tcpconnection.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/userfiles.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/session/sessionfakes.h"
#include "tests/store/digests.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>
#include <utility>

using namespace TestKit;

namespace {

// Two accounts, one with a negative id; three games, two with download addresses relative to the
// web server and one absolute; four rooms, the last with a negative launch number and empty launch
// text. verifyCatalog checks these values as they reach the client.
const QByteArray PortalJson = R"({
  "accounts": [
    { "name": "player", "password": "tavrin123", "id": 10001 },
    { "name": "老玩家", "password": "laowanjia", "id": -12 }
  ],
  "games": [
    { "id": 1, "version": 3, "name": "斗地主", "downloadAddress": "/down/setup/1.sh", "kind": 3 },
    { "id": 2, "version": 2, "name": "中国象棋", "downloadAddress": "http://games.example/2.exe", "kind": 1 },
    { "id": 5, "version": 1, "name": "连连看", "downloadAddress": "/down/setup/5.sh", "kind": 2 }
  ],
  "rooms": [
    { "gameId": 1, "launchNumber": 101, "name": "新手房", "launchText": "127.0.0.1:7101" },
    { "gameId": 1, "launchNumber": 102, "name": "高手房", "launchText": "127.0.0.1:7102" },
    { "gameId": 2, "launchNumber": 201, "name": "象棋一区", "launchText": "127.0.0.1:7201" },
    { "gameId": 5, "launchNumber": -5, "name": "连连看大厅", "launchText": "" }
  ]
})";


// The main window's side of the session: the fakes, a real connection and
// the forwarding of its events.
struct Client
{
    FakeSessionWindow window;
    AccountStore store;
    FixedAdapter adapter;
    PortalConfig config;
    // Declared before session, which is built on it, so the session is destroyed first.
    std::unique_ptr<TcpConnection> connection;
    std::unique_ptr<PortalSession> session;
    RecordingActions actions;
    // Counts of the connection's signals, which tests use to tell connection attempts, failures
    // and server-side closes apart.
    int connects = 0;
    int frames = 0;
    int errors = 0;
    int closes = 0;

    Client(quint16 sessionPort, quint16 webPort)
    {
        config.server = QStringLiteral("127.0.0.1");
        config.port = sessionPort;
        // The account page address is built on this host and port, which the silent login test
        // compares against.
        config.web = QStringLiteral("127.0.0.1:%1").arg(webPort);
        connection = std::make_unique<TcpConnection>(config);
        session = std::make_unique<PortalSession>(*connection, adapter, config, QStringLiteral("/opt/tavrinhub/"));
        window.attach(*session);
        recordFrames(*session, actions);
        // Counted after the session has taken each event.
        QObject::connect(connection.get(), &TcpConnection::connected, [this] { ++connects; });
        QObject::connect(connection.get(), &TcpConnection::frameReceived, [this] { ++frames; });
        QObject::connect(connection.get(), &TcpConnection::failed, [this] { ++errors; });
        QObject::connect(connection.get(), &TcpConnection::closedByServer, [this] { ++closes; });
    }

    void login(const QString &name, const QString &password, bool automatic)
    {
        window.userNameTextField = name;
        window.passwordTextField = password;
        // automatic marks the login as the program's own, as at start-up; false is a login the
        // player started.
        session->login(window.credentials(), automatic ? LoginTrigger::Program : LoginTrigger::User);
    }
};

// Sits between the client and the portal and hands the portal's bytes on in
// pieces of a fixed size, one piece per turn of the event loop, so that
// frames reach the client cut at every possible place.
class SlicingRelay : public QObject
{
public:
    SlicingRelay(quint16 upstreamPort, int sliceSize) : m_upstreamPort(upstreamPort), m_sliceSize(sliceSize)
    {
        // Port 0 lets the system pick a free port; port() reports it to the Client.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        // A 1 ms interval hands on one slice per turn of the event loop while bytes are queued.
        m_pump.setInterval(1);
        QObject::connect(&m_pump, &QTimer::timeout, this, [this] { pump(); });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Bytes handed on to the client so far; framesSplitAcrossReads compares this with the exact
    // total of its frames.
    qint64 relayed = 0;

private:
    void accept()
    {
        // Serves a single client: each accepted connection replaces m_client and opens a new
        // upstream socket.
        m_client = m_server.nextPendingConnection();
        m_upstream = new QTcpSocket(this);
        QObject::connect(m_client, &QTcpSocket::readyRead, this, [this] {
            // The client's bytes wait here until the upstream socket is connected, then go out
            // either here or in the connected handler.
            m_toUpstream += m_client->readAll();
            if (m_upstream->state() == QAbstractSocket::ConnectedState)
                m_upstream->write(std::exchange(m_toUpstream, {}));
        });
        QObject::connect(m_upstream, &QTcpSocket::connected, this, [this] {
            m_upstream->write(std::exchange(m_toUpstream, {}));
        });
        QObject::connect(m_upstream, &QTcpSocket::readyRead, this, [this] {
            // The portal's bytes are queued and pumped out in slices, not forwarded as they were
            // read.
            m_toClient += m_upstream->readAll();
            m_pump.start();
        });
        m_upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }
    void pump()
    {
        // The timer runs only while bytes are queued; the next upstream read starts it again.
        if (m_toClient.isEmpty()) {
            m_pump.stop();
            return;
        }
        // Example: 20 queued bytes with a slice size of 7 go out as 7, 7 and 6 over three ticks,
        // and the fourth tick stops the timer.
        const QByteArray slice = m_toClient.left(m_sliceSize);
        m_toClient.remove(0, slice.size());
        m_client->write(slice);
        m_client->flush();
        relayed += slice.size();
    }

    QTcpServer m_server;
    QTimer m_pump;
    quint16 m_upstreamPort;
    int m_sliceSize;
    // m_client is a child of m_server, which created it; m_upstream is a child of the relay.
    QTcpSocket *m_client = nullptr;
    QTcpSocket *m_upstream = nullptr;
    QByteArray m_toUpstream;
    QByteArray m_toClient;
};

// Checks the catalog against PortalJson: one reset and one rebuild, three games and four rooms in
// the portal's order, with each raw record copied byte for byte into GameEntry or RoomEntry.
void verifyCatalog(const RecordingActions &actions)
{
    QCOMPARE(actions.resets, 1);
    QCOMPARE(actions.rebuilds, 1);
    QCOMPARE(actions.games.size(), 3);
    QCOMPARE(actions.rooms.size(), 4);
    GameEntry game;
    // games[1] is the second game in PortalJson, id 2, whose kind 1 arrives as GameKind::Tree and
    // whose absolute address is kept unchanged.
    std::memcpy(&game, actions.games[1].constData(), sizeof game);
    QCOMPARE(game.id, 2);
    QCOMPARE(game.version, 2);
    QCOMPARE(Gbk::fieldText(game.name, sizeof game.name), QStringLiteral("中国象棋"));
    QCOMPARE(QByteArray(game.downloadAddress), QByteArray("http://games.example/2.exe"));
    QCOMPARE(game.kind, GameKind::Tree);
    std::memcpy(&game, actions.games[0].constData(), sizeof game);
    // Game 1's relative address comes out joined to the loopback web server; the port is not
    // compared because it differs between runs.
    QVERIFY(QByteArray(game.downloadAddress).startsWith("http://127.0.0.1:"));
    QVERIFY(QByteArray(game.downloadAddress).endsWith("/down/setup/1.sh"));
    RoomEntry room;
    std::memcpy(&room, actions.rooms[3].constData(), sizeof room);
    QCOMPARE(room.gameId, 5);
    QCOMPARE(room.launchNumber, -5);
    QCOMPARE(Gbk::fieldText(room.name, sizeof room.name), QStringLiteral("连连看大厅"));
    // Room -5's empty launch text arrives as a field that starts with a zero byte.
    QCOMPARE(room.launchText[0], '\0');
}

} // namespace

// m_portal is started once in initTestCase and used by the tests that leave it running; tests that
// stop or restart a portal start their own PortalProcess.
class TestSessionPortal : public QObject
{
    Q_OBJECT

    PortalProcess m_portal;

private slots:
    void initTestCase();
    void silentLoginWithSavedCredentials();
    void userLoginWithWrongPassword();
    void loginWithoutCredentialsGetsTheCatalogOnly();
    void refusedConnection_data();
    void refusedConnection();
    void timerRetriesUntilTheServerIsReached();
    void doLoginWhileConnectedSendsNothing();
    void timerNeverRetriesAfterOneConnection();
    void portalRestartIsMetByARelogin();
    void changeUserLogsOutAtThePortal();
    void framesSplitAcrossReads_data();
    void framesSplitAcrossReads();
};

void TestSessionPortal::initTestCase()
{
    QVERIFY2(m_portal.start(PortalJson), "tavrin-portal did not start");
}

// Start-up as the window does it: the saved account fills the boxes and the
// program logs in silently.
void TestSessionPortal::silentLoginWithSavedCredentials()
{
    // The files are written by a separate store and settings that go out of scope first, so the
    // client only gets what it reads back from disk.
    QTemporaryDir folder;
    {
        AccountStore store;
        Settings settings;
        store.remember(gbk(QStringLiteral("老玩家")), gbk(QStringLiteral("laowanjia")), true);
        store.setLastUserField(gbk(QStringLiteral("老玩家")));
        QVERIFY(saveUserFiles(store, settings, folder.path()));
    }

    Client client(m_portal.sessionPort, m_portal.webPort);
    Settings settings;
    QVERIFY(loadUserFiles(client.store, settings, folder.path()));
    QCOMPARE(client.store.lastUser(), QStringLiteral("老玩家"));
    QCOMPARE(client.store.passwordFor(client.store.lastUser()), std::optional<QString>(QStringLiteral("laowanjia")));
    client.window.userNameTextField = client.store.lastUser();
    client.window.passwordTextField = *client.store.passwordFor(client.store.lastUser());
    client.session->login(client.window.credentials(), LoginTrigger::Program);
    // As at start-up, the login button is disabled while the login runs, and the panel is shown
    // from the start.
    QVERIFY(!client.window.loginButtonEnabled);
    QVERIFY(client.window.panelVisible);

    QTRY_VERIFY_WITH_TIMEOUT(client.session->isLoggedIn(), 10000);
    QCOMPARE(client.window.connectionFailedBoxes, 0);
    QCOMPARE(client.window.postedLoginFailed, 0);
    QVERIFY(client.window.loginButtonEnabled);
    QVERIFY(client.window.panelVisible);
    QCOMPARE(client.session->userId(), -12);
    // The address carries the user id and, as pwd, the digest of the GBK-encoded password rather
    // than the password.
    const QString expected = QStringLiteral("http://127.0.0.1:%1/mini/main/login.aspx?uid=-12&pwd=%2")
                                 .arg(m_portal.webPort)
                                 .arg(QString::fromLatin1(digestOf(gbk(QStringLiteral("laowanjia")))));
    QCOMPARE(client.session->accountPageAddress().toString(QUrl::FullyEncoded), expected);
    QCOMPARE(client.window.loaded.last().toString(QUrl::FullyEncoded), expected);
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.rebuilds, 1, 10000);
    verifyCatalog(client.actions);

    // The portal's account page knows the user by that address.
    const HttpReply page = httpGet(client.session->accountPageAddress());
    QCOMPARE(page.status, 200);
    QVERIFY(QString::fromUtf8(page.body).contains(QStringLiteral("老玩家")));
}

void TestSessionPortal::userLoginWithWrongPassword()
{
    Client client(m_portal.sessionPort, m_portal.webPort);
    client.window.rememberUserField = false;
    client.login(QStringLiteral("player"), QStringLiteral("wrong"), false);
    QVERIFY(!client.window.loginButtonEnabled);

    // A wrong password is posted as a login failure, not a connection-failed box, and the panel is
    // hidden again; the catalog still arrives once.
    QTRY_COMPARE_WITH_TIMEOUT(client.window.postedLoginFailed, 1, 10000);
    QCOMPARE(client.window.connectionFailedBoxes, 0);
    QVERIFY(!client.session->isLoggedIn());
    QVERIFY(!client.window.panelVisible);
    QVERIFY(client.window.loginButtonEnabled);
    QCOMPARE(client.window.loaded.size(), 1); // the loading page only
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.rebuilds, 1, 10000);
    verifyCatalog(client.actions);
}

// A first start, nothing saved: the catalog comes without a login result and
// the portal ends the connection. The login box is uncovered again, silently,
// and the player's own login goes out on a new connection.
void TestSessionPortal::loginWithoutCredentialsGetsTheCatalogOnly()
{
    Client client(m_portal.sessionPort, m_portal.webPort);
    client.login(QString(), QString(), true);
    QVERIFY(client.window.panelVisible);
    QVERIFY(!client.window.loginButtonEnabled);
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.rebuilds, 1, 10000);
    verifyCatalog(client.actions);
    // After the catalog the portal closes the connection; the session reopens the login box
    // without a failure post or a box.
    QTRY_COMPARE_WITH_TIMEOUT(client.closes, 1, 10000);
    QVERIFY(!client.session->isLoggedIn());
    QVERIFY(!client.window.panelVisible);
    QVERIFY(client.window.loginButtonEnabled);
    QCOMPARE(client.window.postedLoginFailed, 0);
    QCOMPARE(client.window.connectionFailedBoxes, 0);

    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), false);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isLoggedIn(), 10000);
    // The player's login needs a second connection, because the portal closed the first one.
    QCOMPARE(client.connects, 2);
    QCOMPARE(client.session->userId(), 10001);
    QVERIFY(client.window.panelVisible);
    QVERIFY(client.window.loginButtonEnabled);
    QCOMPARE(client.errors, 0);
}

void TestSessionPortal::refusedConnection_data()
{
    // The same refused connection, once as the player's login and once as the program's own.
    QTest::addColumn<bool>("automatic");
    QTest::newRow("user-started") << false;
    QTest::newRow("automatic") << true;
}

void TestSessionPortal::refusedConnection()
{
    QFETCH(bool, automatic);

    Client client(closedPort(), m_portal.webPort);
    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), automatic);
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, 1, 10000);
    QVERIFY(client.window.loginButtonEnabled);
    QVERIFY(!client.window.panelVisible);
    QVERIFY(!client.session->isConnected());
    // Only a login started by the player shows a connection-failed box.
    QCOMPARE(client.window.connectionFailedBoxes, automatic ? 0 : 1);
    // The failed connection is not left active: the next attempt really connects again.
    QVERIFY(!client.connection->isActive());
    client.session->retryLogin(client.window.credentials());
    // A second error shows that retryLogin really connected again.
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, 2, 10000);
    QCOMPARE(client.window.connectionFailedBoxes, automatic ? 0 : 1); // the timer's attempt is silent
}

// Server down at start: every tick makes a silent attempt until one gets
// through, and that one logs in.
void TestSessionPortal::timerRetriesUntilTheServerIsReached()
{
    // The port is kept so that a portal can be started on it later.
    const quint16 port = closedPort();
    Client client(port, m_portal.webPort);
    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), true);
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, 1, 10000);
    client.session->retryLogin(client.window.credentials());
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, 2, 10000);
    QVERIFY(client.window.loginButtonEnabled);

    PortalProcess late;
    // Now something listens on the port, so the next retryLogin gets through.
    QVERIFY2(late.start(PortalJson, port), "a second portal did not start on the chosen port");
    client.session->retryLogin(client.window.credentials());
    QVERIFY(!client.window.loginButtonEnabled);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isLoggedIn(), 10000);
    // The failed attempts never emitted connected, so the attempt that got through is the first
    // one counted.
    QCOMPARE(client.connects, 1);
    QCOMPARE(client.window.connectionFailedBoxes, 0);
    QCOMPARE(client.session->userId(), 10001);
}

void TestSessionPortal::doLoginWhileConnectedSendsNothing()
{
    Client client(m_portal.sessionPort, m_portal.webPort);
    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), true);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isLoggedIn(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.rebuilds, 1, 10000);

    client.login(QStringLiteral("老玩家"), QStringLiteral("laowanjia"), false);
    // The buffers take the new account and the loading page shows...
    QCOMPARE(client.session->userName(), gbk(QStringLiteral("老玩家")));
    QCOMPARE(client.window.loaded.last(), client.session->loadingPageAddress());
    QVERIFY(!client.window.loginButtonEnabled);
    // ... but no request goes out: the portal would have closed the
    // connection on a second one, and would have answered it.
    QTest::qWait(500);
    QCOMPARE(client.connects, 1);
    QCOMPARE(client.closes + client.errors, 0);
    QVERIFY(client.connection->isActive());
    // Still one reset, so no second catalog came.
    QCOMPARE(client.actions.resets, 1);
    QCOMPARE(client.session->userId(), 10001);

    // The connection is still the portal's client: a push reaches it.
    const QByteArray reply = adminPost(m_portal.adminPort, m_portal.adminToken, QStringLiteral("/message")).body;
    // The admin push must report clients, and the message window must open on this client.
    QVERIFY2(reply.contains("\"clients\""), reply.constData());
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.messageWindows, 1, 10000);
}

void TestSessionPortal::timerNeverRetriesAfterOneConnection()
{
    // A portal of its own, because this test stops it.
    PortalProcess portal;
    QVERIFY(portal.start(PortalJson));
    Client client(portal.sessionPort, portal.webPort);
    client.login(QString(), QString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(client.connects, 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.rebuilds, 1, 10000);

    portal.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!client.connection->isActive(), 10000);
    const int loads = int(client.window.loaded.size());
    // Three retries after one connection was made: none of them connects and none loads a page.
    for (int tick = 0; tick < 3; ++tick)
        client.session->retryLogin(client.window.credentials());
    QCOMPARE(client.connection->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client.window.loaded.size(), loads);
    // Gives a late connection time to appear before connects is read.
    QTest::qWait(200);
    QCOMPARE(client.connects, 1);
}

void TestSessionPortal::framesSplitAcrossReads_data()
{
    QTest::addColumn<int>("sliceSize");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("100 bytes") << 100;
    QTest::newRow("200 bytes") << 200;
}

void TestSessionPortal::framesSplitAcrossReads()
{
    QFETCH(int, sliceSize);

    // The client reaches the portal only through the relay, so every frame arrives in slices of
    // sliceSize bytes; with 1, each frame takes ServerFrameSize turns of the event loop.
    SlicingRelay relay(m_portal.sessionPort, sliceSize);
    Client client(relay.port(), m_portal.webPort);
    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), true);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isLoggedIn(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.rebuilds, 1, 30000);

    verifyCatalog(client.actions);
    QCOMPARE(client.session->userId(), 10001);
    // No partial frame is left waiting in the receiver.
    QCOMPARE(client.connection->receiver().pendingCount(), 0);
    // The frames really came in pieces, and each came out whole once.
    const int frames = 2 + 3 + 4 + 1;
    // The relayed byte count must equal exactly ten whole frames, so nothing was lost or added
    // along the way.
    QCOMPARE(relay.relayed, qint64(frames * ServerFrameSize));
    QCOMPARE(client.frames, frames);
}

// The portal goes away and comes back on the same port: the client logs in
// again by itself, and pushes reach it again.
void TestSessionPortal::portalRestartIsMetByARelogin()
{
    // A portal of its own, so that stopping it leaves m_portal running for the other tests.
    PortalProcess portal;
    QVERIFY(portal.start(PortalJson));
    const quint16 port = portal.sessionPort;
    Client client(port, portal.webPort);
    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), false);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isAccountActive(), 10000);

    portal.stop();
    QTRY_VERIFY_WITH_TIMEOUT(client.session->reconnecting(), 10000);
    // While the portal is down the session reports reconnecting but keeps the account active.
    QVERIFY(client.session->isAccountActive());
    PortalProcess restarted;
    QVERIFY2(restarted.start(PortalJson, port), "the portal did not come back on its port");
    // The test calls no login here, so this second connection is made by the session itself.
    QTRY_COMPARE_WITH_TIMEOUT(client.connects, 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!client.session->reconnecting(), 10000);
    QVERIFY(client.session->isAccountActive());
    QCOMPARE(client.window.connectionFailedBoxes, 0);

    // A notice pushed by the restarted portal must reach the client, which shows the relogin
    // registered it there.
    QCOMPARE(adminPost(restarted.adminPort, restarted.adminToken, QStringLiteral("/notice"), "text=back&link=").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(client.actions.notices.size(), 1, 10000);
    QCOMPARE(client.actions.notices[0].first, QStringLiteral("back"));
}

// After 换用户 the old account is gone from the portal: no push reaches it.
void TestSessionPortal::changeUserLogsOutAtThePortal()
{
    Client client(m_portal.sessionPort, m_portal.webPort);
    client.login(QStringLiteral("player"), QStringLiteral("tavrin123"), false);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isAccountActive(), 10000);
    client.session->changeUser();
    // changeUser closes the connection from the client side; the wait lets the portal see this
    // before the notice is pushed.
    QTest::qWait(300);
    QVERIFY(adminPost(m_portal.adminPort, m_portal.adminToken, QStringLiteral("/notice"), "text=old&link=").status == 200);
    QTest::qWait(500);
    // No notice reached the old connection, so the portal no longer counted it as a client.
    QVERIFY(client.actions.notices.isEmpty());
    QCOMPARE(client.closes + client.errors, 0); // closing it ourselves reports nothing

    client.login(QStringLiteral("老玩家"), QStringLiteral("laowanjia"), false);
    // The next login opens a new connection, the second one counted.
    QTRY_COMPARE_WITH_TIMEOUT(client.connects, 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(client.session->isAccountActive(), 10000);
    QCOMPARE(client.session->currentAccount().userName, gbk(QStringLiteral("老玩家")));
    QCOMPARE(client.session->userId(), -12);
    QVERIFY(client.window.loaded.last().toString().contains(QStringLiteral("uid=")));
}

QTEST_GUILESS_MAIN(TestSessionPortal)
#include "tst_sessionportal.moc"
