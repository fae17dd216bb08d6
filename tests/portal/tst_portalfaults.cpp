// tavrin-portal under misbehaving and many clients, and its admin pushes,
// seen by clients that read the session with the client's own frame code:
// the frame reader and the session's handling of each message.

#include "files/gbk.h"
#include "portal/portalframes.h"
#include "portal/portalserver.h"
#include "portal/sessionserver.h"
#include "protocol/loginrequest.h"
#include "session/framereceiver.h"
#include "session/portalsession.h"
#include "tests/common/loopback.h"
#include "tests/common/testkit.h"
#include "tests/session/sessionfakes.h"
#include "tests/store/digests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

using TestKit::gbk;

namespace {

// Written to the portal's data file before every test; it holds two accounts, two games and two
// rooms, and the login, game-count and room-count checks below depend on these entries.
const QByteArray DataJson = R"({
  "accounts": [
    { "name": "player", "password": "tavrin123", "id": 10001 },
    { "name": "测试", "password": "abc123", "id": 10002 }
  ],
  "games": [
    { "id": 1, "version": 3, "name": "斗地主", "downloadAddress": "/down/setup/1.sh", "kind": 3 },
    { "id": 2, "version": 2, "name": "中国象棋", "downloadAddress": "/down/setup/2.sh", "kind": 1 }
  ],
  "rooms": [
    { "gameId": 1, "launchNumber": 101, "name": "新手房", "launchText": "127.0.0.1:7101" },
    { "gameId": 2, "launchNumber": 201, "name": "象棋一区", "launchText": "127.0.0.1:7201" }
  ]
})";
// A client that sends no credentials receives exactly this many frames; a client that logs in
// receives one more, its login result.
constexpr int CatalogFrames = 1 + 2 + 2 + 1;

// With an empty name the credentials flag is off and both fields stay all zero. Otherwise the
// GBK-encoded name and the digest of the GBK-encoded password are copied into the zero-initialised
// fixed-size fields, and the request struct's bytes are what goes on the wire.
QByteArray loginRequest(const QString &name = {}, const QString &password = {})
{
    char userName[20] {};
    char passwordDigest[33] {};
    const bool credentials = !name.isEmpty();
    if (credentials) {
        Gbk::setField(userName, sizeof userName, gbk(name));
        Gbk::setField(passwordDigest, sizeof passwordDigest, digestOf(gbk(password)));
    }
    const LoginRequest request = buildLoginRequest(FixedAdapter(), false, credentials, userName, passwordDigest);
    return TestKit::bytesOf(request);
}

// A session client on a raw socket, reading frames with the client's code.
// The test writes its requests itself; the session only hears the frames.
class TestClient : public QObject, public FrameSource
{
public:
    // Raw connection to the portal's session port; the test writes requests to it directly.
    QTcpSocket socket;
    // Assembles whole frames from whatever bytes have arrived, reading them through this object as
    // its FrameSource; an incomplete frame stays pending until the rest arrives.
    FrameReceiver receiver;
    // Records what the session did with each frame, and login results from the two login signals.
    RecordingActions actions;
    // Counts every complete frame, including any that the session does not act on.
    int frames = 0;
    // Set on the socket's disconnected signal, which the tests take to mean the portal closed the
    // connection.
    bool closedByServer = false;

