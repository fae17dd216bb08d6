// The session with no window, dialog or store at all: driven by its
// connection's signals and watched through its own signals alone.

#include "protocol/messages.h"
#include "session/portalsession.h"
#include "tests/common/testkit.h"
#include "tests/session/sessionfakes.h"
#include "tests/store/digests.h"

#include <QTest>

using TestKit::bytesOf;

namespace {

QString stateName(PortalSession::State state)
{
    switch (state) {
    case PortalSession::State::LoggedOut:
        return QStringLiteral("logged out");
    case PortalSession::State::LoggingIn:
        return QStringLiteral("logging in");
    case PortalSession::State::Unanswered:
        return QStringLiteral("unanswered");
    case PortalSession::State::LoggedIn:
        return QStringLiteral("logged in");
    }
    return QString();
}

// A session on a scripted connection, and the log of everything it said.
struct Run
{
    ScriptedConnection connection;
    FixedAdapter adapter;
    PortalConfig config;
    PortalSession session{connection, adapter, config, QStringLiteral("/opt/tavrinhub/")};
    QStringList said;
    QStringList heard; // what the frames other than the login result brought

    Run()
    {
        QObject::connect(&session, &PortalSession::catalogReset, [this] { heard << QStringLiteral("reset"); });
        QObject::connect(&session, &PortalSession::gameReceived,
                         [this](const GameEntry &game) { heard << QStringLiteral("game %1").arg(game.id); });
        QObject::connect(&session, &PortalSession::roomReceived,
                         [this](const RoomEntry &room) { heard << QStringLiteral("room %1").arg(room.launchNumber); });
        QObject::connect(&session, &PortalSession::catalogComplete, [this] { heard << QStringLiteral("complete"); });
        QObject::connect(&session, &PortalSession::noticeReceived, [this](const QString &text, const QString &link) {
            heard << QStringLiteral("notice %1|%2").arg(text, link);
        });
        QObject::connect(&session, &PortalSession::messageWindowRequested,
                         [this] { heard << QStringLiteral("message window"); });
        QObject::connect(&session, &PortalSession::clientUpdateAnnounced,
                         [this](const QByteArray &md5) { heard << QStringLiteral("update ") + QString::fromLatin1(md5); });
        QObject::connect(&session, &PortalSession::addressReceived,
                         [this](const QUrl &address) { heard << QStringLiteral("open ") + address.toString(); });
        QObject::connect(&session, &PortalSession::stateChanged,
                         [this](PortalSession::State state) { said << stateName(state); });
        QObject::connect(&session, &PortalSession::loginSucceeded,
                         [this](qint32 userId) { said << QStringLiteral("succeeded %1").arg(userId); });
        QObject::connect(&session, &PortalSession::accountAccepted,
                         [this](const QByteArray &name, const QByteArray &password, bool withPassword) {
                             said << QStringLiteral("keep %1/%2%3")
                                         .arg(QString::fromLatin1(name), QString::fromLatin1(password),
                                              withPassword ? QString() : QStringLiteral(" without password"));
                         });
        QObject::connect(&session, &PortalSession::loginRefused, [this](bool tellPlayer) {
            said << (tellPlayer ? QStringLiteral("refused, tell the player") : QStringLiteral("refused"));
        });
        QObject::connect(&session, &PortalSession::connectionFailed, [this](bool tellPlayer) {
            said << (tellPlayer ? QStringLiteral("failed, tell the player") : QStringLiteral("failed"));
        });
        QObject::connect(&session, &PortalSession::connectionStateChanged, [this] {
            said << (session.offline() ? QStringLiteral("offline") : QStringLiteral("online"));
        });
    }

    // The portal's answer, as a read of the connection.
    void answer(const ServerFrame &frame)
    {
        connection.reads = {bytesOf(frame)};
        connection.deliver();
    }
    QStringList take() { return std::exchange(said, {}); }
};

QByteArray frameOf(const ServerMessage::Any &message)
{
    const auto frame = ServerMessage::encode(message);
    return frame ? bytesOf(*frame) : QByteArray();
}

const PortalSession::Credentials Player{QStringLiteral("player"), QStringLiteral("tavrin123"), true, true};

} // namespace

class TestSessionSignals : public QObject
{
    Q_OBJECT

private slots:
    void login();
    void secondLoginBeforeTheAnswer();
    void loginWhileTheCatalogComes();
    void refusedLogin_data();
    void refusedLogin();
    void unreachablePortal();
    void changeUser();
    void reconnect();
    void framesBecomeSignals();
    void twoNoticesInOneRead();
};

