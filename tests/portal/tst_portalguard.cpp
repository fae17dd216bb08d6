// What keeps tavrin-portal from being starved or reached from where it should
// not be: accept errors, HTTP limits and time-outs, and the admin interface's
// host, origin and token checks.

#include "portal/memoryreturn.h"
#include "portal/portalserver.h"
#include "portal/website.h"
#include "tests/common/crowd.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace TestKit;

namespace {

const QByteArray DataJson = R"({
  "accounts": [ { "name": "player", "password": "tavrin123", "id": 10001 } ],
  "games": [ { "id": 1, "version": 3, "name": "斗地主", "downloadAddress": "/down/setup/1.sh", "kind": 3 } ],
  "rooms": [ { "gameId": 1, "launchNumber": 101, "name": "新手房", "launchText": "127.0.0.1:7101" } ]
})";

enum Port { Web, Admin };

// A request with the headers a plain client sends.
QByteArray request(const QByteArray &line, const QByteArray &headers = {}, const QByteArray &body = {})
{
    QByteArray out = line + "\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.isEmpty())
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A login request with no credentials: the portal answers it with the catalog.
QByteArray catalogRequest()
{
    QByteArray bytes(128, '\0');
    bytes[2] = 1;
    bytes[36] = 1;
    return bytes;
}

} // namespace