    TestClient()
    {
        // Login outcomes reach actions as loginResult(1, userId) on success and loginResult(0, 0)
        // on refusal.
        recordFrames(m_session, actions);
        connect(&m_session, &PortalSession::loginSucceeded, this, [this](qint32 userId) { actions.loginResult(1, userId); });
        connect(&m_session, &PortalSession::loginRefused, this, [this] { actions.loginResult(0, 0); });
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            // Each readyRead hands all available bytes to the receiver, which calls back once for
            // each complete frame.
            receiver.receiveFrames(*this, [this](const ServerFrame &frame) {
                ++frames;
                m_session.onFrame(frame);
            });
        });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { closedByServer = true; });
    }
    // from: a loopback address of the client's own, e.g. "127.0.0.2".
    void connectTo(quint16 port, const char *from = nullptr)
    {
        // Binding to a different loopback address lets a client appear to come from its own
        // address, for the per-address login limits; the target is still 127.0.0.1.
        if (from)
            socket.bind(QHostAddress(QString::fromLatin1(from)));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray &bytes)
    {
        // The flush pushes the bytes out at once, so two calls separated by a wait reach the
        // portal as separate pieces.
        socket.write(bytes);
        socket.flush();
    }
    // Catalog received; with a login result when one was expected.
    bool answered(bool withLogin) const
    {
        // A catalog rebuild marks the catalog as received; anonymous clients get no login result,
        // so the caller says whether one is required.
        return actions.rebuilds >= 1 && (!withLogin || actions.loginResults >= 1);
    }

    qint64 bytesAvailable() override { return socket.bytesAvailable(); }
    qint64 read(char *data, qint64 max) override { return socket.read(data, max); }

private:
    ScriptedConnection m_unused;
    FixedAdapter m_adapter;
    PortalConfig m_config;
    // Declared after the three members it takes, so those are already constructed when the session
    // is built.
    PortalSession m_session{m_unused, m_adapter, m_config, QStringLiteral("/opt/tavrinhub/")};
};

// Warnings of the portal, to see that it logs what it refuses.
QMutex logLock;
QStringList logged;
QtMessageHandler previousHandler = nullptr;

// Records every message type, not only warnings. It forwards outside the lock, so the previous
// handler never runs while the lock is held.
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logLock);
        logged.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Matches any recorded line that contains the fragment anywhere.
bool wasLogged(const QString &part)
{
    QMutexLocker lock(&logLock);
    for (const QString &line : logged)
        if (line.contains(part))
            return true;
    return false;
}


} // namespace

class TestPortalFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced in every init, so each test gets a new portal with default limits, no connections
    // and its own ports.
    std::unique_ptr<PortalServer> m_portal;

    // Rewritten by init before every test, so a file that catalogReload broke does not carry over
    // to later tests.
    QString dataFile() const { return m_dir.filePath(QStringLiteral("portal.json")); }
    // The portal answers its admin interface while it serves many sessions.
    TestKit::HttpReply post(quint16 port, const QString &path, const QByteArray &form = {})
    {
        return TestKit::adminPost(port, m_portal->adminToken(), path, form, 20000);
    }
    // A client that has logged in and got its answer.
    std::unique_ptr<TestClient> loggedInClient(const QString &name, const QString &password,
                                               const char *from = nullptr)
    {
        auto client = std::make_unique<TestClient>();
        client->connectTo(m_portal->ports().session, from);
        const QByteArray request = loginRequest(name, password);
        TestClient *raw = client.get();
        // The lambda's context object is the client, so the connection is dropped if the client is
        // destroyed first.
        QObject::connect(&client->socket, &QTcpSocket::connected, raw, [raw, request] { raw->send(request); });
        return client;
    }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void misbehavingClientDoesNotDisturbOthers_data();
    void misbehavingClientDoesNotDisturbOthers();
    void twoHundredClientsAtOnce();
    void guessedPasswordsWait();
    void guessingFloodIsNotLoggedLineByLine();
    void adminPushesReachConnectedClients();
    void adminRefusalsSendNothing();
    void catalogReload();
};

void TestPortalFaults::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Installed once for the whole run; the previous handler is kept for forwarding and is
    // restored in cleanupTestCase.
    previousHandler = qInstallMessageHandler(recordLog);
    // Turns off debug output from the portal's category, so the recorded lines hold only its other
    // messages.
    QLoggingCategory::setFilterRules(QStringLiteral("tavrin.portal.debug=false"));
}