void TestSessionSignals::login()
{
    Run run;
    QCOMPARE(run.session.login(Player), PortalSession::LoginStart::Started);
    QCOMPARE(run.take(), QStringList{"logging in"});
    QCOMPARE(run.connection.opens, 1);

    run.connection.connectNow();
    QCOMPARE(run.connection.sent.size(), 1);
    QCOMPARE(run.connection.sent[0].mid(60, 20), QByteArray("player").leftJustified(20, '\0'));
    QCOMPARE(run.connection.sent[0].mid(80, 33), digestOf("tavrin123") + '\0');
    QVERIFY(run.take().isEmpty());

    run.answer(loginResultFrame(1, 10001));
    QCOMPARE(run.take(), (QStringList{"keep player/tavrin123", "succeeded 10001", "logged in"}));
    QVERIFY(run.session.isAccountActive());
    QCOMPARE(run.session.accountPageAddress().toString(),
             QStringLiteral("http://127.0.0.1:8080/mini/main/login.aspx?uid=10001&pwd=") + QString::fromLatin1(digestOf("tavrin123")));
}

// A login started while the first one's request is on its way sends nothing
// (one request a connection): the account the portal accepts is the one that
// was sent, and the games and the account page get its name and password.
void TestSessionSignals::secondLoginBeforeTheAnswer()
{
    Run run;
    QCOMPARE(run.session.login(Player), PortalSession::LoginStart::Started);
    run.connection.connectNow();
    QCOMPARE(run.session.login({QStringLiteral("other"), QStringLiteral("secret"), true, true}),
             PortalSession::LoginStart::Started);
    QCOMPARE(run.connection.sent.size(), 1);
    run.take();

    run.answer(loginResultFrame(1, 10001));
    QCOMPARE(run.take(), (QStringList{"keep player/tavrin123", "succeeded 10001", "logged in"}));
    const PortalSession::Account account = run.session.currentAccount();
    QVERIFY(account.loggedIn);
    QCOMPARE(account.userName, QByteArray("player"));
    QCOMPARE(account.password, QByteArray("tavrin123"));
    QVERIFY(run.session.accountPageAddress().toString().endsWith(QString::fromLatin1(digestOf("tavrin123"))));
}

// The start's connection asks for the catalog alone; a player who logs in
// before the portal has closed it gets a connection of their own.
void TestSessionSignals::loginWhileTheCatalogComes()
{
    Run run;
    QCOMPARE(run.session.login({}, LoginTrigger::Program), PortalSession::LoginStart::Started);
    run.connection.connectNow();
    QCOMPARE(run.connection.sent.size(), 1);
    QCOMPARE(run.connection.sent[0].at(58), '\0'); // no credentials

    QCOMPARE(run.session.login(Player), PortalSession::LoginStart::Started);
    QCOMPARE(run.connection.closes, 1);
    QCOMPARE(run.connection.opens, 2);
    run.connection.connectNow();
    QCOMPARE(run.connection.sent.size(), 2);
    QCOMPARE(run.connection.sent[1].mid(60, 20), QByteArray("player").leftJustified(20, '\0'));
    run.take();
    run.answer(loginResultFrame(1, 10001));
    QCOMPARE(run.take(), (QStringList{"keep player/tavrin123", "succeeded 10001", "logged in"}));
}

void TestSessionSignals::refusedLogin_data()
{
    QTest::addColumn<bool>("byPlayer");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("the player's") << true << QStringList{"refused, tell the player", "logged out"};
    QTest::newRow("the program's") << false << QStringList{"refused", "logged out"};
}

void TestSessionSignals::refusedLogin()
{
    QFETCH(bool, byPlayer);
    QFETCH(QStringList, said);
    Run run;
    run.session.login(Player, byPlayer ? LoginTrigger::User : LoginTrigger::Program);
    run.connection.connectNow();
    run.take();
    run.answer(loginResultFrame(0));
    // Nothing to keep: the portal did not accept it.
    QCOMPARE(run.take(), said);
    QVERIFY(!run.session.isLoggedIn());
    // The portal ends that connection; nothing more is tried.
    run.connection.lose(true);
    QVERIFY(run.take().isEmpty());
    QCOMPARE(run.connection.opens, 1);
}

void TestSessionSignals::unreachablePortal()
{
    Run run;
    // Bad input stops the player's login before anything is said.
    QCOMPARE(run.session.login({QString(), QStringLiteral("x")}), PortalSession::LoginStart::BadUserName);
    QCOMPARE(run.session.login({QStringLiteral("player"), QString()}), PortalSession::LoginStart::BadPassword);
    QVERIFY(run.take().isEmpty());

    run.session.login(Player);
    run.connection.lose(false);
    QCOMPARE(run.take(), (QStringList{"logging in", "logged out", "failed, tell the player"}));
    // The retry is silent.
    run.session.retryLogin(Player);
    run.connection.lose(false);
    QCOMPARE(run.take(), (QStringList{"logging in", "logged out", "failed"}));
}