class TestPortalGuard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PortalServer> m_portal;

    void startPortal(const HttpLimits &limits)
    {
        PortalOptions options;
        options.dataFile = m_dir.filePath(QStringLiteral("portal.json"));
        options.filesDir = m_dir.filePath(QStringLiteral("files"));
        options.httpLimits = limits;
        m_portal = std::make_unique<PortalServer>(options);
        QVERIFY2(m_portal->start({0, 0, 0}), qPrintable(m_portal->errorString()));
    }
    // The portal program under a handle limit, started on free ports.
    static bool launchLimited(PortalProcess &portal, rlim_t handles, QStringList arguments = {})
    {
        portal.childSetup = [handles] {
            const struct rlimit limit = {handles, handles};
            setrlimit(RLIMIT_NOFILE, &limit);
        };
        if (!portal.dir.isValid() || !writeFile(portal.dir.filePath(QStringLiteral("portal.json")), DataJson))
            return false;
        arguments << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--web-port")
                  << QStringLiteral("0") << QStringLiteral("--admin-port") << QStringLiteral("0")
                  << QStringLiteral("--data") << portal.dir.filePath(QStringLiteral("portal.json"));
        return portal.launch(arguments, true);
    }
    // Whether a catalog request on the session port gets an answer within timeoutMs.
    static bool catalogFrom(quint16 port, int timeoutMs)
    {
        QTcpSocket session;
        session.connectToHost(QHostAddress::LocalHost, port);
        if (!session.waitForConnected(timeoutMs))
            return false;
        session.write(catalogRequest());
        QByteArray catalog;
        while (session.waitForReadyRead(timeoutMs))
            catalog += session.readAll();
        return !catalog.isEmpty();
    }
    // How many sockets the process holds (listening ones included).
    static int socketsOf(qint64 pid)
    {
        int sockets = 0;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            sockets += fd.symLinkTarget().contains(QLatin1String("socket:")) ? 1 : 0;
        return sockets;
    }
    static int webStatus(const PortalProcess &portal)
    {
        return httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/mini/main/").arg(portal.webPort)), 10000).status;
    }
    static int adminStatus(const PortalProcess &portal)
    {
        return adminGet(portal.adminPort, portal.adminToken, QStringLiteral("/status"), 10000).status;
    }

    quint16 port(Port which) const { return which == Web ? m_portal->ports().web : m_portal->ports().admin; }

    // A file below the web site's "/down/" with bytes that tell their place.
    QByteArray downloadFile(const QString &name, qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + i / 4096) & 0xff);
        if (!QDir(m_dir.path()).mkpath(QStringLiteral("files/down"))
            || !writeFile(m_dir.filePath(QStringLiteral("files/down/") + name), bytes))
            return {};
        return bytes;
    }

    // What a peer that takes nothing for stallMs, then at most chunk bytes
    // every pauseMs, gets on the connection until it closes or timeoutMs passes.
    struct SlowRead
    {
        QByteArray bytes;
        bool closed = false;
    };
    SlowRead readSlowly(const QByteArray &requests, qint64 chunk, int pauseMs, int timeoutMs, int stallMs = 0)
    {
        SlowRead read;
        QTcpSocket peer;
        // A small window of its own, so that the kernel does not take the body in its stead.
        peer.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        peer.setReadBufferSize(std::max<qint64>(chunk, 1));
        connect(&peer, &QTcpSocket::disconnected, this, [&] { read.closed = true; });
        peer.connectToHost(QHostAddress::LocalHost, port(Web));
        if (!peer.waitForConnected(5000))
            return read;
        peer.write(requests);
        QElapsedTimer clock;
        clock.start();
        while (!read.closed && clock.elapsed() < timeoutMs) {
            QTest::qWait(pauseMs);
            if (clock.elapsed() >= stallMs)
                read.bytes += peer.read(chunk);
        }
        read.bytes += peer.readAll();
        return read;
    }

    static QByteArray bodyOf(const QByteArray &answer)
    {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }
    QByteArray bearer() const { return "Authorization: Bearer " + m_portal->adminToken() + "\r\n"; }
    // The status of a request each port answers with 200.
    int goodRequest(Port which) const
    {
        const QByteArray bytes = which == Web ? request("GET /mini/main/ HTTP/1.1")
                                              : request("GET /status HTTP/1.1", bearer());
        return rawExchange(port(which), bytes, 10000, Until::Answered).status();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("portal.json")), DataJson));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("files")));
        QLoggingCategory::setFilterRules(QStringLiteral("tavrin.portal.debug=false\ntavrin.portal.info=false"));
    }

    void init()
    {
        HttpLimits limits;
        limits.requestTimeout = std::chrono::milliseconds(500);
        limits.idleTimeout = std::chrono::milliseconds(1000);
        startPortal(limits);
    }

    void oversizedAndMalformedRequestsAreRefused_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");

        QByteArray manyHeaders;
        for (int i = 0; i < 70; ++i)
            manyHeaders += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(1000, 'a') + "\r\n";
        const struct
        {
            const char *name;
            QByteArray bytes;
            int status;
        } cases[] = {
            {"request line of 9 KB", request("GET /" + QByteArray(9 * 1024, 'a') + " HTTP/1.1"), 414},
            {"70 KB of headers", request("GET / HTTP/1.1", manyHeaders), 431},
            {"one endless header", "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(1024 * 1024, 'a'), 431},
            {"body over 1 MB", "POST /notice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n", 413},
            {"Content-Length past any number", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
            {"two Content-Lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
            {"chunked body", request("POST /notice HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 501},
            {"not HTTP", QByteArray("HELLO THERE\r\n\r\n"), 400},
            {"folded header", request("GET / HTTP/1.1", "X-A: 1\r\n  continued\r\n"), 400},
            {"blank before the colon", request("GET / HTTP/1.1", "X-A : 1\r\n"), 400},
        };
        for (const auto &c : cases) {
            QTest::addRow("web: %s", c.name) << int(Web) << c.bytes << c.status;
            QTest::addRow("admin: %s", c.name) << int(Admin) << c.bytes << c.status;
        }
    }
    void oversizedAndMalformedRequestsAreRefused()
    {
        QFETCH(int, port);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const RawAnswer answer = rawExchange(this->port(Port(port)), bytes);
        QVERIFY2(answer.closed, answer.bytes.constData());
        QCOMPARE(answer.status(), status);
        // The port serves the next client as before.
        QCOMPARE(goodRequest(Port(port)), 200);
    }

    // The time runs from a request's first byte: trickling it in does not extend it.
    void requestsThatDoNotCompleteInTimeAreClosed()
    {
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port(Web));
        QVERIFY(slow.waitForConnected(5000));
        slow.write("GET /mini/main/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QByteArray answer;
        bool closed = false;
        connect(&slow, &QTcpSocket::disconnected, this, [&] { closed = true; });
        for (int i = 0; i < 100 && !closed; ++i) {
            slow.write("X: y\r\n");
            QTest::qWait(100);
            answer += slow.readAll();
        }
        answer += slow.readAll();
        QVERIFY(closed);
        QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer.constData());
    }

    void idleConnectionsAreClosed_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("afterARequest");
        QTest::newRow("web, nothing sent") << int(Web) << false;
        QTest::newRow("admin, nothing sent") << int(Admin) << false;
        QTest::newRow("web, kept alive after a request") << int(Web) << true;
    }
    void idleConnectionsAreClosed()
    {
        QFETCH(int, port);
        QFETCH(bool, afterARequest);
        const QByteArray bytes = afterARequest ? request("GET /mini/main/ HTTP/1.1") : QByteArray();
        const RawAnswer answer = rawExchange(this->port(Port(port)), bytes, 20000);
        QVERIFY(answer.closed);
        QCOMPARE(answer.status(), afterARequest ? 200 : 0);
    }

    // The idle time ends connections with nothing under way, never a
    // download that is still moving, however long it takes and however
    // little of it the socket holds at a time.
    void downloadsOutlastTheIdleTime_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("throttle");
        QTest::addColumn<qint64>("chunk");
        QTest::newRow("slow peer") << qint64(12 * 1024 * 1024) << qint64(0) << qint64(256 * 1024);
        QTest::newRow("throttled download") << qint64(4 * 1024 * 1024) << qint64(2 * 1024 * 1024)
                                            << qint64(1024 * 1024);
    }
    void downloadsOutlastTheIdleTime()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, throttle);
        QFETCH(qint64, chunk);
        const QByteArray file = downloadFile(QStringLiteral("big.bin"), size);
        QVERIFY(!file.isEmpty());
        m_portal->site()->downloads().setThrottle(throttle);
        // Each takes two seconds and more, twice the idle time (checked below, so that the test tests that).
        QElapsedTimer clock;
        clock.start();
        const SlowRead read = readSlowly(request("GET /down/big.bin HTTP/1.1"), chunk, 40, 30000);
        QVERIFY2(bodyOf(read.bytes).size() == file.size(),
                 qPrintable(QStringLiteral("%1 of %2 bytes").arg(bodyOf(read.bytes).size()).arg(file.size())));
        QVERIFY(bodyOf(read.bytes) == file);
        QVERIFY(clock.elapsed() > 1500);
    }

    void peerThatStopsReadingIsClosed()
    {
        const QByteArray file = downloadFile(QStringLiteral("big.bin"), 32 * 1024 * 1024);
        QVERIFY(!file.isEmpty());
        // Nothing taken for four idle times, then all that is left.
        const SlowRead read = readSlowly(request("GET /down/big.bin HTTP/1.1"), 1024 * 1024, 10, 15000, 4000);
        QVERIFY(read.closed);
        QVERIFY(bodyOf(read.bytes).size() < file.size());
    }

    // A file that shrinks while it goes out ends its connection: the peer
    // sees a body shorter than announced, never a hang or another answer's bytes.
    void fileThatShrinksWhileSentEndsTheConnection()
    {
        const QByteArray file = downloadFile(QStringLiteral("big.bin"), 32 * 1024 * 1024);
        QVERIFY(!file.isEmpty());
        QTcpSocket peer;
        peer.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        peer.setReadBufferSize(256 * 1024);
        bool closed = false;
        connect(&peer, &QTcpSocket::disconnected, this, [&] { closed = true; });
        peer.connectToHost(QHostAddress::LocalHost, port(Web));
        QVERIFY(peer.waitForConnected(5000));
        peer.write(request("GET /down/big.bin HTTP/1.1"));
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += peer.readAll()).size() > 1024 * 1024, 10000);
        QFile shrinking(m_dir.filePath(QStringLiteral("files/down/big.bin")));
        QVERIFY(shrinking.resize(2 * 1024 * 1024));
        QTRY_VERIFY_WITH_TIMEOUT(((answer += peer.readAll()), closed), 10000);
        answer += peer.readAll();
        QVERIFY(answer.contains("Content-Length: 33554432"));
        QVERIFY(bodyOf(answer).size() < file.size());
        QVERIFY(file.startsWith(bodyOf(answer)));
    }

    // A request sent before the last answer's body is out is not answered
    // inside that body: the body goes out whole and the connection ends.
    void requestDuringADownloadEndsTheConnectionAfterIt()
    {
        const QByteArray file = downloadFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
        QVERIFY(!file.isEmpty());
        const QByteArray get = request("GET /down/big.bin HTTP/1.1");
        const SlowRead read = readSlowly(get + get, 1024 * 1024, 10, 20000);
        QVERIFY(read.closed);
        QVERIFY2(read.bytes.startsWith("HTTP/1.1 200 "), read.bytes.left(200).constData());
        QCOMPARE(bodyOf(read.bytes).size(), file.size());
        QVERIFY(bodyOf(read.bytes) == file);
    }

    // What a crowd of connections leaves in the heap goes back to the
    // system once most of it has gone, and not while it is there.
    void memoryGoesBackAfterACrowd()
    {
        const int before = MemoryReturn::instance().returns();
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < MemoryReturn::CrowdSize * 2; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(QHostAddress::LocalHost, m_portal->ports().session);
        }
        auto connected = [&] {
            return std::count_if(crowd.begin(), crowd.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), qsizetype(crowd.size()), 10000);
        QTest::qWait(int(MemoryReturn::Quiet.count()) * 2);
        QCOMPARE(MemoryReturn::instance().returns(), before);
        crowd.clear();
        QTRY_COMPARE_WITH_TIMEOUT(MemoryReturn::instance().returns(), before + 1,
                                  int((MemoryReturn::Quiet + MemoryReturn::Between).count()) * 3);
    }

    void connectionsPerAddressAreCapped()
    {
        HttpLimits limits;
        limits.connectionsPerAddress = 4;
        limits.idleTimeout = std::chrono::milliseconds(1000);
        startPortal(limits);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, port(Web));
            QVERIFY(held.back()->waitForConnected(5000));
        }
        QTest::qWait(100);
        const RawAnswer fifth = rawExchange(port(Web), request("GET /mini/main/ HTTP/1.1"));
        QVERIFY(fifth.closed);
        QCOMPARE(fifth.status(), 503);
        // Other ports count their own connections.
        QCOMPARE(goodRequest(Admin), 200);

        held.pop_back();
        QTRY_COMPARE_WITH_TIMEOUT(goodRequest(Web), 200, 5000);
    }

    void adminAcceptsOnlyItsOperator_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");

        // Filled in the test, where the token and the ports are known.
        const QByteArray token = "@TOKEN@";
        const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
        const QByteArray notice = "text=hello";
        auto post = [&](const QByteArray &headers) {
            return "POST /notice HTTP/1.1\r\n" + headers + "Content-Length: " + QByteArray::number(notice.size())
                + "\r\n\r\n" + notice;
        };
        const QByteArray host = "Host: 127.0.0.1:@ADMIN@\r\n";
        const QByteArray bearer = "Authorization: Bearer " + token + "\r\n";

        QTest::newRow("token, form") << post(host + bearer + form) << 200;
        QTest::newRow("localhost") << post("Host: localhost:@ADMIN@\r\n" + bearer + form) << 200;
        QTest::newRow("IPv6 loopback") << post("Host: [::1]:@ADMIN@\r\n" + bearer + form) << 200;
        QTest::newRow("JSON body") << ("POST /notice HTTP/1.1\r\n" + host + bearer
                                       + "Content-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"text\":\"hello\"}")
                                   << 200;
        QTest::newRow("its own origin") << post(host + bearer + form + "Origin: http://127.0.0.1:@ADMIN@\r\n") << 200;
        QTest::newRow("no token") << post(host + form) << 401;
        QTest::newRow("wrong token") << post(host + "Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n" + form)
                                     << 401;
        QTest::newRow("token without Bearer") << post(host + "Authorization: " + token + "\r\n" + form) << 401;
        QTest::newRow("token in the query") << ("GET /status?token=" + token + " HTTP/1.1\r\n" + host + "\r\n") << 401;
        QTest::newRow("foreign host (DNS rebinding)") << post("Host: evil.example:@ADMIN@\r\n" + bearer + form) << 403;
        QTest::newRow("no host") << post(bearer + form) << 403;
        QTest::newRow("two hosts") << post(host + "Host: evil.example\r\n" + bearer + form) << 403;
        QTest::newRow("a web page's origin") << post(host + bearer + form + "Origin: http://evil.example\r\n") << 403;
        QTest::newRow("the web site's origin") << post(host + bearer + form + "Origin: http://127.0.0.1:@WEB@\r\n") << 403;
        QTest::newRow("sandboxed page") << post(host + bearer + form + "Origin: null\r\n") << 403;
        QTest::newRow("plain text body") << post(host + bearer + "Content-Type: text/plain\r\n") << 415;
        QTest::newRow("body without a type") << post(host + bearer) << 415;
        QTest::newRow("unknown endpoint, no token") << ("GET /secret HTTP/1.1\r\n" + host + "\r\n") << 401;
    }
    void adminAcceptsOnlyItsOperator()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        bytes.replace("@TOKEN@", m_portal->adminToken());
        bytes.replace("@ADMIN@", QByteArray::number(port(Admin)));
        bytes.replace("@WEB@", QByteArray::number(port(Web)));
        const RawAnswer answer = rawExchange(port(Admin), bytes, 10000, Until::Answered);
        QCOMPARE(answer.status(), status);
        if (status == 200)
            QVERIFY2(answer.bytes.contains("\"clients\":0"), answer.bytes.constData());
    }

    // Handles taken away once the portal runs (so that its shares no longer
    // fit): a spell of too many connections makes the listeners turn the
    // waiting ones away; once the connections are gone, every port serves again.
    void listenersRecoverFromRunningOutOfHandles()
    {
        PortalProcess portal;
        QVERIFY(launchLimited(portal, 4096));
        const int listening = socketsOf(portal.processId());
        // Each port serves once while there are handles, as in a portal that
        // has been running: a listening socket that has once found nothing
        // waiting is where Qt's own accept retried without end, turning
        // nobody away.
        QVERIFY(catalogFrom(portal.sessionPort, 10000));
        QCOMPARE(webStatus(portal), 200);
        QCOMPARE(adminStatus(portal), 200);
        // Those three connections closed on the portal's side too: one closed
        // later would hand the admin port a handle below.
        QTRY_COMPARE_WITH_TIMEOUT(socketsOf(portal.processId()), listening, scaled(5000));
        const struct rlimit fewer = {64, 64};
        QCOMPARE(prlimit(pid_t(portal.processId()), RLIMIT_NOFILE, &fewer, nullptr), 0);

        // All on the session port: connections the web port turns away for
        // their address give their handles back within seconds, and the admin
        // port could then take one.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 100; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->connectToHost(QHostAddress::LocalHost, portal.sessionPort);
        }
        // Some are taken, the others turned away.
        auto landed = [&] {
            for (const auto &socket : flood)
                if (socket->state() == QAbstractSocket::HostLookupState
                    || socket->state() == QAbstractSocket::ConnectingState)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(landed(), scaled(5000));
        // One more on the admin port while the handles are gone: turned away
        // at once rather than left hanging.
        QTcpSocket admin;
        admin.connectToHost(QHostAddress::LocalHost, portal.adminPort);
        QTRY_COMPARE_WITH_TIMEOUT(admin.state(), QAbstractSocket::UnconnectedState, scaled(5000));
        QCOMPARE(admin.error(), QAbstractSocket::RemoteHostClosedError);
        flood.clear();

        QTRY_VERIFY_WITH_TIMEOUT(catalogFrom(portal.sessionPort, 2000), 20000);
        QCOMPARE(adminStatus(portal), 200);
        QCOMPARE(webStatus(portal), 200);
        QVERIFY(portal.running());
        const QByteArray log = portal.readLog();
        QVERIFY2(log.contains(": cannot accept connections"), log.constData());
        QVERIFY2(log.contains(": accepting connections again"), log.constData());
    }

    // At the 1,024 handles the service unit used to give the portal, one
    // address opens 1,100 session connections and sends nothing.
    void oneAddressCannotTakeTheSessionPort()
    {
        if (!allowHandles(4096))
            QSKIP("this test needs 4096 file handles");
        PortalProcess portal;
        QVERIFY(launchLimited(portal, 1024));
        Crowd crowd;
        QCOMPARE(crowd.open("127.0.0.2", portal.sessionPort, 1100), 1100);
        // Behind the crowd in the port's queue, a player from elsewhere.
        QCOMPARE(sessionLogin(portal.sessionPort, loginRequestBytes("player", "tavrin123"), "127.0.0.3"), 1);
        QCOMPARE(webStatus(portal), 200);
        QCOMPARE(adminStatus(portal), 200);
        QVERIFY(portal.running());
        const QByteArray log = portal.readLog();
        QVERIFY2(log.contains("session: turned away 127.0.0.2 - it already has 256 connections"), log.constData());
        QVERIFY2(log.contains("more connections turned away") || log.count("turned away") <= 21, log.constData());
    }

    // Many addresses, each within its share, fill the session port: the
    // handles kept for the web site and the admin port are still theirs.
    void sessionCrowdLeavesHandlesForWebAndAdmin()
    {
        if (!allowHandles(4096))
            QSKIP("this test needs 4096 file handles");
        PortalProcess portal;
        QVERIFY(launchLimited(portal, 1024));
        Crowd crowd;
        int made = 0;
        for (const char *from : {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15",
                                 "127.0.0.16", "127.0.0.17"})
            made += crowd.open(from, portal.sessionPort, 150);
        QCOMPARE(made, 1200);
        // Queued behind the crowd: by its answer the portal has taken what it will.
        sessionLogin(portal.sessionPort, loginRequestBytes("player", "tavrin123"), "127.0.0.3");
        QCOMPARE(webStatus(portal), 200);
        QCOMPARE(adminStatus(portal), 200);
        const QByteArray log = portal.readLog();
        QVERIFY2(log.contains("- the port holds its"), log.constData());
        QVERIFY2(!log.contains("cannot accept connections"), log.constData());

        crowd.clear();
        QTRY_COMPARE_WITH_TIMEOUT(sessionLogin(portal.sessionPort, loginRequestBytes("player", "tavrin123"), "127.0.0.3"),
                                  1, 20000);
        QVERIFY(portal.running());
    }

    // Slow requests from many addresses, each within its own limit, fill the
    // web site's share of the handles (or all of them): a newcomer's first
    // request is still answered, and the slow ones are cut sooner while the
    // port is under pressure.
    void slowRequestsLeaveRoomForNewcomers()
    {
        if (!allowHandles(4096))
            QSKIP("this test needs 4096 file handles");
        PortalProcess portal;
        QVERIFY(launchLimited(portal, 256));
        // Fewer addresses than the web port's places kept for newcomers (7 of
        // 31 under 256 handles): each crowd address takes one of them with its
        // first connection, so more addresses would leave none.
        Crowd slow;
        int made = 0;
        for (const char *from : {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"})
            made += slow.open(from, portal.webPort, 40, 20000, "GET /mini/main/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QCOMPARE(made, 240);
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] { slow.send("X-Pad: a\r\n"); });
        trickle.start(300);

        const RawAnswer first = rawExchange(portal.webPort, request("GET /mini/main/ HTTP/1.1"), 10000, Until::Answered,
                                            "127.0.0.30");
        QCOMPARE(first.status(), 200);
        // The first cut comes while the crowd holds the port; once it is down
        // to a quarter, the later ones get the normal time.
        QTRY_VERIFY_WITH_TIMEOUT(slow.received().contains("408 "), 20000);
        QVERIFY2(slow.received().contains("request not complete within 2000 ms"), slow.received().constData());
        QVERIFY(portal.running());
    }

    void adminTokenFileIsTheOperatorsAlone()
    {
        PortalProcess portal;
        QVERIFY(portal.start(DataJson));
        const QString file = portal.dir.filePath(QStringLiteral("admin.token"));
        QCOMPARE(QFileInfo(file).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(portal.adminToken.size(), 32);
        QCOMPARE(adminGet(portal.adminPort, portal.adminToken, QStringLiteral("/status")).status, 200);
        QByteArray wrong = portal.adminToken;
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        QCOMPARE(adminGet(portal.adminPort, wrong, QStringLiteral("/status")).status, 401);
    }
};

QTEST_GUILESS_MAIN(TestPortalGuard)
#include "tst_portalguard.moc"