void TestPortalFaults::init()
{
    {
        QMutexLocker lock(&logLock);
        // Cleared so that wasLogged and the line count see only the current test's messages.
        logged.clear();
    }
    QVERIFY(TestKit::writeFile(dataFile(), DataJson));
    QDir(m_dir.path()).mkpath(QStringLiteral("files/down"));
    // Removes an executable left by an earlier test, such as the one
    // adminPushesReachConnectedClients writes through updateFile().
    QFile::remove(m_dir.filePath(QStringLiteral("files/down/tavrinhub.exe")));
    PortalOptions options;
    options.dataFile = dataFile();
    options.filesDir = m_dir.filePath(QStringLiteral("files"));
    m_portal = std::make_unique<PortalServer>(options);
    // The portal is started with zero for every port; the ports actually used are read back
    // through ports().
    QVERIFY2(m_portal->start({0, 0, 0}), qPrintable(m_portal->errorString()));
}

void TestPortalFaults::cleanupTestCase()
{
    // The portal is destroyed while recordLog is still installed.
    m_portal.reset();
    qInstallMessageHandler(previousHandler);
}

void TestPortalFaults::misbehavingClientDoesNotDisturbOthers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("leaves");      // the client itself goes away after sending
    QTest::addColumn<QString>("logLine");  // part of the portal's warning

    // Byte 2 of a valid request is cleared, so the request fails the marker check.
    QByteArray badMarkers = loginRequest(QStringLiteral("player"), QStringLiteral("tavrin123"));
    badMarkers[2] = 0;
    QByteArray badFlag = loginRequest();
    // Byte 58 of an anonymous request is where the portal reads the credentials flag, as the
    // expected log line "credentials flag 7" shows.
    badFlag[58] = 7;

    QTest::newRow("garbage") << QByteArray(128, '\xAA') << false << QStringLiteral("not a login request");
    // Padded to 200 bytes, longer than a whole request, so the portal has enough bytes to judge
    // the content.
    QTest::newRow("http request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n").leftJustified(200, ' ') << false
                                  << QStringLiteral("not a login request");
    QTest::newRow("wrong marker bytes") << badMarkers << false << QStringLiteral("not a login request");
    QTest::newRow("credentials flag 7") << badFlag << false << QStringLiteral("credentials flag 7");
    QTest::newRow("bytes after the request") << loginRequest() + "extra" << false
                                             << QStringLiteral("unexpected bytes after the request");
    // 60 of the 128 request bytes, after which the client leaves; the next row sends the same
    // bytes but stays connected until the 1500 ms timeout set in the test.
    QTest::newRow("disconnects mid-frame") << loginRequest().left(60) << true
                                           << QStringLiteral("left after 60 of 128 request bytes");
    QTest::newRow("half a request, then silence") << loginRequest().left(60) << false
                                                  << QStringLiteral("no complete request within 1500 ms");
}