void TestSessionSignals::changeUser()
{
    Run run;
    run.session.login(Player);
    run.connection.connectNow();
    run.answer(loginResultFrame(1, 10001));
    run.take();

    run.session.changeUser();
    QCOMPARE(run.take(), QStringList{"logged out"});
    QCOMPARE(run.connection.closes, 1);
    QVERIFY(!run.session.currentAccount().loggedIn);

    // The next login goes out on a new connection, as someone else.
    run.session.login({QStringLiteral("other"), QStringLiteral("secret"), true, false});
    QCOMPARE(run.connection.opens, 2);
    run.connection.connectNow();
    QCOMPARE(run.connection.sent.size(), 2);
    QCOMPARE(run.connection.sent[1][3], '\1'); // a login already succeeded in this run
    run.answer(loginResultFrame(1, 10002));
    QCOMPARE(run.take(), (QStringList{"logging in", "keep other/secret without password", "succeeded 10002", "logged in"}));
    QCOMPARE(run.session.currentAccount().userName, QByteArray("other"));
}

// A lost session comes back by itself after the first wait of about 2 s,
// with the login that worked, and without troubling the player.
void TestSessionSignals::reconnect()
{
    Run run;
    run.session.login(Player);
    run.connection.connectNow();
    run.answer(loginResultFrame(1, 10001));
    run.take();

    run.connection.lose(false);
    QCOMPARE(run.take(), QStringList{"offline"});
    QVERIFY(run.session.offline());
    QTRY_COMPARE_WITH_TIMEOUT(run.connection.opens, 2, 5000);
    QCOMPARE(run.take(), QStringList{"offline"}); // the attempt is under way

    run.connection.connectNow();
    const QByteArray request = run.connection.sent.last();
    QCOMPARE(request[58], '\1');
    QCOMPARE(request.mid(60, 20), QByteArray("player").leftJustified(20, '\0'));
    run.answer(loginResultFrame(1, 10001));
    // Restored: no account to keep again, and the line goes.
    QCOMPARE(run.take(), (QStringList{"succeeded 10001", "logged in", "online"}));
    QVERIFY(!run.session.offline());
}

// Every message of the portal comes out as its signal, in the order of the
// frames; an update the client need not take, an address it may not open
// and the types no message has come out as nothing.
void TestSessionSignals::framesBecomeSignals()
{
    using namespace ServerMessage;
    Run run;
    Game game;
    game.record.id = 3;
    Room room;
    room.record.launchNumber = 301;
    QByteArray unknown(ServerFrameSize, 'x');
    unknown[0] = 12;
    QByteArray negative(ServerFrameSize, 'x');
    negative[0] = char(-1);
    run.connection.reads = {frameOf(CatalogReset {}) + frameOf(game) + frameOf(room) + frameOf(CatalogDone {})
                            + frameOf(PopupNotice {QStringLiteral("今晚八点比赛"), QStringLiteral("file:///bin/sh")})
                            + frameOf(MessageWindow {}) + frameOf(ClientUpdate {2, "0123456789ABCDEF0123456789ABCDEF"})
                            + frameOf(ClientUpdate {1, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"})
                            + frameOf(OpenAddress {QStringLiteral("www.tavrin.com/bbs")})
                            + frameOf(OpenAddress {QStringLiteral("/usr/bin/xterm")}) + unknown + negative};
    run.connection.deliver();
    QCOMPARE(run.heard, (QStringList{"reset", "game 3", "room 301", "complete", "notice 今晚八点比赛|file:///bin/sh",
                                     "message window", "update 0123456789ABCDEF0123456789ABCDEF",
                                     "open http://www.tavrin.com/bbs"}));
    QVERIFY(run.take().isEmpty());
    QCOMPARE(run.connection.receiver().pendingCount(), 0);
}

void TestSessionSignals::twoNoticesInOneRead()
{
    using namespace ServerMessage;
    Run run;
    run.connection.reads = {frameOf(PopupNotice {QStringLiteral("第一条"), {}})
                            + frameOf(PopupNotice {QStringLiteral("第二条"), QStringLiteral("a.com")})};
    run.connection.deliver();
    QCOMPARE(run.heard, (QStringList{"notice 第一条|", "notice 第二条|a.com"}));
}

QTEST_GUILESS_MAIN(TestSessionSignals)
#include "tst_sessionsignals.moc"