void TestPortalFaults::misbehavingClientDoesNotDisturbOthers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, leaves);
    QFETCH(QString, logLine);

    // Short enough that the silent-client row finishes well within the waits below.
    m_portal->sessions()->setRequestTimeout(std::chrono::milliseconds(1500));
    auto early = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"));
    QTRY_VERIFY_WITH_TIMEOUT(early->answered(true), 10000);

    // A well-behaved client whose request arrives in pieces around the bad one's.
    TestClient late;
    late.connectTo(m_portal->ports().session);
    QVERIFY(late.socket.waitForConnected(10000));
    const QByteArray lateRequest = loginRequest(QStringLiteral("测试"), QStringLiteral("abc123"));
    late.send(lateRequest.left(50));

    TestClient bad;
    bad.connectTo(m_portal->ports().session);
    QVERIFY(bad.socket.waitForConnected(10000));
    bad.send(bytes);
    if (leaves)
        bad.socket.disconnectFromHost();
    QTest::qWait(50);
    late.send(lateRequest.mid(50));

    QTRY_VERIFY_WITH_TIMEOUT(late.answered(true), 10000);
    QCOMPARE(late.actions.loginSubCodes, QList<int>{1});
    QCOMPARE(late.actions.loginUserIds, QList<qint32>{10002});
    QCOMPARE(late.actions.games.size(), 2);

    if (!leaves) {
        QTRY_VERIFY_WITH_TIMEOUT(bad.closedByServer, 10000);
        // Whatever it got before the close, it is no session client.
        QVERIFY(bytes.size() > LoginRequestSize || bad.actions.rebuilds == 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(wasLogged(logLine), 10000);
    // Only the early and late clients remain; the misbehaving one has been dropped.
    QTRY_COMPARE_WITH_TIMEOUT(m_portal->sessions()->connectionCount(), 2, 10000);

    // The others still get what is pushed.
    QCOMPARE(m_portal->push(PortalFrames::messageWindow()), 2);
    QTRY_COMPARE_WITH_TIMEOUT(early->actions.messageWindows, 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(late.actions.messageWindows, 1, 10000);
    QVERIFY(!early->closedByServer);
    QVERIFY(!late.closedByServer);
}

// Loopback only, and bounded: 200 clients, every one answered within the timeout.
void TestPortalFaults::twoHundredClientsAtOnce()
{
    // An internet café at opening time, a third of it mistyping: not a guesser.
    LoginLimits patient;
    // Raised so that the 53 wrong passwords never reach the delay for repeated failures.
    patient.freeAddressFailures = patient.freeAccountFailures = 1000;
    m_portal->sessions()->setLoginLimits(patient);
    constexpr int Clients = 200;
    std::vector<std::unique_ptr<TestClient>> clients;
    clients.reserve(Clients);
    for (int i = 0; i < Clients; ++i) {
        auto client = std::make_unique<TestClient>();
        client->connectTo(m_portal->ports().session);
        clients.push_back(std::move(client));
    }
    // Each sends its request as soon as it is connected; every third uses a wrong password
    // and every fifth sends none.
    for (int i = 0; i < Clients; ++i) {
        TestClient *client = clients[i].get();
        const QByteArray request = i % 5 == 0   ? loginRequest()
                                   : i % 3 == 0 ? loginRequest(QStringLiteral("player"), QStringLiteral("wrong"))
                                                : loginRequest(QStringLiteral("player"), QStringLiteral("tavrin123"));
        // Hooked after connectToHost, which is fine because the connected signal only fires once
        // the event loop runs inside the QTRY wait.
        QObject::connect(&client->socket, &QTcpSocket::connected, client, [client, request] { client->send(request); });
    }
    auto allAnswered = [&] {
        for (int i = 0; i < Clients; ++i)
            if (!clients[i]->answered(i % 5 != 0))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), 60000);

    int loggedIn = 0;
    for (int i = 0; i < Clients; ++i) {
        const TestClient &client = *clients[i];
        // Only a logged-in session is kept for pushes.
        const bool success = i % 5 != 0 && i % 3 != 0;
        loggedIn += success ? 1 : 0;
        // Anonymous and refused clients are closed after their answer; successful ones stay open.
        QTRY_COMPARE_WITH_TIMEOUT(client.closedByServer, !success, 10000);
        QCOMPARE(client.actions.games.size(), 2);
        QCOMPARE(client.actions.rooms.size(), 2);
        if (i % 5 == 0) {
            QCOMPARE(client.actions.loginResults, 0);
            QCOMPARE(client.frames, CatalogFrames);
        } else {
            QCOMPARE(client.actions.loginSubCodes, QList<int>{i % 3 == 0 ? 0 : 1});
            QCOMPARE(client.frames, CatalogFrames + 1);
        }
        // No frame may be left half received.
        QCOMPARE(client.receiver.pendingCount(), 0);
    }
    // Matches the 107 successful logins counted above.
    QCOMPARE(m_portal->sessions()->clientCount(), loggedIn);
}

// A guesser's next attempt, the right password too, waits for its check;
// the owner, at an address the account knows, and the others do not.
void TestPortalFaults::guessedPasswordsWait()
{
    // Three failures are free for an address or account; after that, each attempt waits 30 seconds
    // before it is checked.
    LoginLimits limits;
    limits.freeAddressFailures = 3;
    limits.freeAccountFailures = 3;
    limits.firstDelay = limits.longestDelay = std::chrono::seconds(30);
    m_portal->sessions()->setLoginLimits(limits);

    auto owner = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"), "127.0.0.9");
    QTRY_VERIFY_WITH_TIMEOUT(owner->answered(true), 10000);
    QCOMPARE(owner->actions.loginSubCodes, QList<int>{1});
    for (int i = 0; i < 3; ++i) {
        auto guess = loggedInClient(QStringLiteral("player"), QStringLiteral("guess%1").arg(i), "127.0.0.2");
        QTRY_VERIFY_WITH_TIMEOUT(guess->answered(true), 10000);
        QCOMPARE(guess->actions.loginSubCodes, QList<int>{0});
    }

    // A fourth attempt from the guessing address, with the right password, falls under the 30
    // second wait.
    auto right = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"), "127.0.0.2");
    auto again = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"), "127.0.0.9");
    auto other = loggedInClient(QStringLiteral("测试"), QStringLiteral("abc123"), "127.0.0.3");
    QTRY_VERIFY_WITH_TIMEOUT(again->answered(true), 10000);
    QCOMPARE(again->actions.loginSubCodes, QList<int>{1});
    QTRY_VERIFY_WITH_TIMEOUT(other->answered(true), 10000);
    QCOMPARE(other->actions.loginSubCodes, QList<int>{1});
    // Long after those, the guesser has heard nothing, not even the catalog.
    QTest::qWait(1000);
    // The test waited only about a second, well under the 30 second delay, so the guesser has
    // received no frame and has not been closed.
    QCOMPARE(right->frames, 0);
    QVERIFY(!right->closedByServer);
    QTRY_VERIFY_WITH_TIMEOUT(wasLogged(QStringLiteral("login as player waits")), 10000);
}

// A thousand wrong passwords at once from one address: a few are checked,
// the rest closed unanswered, the owner still gets in, and the log holds a
// few dozen lines.
void TestPortalFaults::guessingFloodIsNotLoggedLineByLine()
{
    // Default limits apply here, because init created a new portal.
    auto owner = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"), "127.0.0.9");
    QTRY_VERIFY_WITH_TIMEOUT(owner->answered(true), 10000);

    constexpr int Guesses = 1000;
    std::vector<std::unique_ptr<TestClient>> guesses;
    for (int i = 0; i < Guesses; ++i)
        guesses.push_back(loggedInClient(QStringLiteral("player"), QStringLiteral("guess%1").arg(i), "127.0.0.2"));
    // What is left open waits for its check, a minute's worth at most.
    auto stillOpen = [&] {
        int open = 0;
        for (const auto &guess : guesses)
            open += guess->closedByServer || guess->socket.state() == QAbstractSocket::UnconnectedState ? 0 : 1;
        return open;
    };
    QTRY_VERIFY_WITH_TIMEOUT(stillOpen() <= 10, 60000);
    int answered = 0;
    for (const auto &guess : guesses)
        answered += guess->actions.loginResults;
    // Even a thousand guesses get no more than ten checked answers between them.
    QVERIFY2(answered <= 10, qPrintable(QString::number(answered)));

    // The owner's known address is still let in while the guessing address is held back.
    auto again = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"), "127.0.0.9");
    QTRY_VERIFY_WITH_TIMEOUT(again->answered(true), 10000);
    QCOMPARE(again->actions.loginSubCodes, QList<int>{1});

    // Held until the end of the test while the log is read.
    QMutexLocker lock(&logLock);
    int lines = 0;
    // std::as_const keeps the range loop from detaching the shared QStringList.
    for (const QString &line : std::as_const(logged))
        lines += line.contains(QLatin1String("127.0.0.2")) ? 1 : 0;
    // At most 60 lines mention the guessing address, for a thousand attempts.
    QVERIFY2(lines <= 60, qPrintable(QString::number(lines)));
}

void TestPortalFaults::adminPushesReachConnectedClients()
{
    auto first = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"));
    auto second = loggedInClient(QStringLiteral("测试"), QStringLiteral("abc123"));
    QTRY_VERIFY_WITH_TIMEOUT(first->answered(true), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(second->answered(true), 10000);
    // Without a login there is no session to push to: the catalog, then the end.
    auto anonymous = loggedInClient(QString(), QString());
    // The anonymous client gets the catalog and is then closed, so later pushes cannot reach it.
    QTRY_VERIFY_WITH_TIMEOUT(anonymous->answered(false), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(anonymous->closedByServer, 10000);
    const int anonymousFrames = anonymous->frames;
    // Connected but not answered yet: pushes are not for it.
    TestClient pending;
    pending.connectTo(m_portal->ports().session);
    QVERIFY(pending.socket.waitForConnected(10000));
    // Ten bytes do not complete a request, so this connection stays open and unanswered.
    pending.send(loginRequest().left(10));
    // Counts the two logged-in clients and the pending one; the anonymous one has already been
    // closed.
    QTRY_COMPARE_WITH_TIMEOUT(m_portal->sessions()->connectionCount(), 3, 10000);
    const quint16 admin = m_portal->ports().admin;

    TestKit::HttpReply reply = post(admin, QStringLiteral("/notice"),
                           "text=" + QUrl::toPercentEncoding(QStringLiteral("新春斗地主大赛开始了")) + "&link="
                               + QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1/news?id=1&x=2")));
    QCOMPARE(reply.status, 200);
    // The reply reports the two logged-in clients reached, not the pending connection.
    QVERIFY2(reply.body.contains("\"clients\":2"), reply.body.constData());

    reply = post(admin, QStringLiteral("/message"), "title=t&text=hello");
    QCOMPARE(reply.status, 200);

    reply = post(admin, QStringLiteral("/address"), "address=" + QUrl::toPercentEncoding(QStringLiteral("www.tavrin.example/活动")));
    QCOMPARE(reply.status, 200);

    const QByteArray update("#!/bin/sh\necho new client\n");
    // The update push is built from the file at updateFile(), so the file has to be written before
    // /update is posted.
    QVERIFY(TestKit::writeFile(m_portal->updateFile(), update));
    reply = post(admin, QStringLiteral("/update"));
    QCOMPARE(reply.status, 200);

    for (TestClient *client : {first.get(), second.get()}) {
        // Only the update is awaited because it was pushed last; each connection delivers in
        // order, so the earlier pushes have arrived too.
        QTRY_COMPARE_WITH_TIMEOUT(client->actions.updates.size(), 1, 10000);
        QCOMPARE(client->actions.notices.size(), 1);
        QCOMPARE(client->actions.notices[0].first, QStringLiteral("新春斗地主大赛开始了"));
        QCOMPARE(client->actions.notices[0].second, QStringLiteral("http://127.0.0.1/news?id=1&x=2"));
        QCOMPARE(client->actions.messageWindows, 1);
        QCOMPARE(client->actions.addresses.size(), 1);
        // The pushed address is read as a URL, and the check covers only its host part.
        QCOMPARE(client->actions.addresses[0].host(), QStringLiteral("www.tavrin.example"));
        // The update carries the file's MD5 digest as upper-case hex with a trailing zero byte.
        QCOMPARE(client->actions.updates[0],
                 QCryptographicHash::hash(update, QCryptographicHash::Md5).toHex().toUpper() + '\0');
    }
    QTest::qWait(100);
    // After the pushes have arrived, the pending and anonymous connections must not have received
    // anything more.
    QCOMPARE(pending.frames, 0);
    QCOMPARE(anonymous->frames, anonymousFrames);
}

void TestPortalFaults::adminRefusalsSendNothing()
{
    auto client = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"));
    QTRY_VERIFY_WITH_TIMEOUT(client->answered(true), 10000);
    const int frames = client->frames;
    const quint16 admin = m_portal->ports().admin;

    // Each malformed form is rejected with 400, and an unknown path with 404; none of them may
    // push a frame.
    QCOMPARE(post(admin, QStringLiteral("/notice"), "text=" + QByteArray(60, 'x')).status, 400);
    QCOMPARE(post(admin, QStringLiteral("/notice"), "link=http://x").status, 400);
    // The text is a single character outside the Basic Multilingual Plane.
    QCOMPARE(post(admin, QStringLiteral("/notice"), "text=" + QUrl::toPercentEncoding(QStringLiteral("\U0001F600"))).status, 400);
    QCOMPARE(post(admin, QStringLiteral("/address"), "address=").status, 400);
    QCOMPARE(post(admin, QStringLiteral("/version"), "version=3").status, 400);
    QCOMPARE(post(admin, QStringLiteral("/version"), "id=999").status, 400); // no such game
    QCOMPARE(post(admin, QStringLiteral("/throttle"), "rate=-1").status, 400);
    QCOMPARE(post(admin, QStringLiteral("/frame"), "hex=zz").status, 400);
    QCOMPARE(post(admin, QStringLiteral("/nothing")).status, 404);
    QTest::qWait(200);
    // Nothing arrived during the wait, and the connection stays open.
    QCOMPARE(client->frames, frames);
    QVERIFY(!client->closedByServer);
}

void TestPortalFaults::catalogReload()
{
    auto client = loggedInClient(QStringLiteral("player"), QStringLiteral("tavrin123"));
    QTRY_VERIFY_WITH_TIMEOUT(client->answered(true), 10000);
    const quint16 admin = m_portal->ports().admin;

    // A broken file keeps the old catalog and sends nothing.
    QVERIFY(TestKit::writeFile(dataFile(), "{ \"games\": [ "));
    // The truncated JSON gives 422, the old catalog stays loaded and no new catalog is sent.
    TestKit::HttpReply reply = post(admin, QStringLiteral("/reload"));
    QCOMPARE(reply.status, 422);
    QTest::qWait(100);
    QCOMPARE(client->actions.rebuilds, 1);

    QByteArray json = DataJson;
    // The pattern occurs only at the end of the second game, so the new game is added third in the
    // games list.
    json.replace("\"kind\": 1 }", "\"kind\": 1 },\n    { \"id\": 9, \"version\": 1, \"name\": \"围棋\", "
                                  "\"downloadAddress\": \"/down/setup/9.sh\", \"kind\": 2 }");
    QVERIFY(TestKit::writeFile(dataFile(), json));
    reply = post(admin, QStringLiteral("/reload"));
    QCOMPARE(reply.status, 200);
    // The reload sends the new catalog to connected clients, which then rebuild a second time.
    QTRY_COMPARE_WITH_TIMEOUT(client->actions.rebuilds, 2, 10000);
    QCOMPARE(client->actions.resets, 2);
    // Three games after two catalogs shows that the second catalog replaced the first instead of
    // adding to it.
    QCOMPARE(client->actions.games.size(), 3);
    GameEntry game;
    // The recorded frame bytes are copied into a GameEntry so that its name field can be read as
    // GBK text.
    std::memcpy(&game, client->actions.games[2].constData(), sizeof game);
    QCOMPARE(Gbk::fieldText(game.name, sizeof game.name), QStringLiteral("围棋"));

    // A client arriving now gets the new catalog.
    auto later = loggedInClient(QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(later->answered(false), 10000);
    QCOMPARE(later->actions.games.size(), 3);
}

QTEST_GUILESS_MAIN(TestPortalFaults)
#include "tst_portalfaults.moc"
