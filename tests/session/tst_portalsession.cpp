// The login flow against a scripted connection, window and message boxes.

#include "session/portalsession.h"
#include "store/accounts.h"
#include "store/passwordcipher.h"
#include "tests/common/testkit.h"
#include "tests/session/sessionfakes.h"
#include "tests/store/digests.h"

#include <QTest>

#include <cstring>

using TestKit::bytesOf;
using TestKit::gbk;

namespace {

// Saves an account with its enciphered password the way the store keeps it.
void saveAccount(AccountStore &store, const QString &name, const QString &passwordText)
{
    // The password is stored only when one is given; an empty passwordText stores the name alone,
    // and a failing remember marks the test failed.
    QVERIFY(store.remember(gbk(name), gbk(passwordText), !passwordText.isEmpty()));
}

QByteArray storeBytes(const AccountStore &store)
{
    // A byte image of every slot, 61 bytes each, so a test can show that no slot changed at all.
    QByteArray bytes;
    for (int i = 0; i < MaxAccounts; ++i)
        bytes += bytesOf(&store.slot(i), 61);
    return bytes;
}

// Used only in the tables to select the expected LoginStart: BadUserName for this text,
// BadPassword for the other.
const QString UserNameWarning = QStringLiteral("请输入正确的用户名。");
const QString PasswordWarning = QStringLiteral("请输入正确的密码。");

} // namespace

class TestPortalSession : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members are built in declaration order, so the connection, adapter and config handed to
        // the session exist before it and are destroyed after it.
        FakeSessionWindow window;
        ScriptedConnection connection;
        AccountStore store;
        FixedAdapter adapter;
        PortalConfig config;
        RecordingActions actions;
        // The loading page comes from this directory's pages/loading.html; the /tmp case shows
        // that a directory without a trailing slash works too.
        PortalSession session{connection, adapter, config, QStringLiteral("/opt/tavrinhub/")};
        Fixture()
        {
            // Connected in the constructor, so the window and the actions see every signal from
            // the first login on.
            window.attach(session);
            recordFrames(session, actions);
            // Kept as the client keeps them.
            QObject::connect(&session, &PortalSession::accountAccepted,
                             [this](const QByteArray &name, const QByteArray &pass, bool withPassword) {
                                 // The store changes only through accountAccepted, so its contents
                                 // show exactly which accounts the session reported.
                                 store.remember(name, pass, withPassword);
                             });
        }
        // Reads the window's fields at the moment of the call, so a test sets the fields first and
        // calls login afterwards.
        PortalSession::LoginStart login(LoginTrigger trigger) { return session.login(window.credentials(), trigger); }
    };

private slots:
    void userStartedInputCheck_data();
    void userStartedInputCheck();
    void automaticInputCheck_data();
    void automaticInputCheck();
    void automaticLoginKeepsBuffersOnBadInput();
    void connectSendsOneLoginRequest_data();
    void connectSendsOneLoginRequest();
    void connectForgetsPendingBytes();
    void loginResult_data();
    void loginResult();
    void connectionError_data();
    void connectionError();
    void closedByServer_data();
    void closedByServer();
    void timer_data();
    void timer();
    void accountPageAddress_data();
    void accountPageAddress();
    void rememberUserUncheckedLeavesStoreUntouched();
    void rememberUserCheckedRecordsOnce();
    void accountRecordedOnlyWhenTheLoginSucceeds_data();
    void accountRecordedOnlyWhenTheLoginSucceeds();
    void recordedAsSentAndAsChosen();
    void changeUserEndsTheSession();
    void lostSessionIsRestored_data();
    void lostSessionIsRestored();
    void refusedRestoreUncoversTheLoginBox();
    void reconnectWaitsGrow();
    void readRoutesTheLoginResultToTheSession();
};

// Names and passwords at and beyond their limits, in GBK bytes.
void TestPortalSession::userStartedInputCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("warning"); // empty: the login goes ahead

    const QString pass = QStringLiteral("secret");
    // A name may take 18 GBK bytes: 18 ASCII letters pass and 19 do not, and 9 Chinese characters
    // of two bytes each make 18 and pass, while 10 make 20 and are refused.
    QTest::newRow("18 ascii") << QString(18, u'a') << pass << QString();
    QTest::newRow("19 ascii") << QString(19, u'a') << pass << UserNameWarning;
    QTest::newRow("9 chinese, 18 bytes") << QStringLiteral("塔凛游戏大厅老玩家") << pass << QString();
    QTest::newRow("10 chinese, 20 bytes") << QStringLiteral("塔凛游戏大厅的老玩家") << pass << UserNameWarning;
    // A name that is empty, cannot be written in GBK, or holds a NUL is refused like an overlong
    // one.
    QTest::newRow("empty name") << QString() << pass << UserNameWarning;
    QTest::newRow("name outside GBK") << QStringLiteral("player\U0001F600") << pass << UserNameWarning;
    QTest::newRow("name with NUL") << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << pass
                                   << UserNameWarning;
    // A password may take 16 GBK bytes: 16 ASCII or 8 Chinese characters pass, while 17 bytes, an
    // empty password and one outside GBK are refused.
    QTest::newRow("16 byte password") << QStringLiteral("player") << QString(16, u'p') << QString();
    QTest::newRow("8 chinese password") << QStringLiteral("player") << QStringLiteral("一二三四五六七八") << QString();
    QTest::newRow("17 byte password") << QStringLiteral("player") << QString(17, u'p') << PasswordWarning;
    QTest::newRow("empty password") << QStringLiteral("player") << QString() << PasswordWarning;
    QTest::newRow("password outside GBK") << QStringLiteral("player") << QStringLiteral("pass\u0E01") << PasswordWarning;
    // When both fields are bad, only the name is reported.
    QTest::newRow("both bad: the name is reported") << QString() << QString() << UserNameWarning;
}

void TestPortalSession::userStartedInputCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, warning);

    Fixture f;
    // This name must survive a refused login, which shows that the name buffer is left alone.
    f.session.setUserNameField("previous");
    f.window.userNameTextField = name;
    f.window.passwordTextField = password;
    const PortalSession::LoginStart start = f.login(LoginTrigger::User);

    if (!warning.isEmpty()) {
        // A refusal reports which field failed and returns before the name buffer, the window, the
        // connection or the store are touched.
        QCOMPARE(start, warning == UserNameWarning ? PortalSession::LoginStart::BadUserName
                                                   : PortalSession::LoginStart::BadPassword);
        // Nothing has changed.
        QCOMPARE(f.window.loginButtonChanges, 0);
        QCOMPARE(f.window.panelChanges, 0);
        QVERIFY(f.window.loaded.isEmpty());
        QCOMPARE(f.connection.opens, 0);
        QCOMPARE(f.session.userName(), QByteArray("previous"));
        QVERIFY(!f.session.hasCredentials());
        QCOMPARE(f.store.count(), 0);
        return;
    }
    QCOMPARE(start, PortalSession::LoginStart::Started);
    // A started login disables the button, keeps the GBK name and password together with the
    // password's digest, shows the loading page, and opens the connection once.
    QVERIFY(!f.window.loginButtonEnabled);
    QVERIFY(f.session.hasCredentials());
    QCOMPARE(f.session.userName(), gbk(name));
    QCOMPARE(f.session.password(), gbk(password));
    QCOMPARE(f.session.passwordDigest(), digestOf(gbk(password)));
    QCOMPARE(f.window.loaded, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/opt/tavrinhub/pages/loading.html"))});
    QVERIFY(f.window.panelVisible);
    QCOMPARE(f.connection.opens, 1);
}

void TestPortalSession::automaticInputCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ready");

    // Program logins check the same limits but never answer with a warning; ready says whether
    // credentials are held afterwards.
    QTest::newRow("good") << QStringLiteral("老玩家") << QStringLiteral("laowanjia") << true;
    QTest::newRow("10 chinese name") << QStringLiteral("塔凛游戏大厅的老玩家") << QStringLiteral("x") << false;
    QTest::newRow("empty name") << QString() << QStringLiteral("x") << false;
    QTest::newRow("17 byte password") << QStringLiteral("player") << QString(17, u'p') << false;
    QTest::newRow("empty password") << QStringLiteral("player") << QString() << false;
    QTest::newRow("name outside GBK") << QStringLiteral("\U0001F600") << QStringLiteral("x") << false;
}

void TestPortalSession::automaticInputCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, ready);

    Fixture f;
    if (!ready) {
        // The flag is cleared, not only left clear.
        f.window.userNameTextField = QStringLiteral("player");
        f.window.passwordTextField = QStringLiteral("tavrin123");
        f.login(LoginTrigger::Program);
        QVERIFY(f.session.hasCredentials());
        // The counters are reset so that only the second login's effects are counted.
        f.connection.opens = 0;
        f.window.loaded.clear();
    }
    f.window.userNameTextField = name;
    f.window.passwordTextField = password;
    f.window.rememberUserField = true;
    f.window.rememberPasswordField = true;
    f.login(LoginTrigger::Program);

    // A program-started login never brings up a message or box, not even for bad input.
    QCOMPARE(f.window.connectionFailedBoxes + f.window.postedLoginFailed, 0);
    QCOMPARE(f.session.hasCredentials(), ready);
    // The button is disabled and exactly one loading page is shown, whether or not the input was
    // usable.
    QVERIFY(!f.window.loginButtonEnabled);
    QVERIFY(f.window.panelVisible);
    QCOMPARE(f.window.loaded.size(), 1);
    // The connection opens even without usable credentials: the catalog comes anyway.
    QCOMPARE(f.connection.opens, 1);
    // The program's own login never touches the saved accounts.
    QCOMPARE(f.store.count(), 0);
}

void TestPortalSession::automaticLoginKeepsBuffersOnBadInput()
{
    Fixture f;
    f.window.userNameTextField = QStringLiteral("lastuser");
    f.window.passwordTextField = QStringLiteral("lastpass");
    f.login(LoginTrigger::Program);
    // Marked down so that the second login finds no connection up.
    f.connection.active = false;
    f.window.passwordTextField = QString();
    // The empty password makes the second program login unusable.
    f.login(LoginTrigger::Program);

    // The buffers keep the last usable values while the credentials flag is cleared.
    QVERIFY(!f.session.hasCredentials());
    QCOMPARE(f.session.userName(), QByteArray("lastuser"));
    QCOMPARE(f.session.password(), QByteArray("lastpass"));
    QCOMPARE(f.session.passwordDigest(), digestOf("lastpass"));

    f.session.onConnected();
    QCOMPARE(f.connection.sent.size(), 1);
    const QByteArray request = f.connection.sent[0];
    // All 70 request bytes from offset 58 on are zero: while the flag is clear, the kept buffers
    // are not sent.
    QCOMPARE(request.mid(58), QByteArray(70, '\0'));
}

void TestPortalSession::connectSendsOneLoginRequest_data()
{
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<bool>("loggedInBefore");
    QTest::newRow("credentials") << true << false;
    QTest::newRow("credentials, logged in before") << true << true;
    QTest::newRow("no credentials") << false << false;
}

void TestPortalSession::connectSendsOneLoginRequest()
{
    QFETCH(bool, credentials);
    QFETCH(bool, loggedInBefore);

    Fixture f;
    // To exercise byte 3, a full login succeeds first, and changeUser ends it before the login
    // under test.
    if (loggedInBefore) {
        f.window.userNameTextField = QStringLiteral("player");
        f.window.passwordTextField = QStringLiteral("tavrin123");
        f.login(LoginTrigger::Program);
        f.session.onConnected();
        f.session.onFrame(loginResultFrame(1, 7));
        f.session.changeUser();
        f.connection.sent.clear();
    }
    f.window.userNameTextField = QStringLiteral("测试");
    f.window.passwordTextField = credentials ? QStringLiteral("abc123") : QString();
    f.login(LoginTrigger::Program);
    // onConnected sends the login request; the session stays in LoggingIn until the answer comes.
    f.session.onConnected();

    QVERIFY(f.session.isConnected());
    QVERIFY(f.window.panelVisible);
    QCOMPARE(f.session.state(), PortalSession::State::LoggingIn);
    QCOMPARE(f.connection.sent.size(), 1);
    const QByteArray request = f.connection.sent[0];
    // The request is 128 bytes: bytes 2 and 36 are 1, byte 3 tells whether a login already
    // succeeded in this run, and bytes 40 to 52 hold the adapter address as 12 upper-case hex
    // characters and a NUL.
    QCOMPARE(request.size(), 128);
    QCOMPARE(request[2], '\1');
    QCOMPARE(request[3], loggedInBefore ? '\1' : '\0');
    QCOMPARE(request[36], '\1');
    QCOMPARE(request.mid(40, 13), QByteArray("001A2B3C4D5E", 13));
    // With credentials, byte 58 is 1, bytes 60 to 79 hold the GBK name padded with zeros, bytes 80
    // to 112 the 32-character digest and a NUL, and bytes 113 to 127 are zero.
    if (credentials) {
        QCOMPARE(request[58], '\1');
        QCOMPARE(request.mid(60, 20), gbk(QStringLiteral("测试")).leftJustified(20, '\0'));
        QCOMPARE(request.mid(80, 33), digestOf("abc123") + '\0');
        QCOMPARE(request.mid(113), QByteArray(15, '\0'));
    } else {
        QCOMPARE(request.mid(58), QByteArray(70, '\0'));
    }
    // The password itself never goes out.
    QVERIFY(!credentials || !request.contains("abc123"));
}

// Bytes of a frame cut off by a lost connection must not shift the frames
// of the next one.
void TestPortalSession::connectForgetsPendingBytes()
{
    Fixture f;
    RecordingActions &actions = f.actions;
    // 50 bytes of a frame whose type byte is 6, a game entry, stay pending in the receiver.
    f.connection.reads = {QByteArray(50, '\x06')};
    f.connection.deliver();
    QCOMPARE(f.connection.receiver().pendingCount(), 50);

    // Coming up, a new connection clears the receiver, so its first byte starts a frame.
    f.connection.connectNow();
    QCOMPARE(f.connection.receiver().pendingCount(), 0);

    ServerFrame reset;
    std::memset(&reset, 0, sizeof reset);
    reset.type = FrameType::CatalogReset;
    // If the 50 bytes were kept, this frame would complete a game entry instead; the checks expect
    // one reset and no game.
    f.connection.reads = {bytesOf(reset)};
    f.connection.deliver();
    QCOMPARE(actions.resets, 1);
    QVERIFY(actions.games.isEmpty());
}

void TestPortalSession::loginResult_data()
{
    QTest::addColumn<int>("subCode");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("panelVisible");
    QTest::addColumn<int>("posted");

    // Sub-code 1 logs in. Sub-code 0 is a refusal: the panel hides, and the player is told only
    // when he started the login himself. Sub-codes 2 and -1 leave him logged out with the panel
    // still shown and no message.
    QTest::newRow("1, user-started") << 1 << false << true << true << 0;
    QTest::newRow("1, automatic") << 1 << true << true << true << 0;
    QTest::newRow("0, user-started") << 0 << false << false << false << 1;
    QTest::newRow("0, automatic") << 0 << true << false << false << 0;
    QTest::newRow("2, user-started") << 2 << false << false << true << 0;
    QTest::newRow("2, automatic") << 2 << true << false << true << 0;
    QTest::newRow("-1 (0xFF)") << -1 << false << false << true << 0;
}

void TestPortalSession::loginResult()
{
    QFETCH(int, subCode);
    QFETCH(bool, automatic);
    QFETCH(bool, loggedIn);
    QFETCH(bool, panelVisible);
    QFETCH(int, posted);

    Fixture f;
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QStringLiteral("tavrin123");
    f.login(automatic ? LoginTrigger::Program : LoginTrigger::User);
    QVERIFY(!f.window.loginButtonEnabled);
    const int loadsBefore = int(f.window.loaded.size());

    // The user id 10001 goes into body bytes 1 to 4, right behind the sub-code.
    const ServerFrame frame = loginResultFrame(int8_t(subCode), 10001);
    f.session.onFrame(frame);

    QCOMPARE(f.session.isLoggedIn(), loggedIn);
    QCOMPARE(f.window.panelVisible, panelVisible);
    // The player is told of a refusal of the login he started, and of nothing else.
    QCOMPARE(f.window.postedLoginFailed, posted);
    // Every answer makes the button usable again.
    QVERIFY(f.window.loginButtonEnabled);
    QCOMPARE(f.window.connectionFailedBoxes, 0);
    if (loggedIn) {
        // The account block is the 64 bytes from frame offset 4: the user id's 4 bytes followed by
        // the 60 pattern bytes loginResultFrame writes.
        QCOMPARE(f.session.accountBlock(), bytesOf(frame.at(4), 64));
        QCOMPARE(f.window.loaded.size(), loadsBefore + 1);
        // On success the account page follows the loading page: the configured web host and login
        // path, with uid as the decimal user id and pwd as the password's digest.
        QCOMPARE(f.window.loaded.last(),
                 QUrl(QStringLiteral("http://127.0.0.1:8080/mini/main/login.aspx?uid=10001&pwd=")
                      + QString::fromLatin1(digestOf("tavrin123"))));
    } else {
        QCOMPARE(f.window.loaded.size(), loadsBefore);
        // A login that did not succeed leaves the user id at 0.
        QCOMPARE(f.session.userId(), 0);
    }
}

void TestPortalSession::connectionError_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("user-started") << false;
    QTest::newRow("automatic") << true;
}

void TestPortalSession::connectionError()
{
    QFETCH(bool, automatic);

    Fixture f;
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QStringLiteral("tavrin123");
    f.login(automatic ? LoginTrigger::Program : LoginTrigger::User);
    // The connection is marked down before the failure is reported, as it would be on a real
    // failure.
    f.connection.active = false;
    f.session.onConnectionFailed();

    QVERIFY(f.window.loginButtonEnabled);
    QVERIFY(!f.window.panelVisible);
    QCOMPARE(f.connection.opens, 1); // not reopened here
    // The player is told when he started it.
    QCOMPARE(f.window.connectionFailedBoxes, automatic ? 0 : 1);
}

// The server ends the connection in order. Only a login still waiting for
// its answer is affected: it is over, and the login box is usable again.
void TestPortalSession::closedByServer_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("answer"); // -1 none, else the result's sub-code
    QTest::addColumn<bool>("uncovered");
    // uncovered means the panel ends hidden, so the login box can be seen.
    QTest::newRow("automatic, no answer") << true << -1 << true;
    QTest::newRow("user-started, no answer") << false << -1 << true;
    // After a success the close leaves the account page up; after a refusal the panel was already
    // hidden by the refusal itself.
    QTest::newRow("after a successful login") << false << 1 << false;
    QTest::newRow("after a failed login") << false << 0 << true;
}

void TestPortalSession::closedByServer()
{
    QFETCH(bool, automatic);
    QFETCH(int, answer);
    QFETCH(bool, uncovered);

    Fixture f;
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QStringLiteral("tavrin123");
    f.login(automatic ? LoginTrigger::Program : LoginTrigger::User);
    f.session.onConnected();
    if (answer >= 0)
        f.session.onFrame(loginResultFrame(int8_t(answer), 10001));
    const int posted = f.window.postedLoginFailed;
    const int loads = int(f.window.loaded.size());
    f.connection.active = false;
    f.session.onClosedByServer();

    // In every row the close loads no page, shows no message or box, and does not reopen the
    // connection.
    QVERIFY(f.window.loginButtonEnabled);
    QCOMPARE(f.window.panelVisible, !uncovered);
    QCOMPARE(f.window.loaded.size(), loads);
    QCOMPARE(f.window.postedLoginFailed, posted);
    QCOMPARE(f.window.connectionFailedBoxes, 0);
    QCOMPARE(f.connection.opens, 1); // not reopened here
}

void TestPortalSession::timer_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("attempt");
    // retryLogin starts an attempt only when the session has never connected and the connection is
    // idle; a connection under way or one lost since does not start it.
    QTest::newRow("never connected, idle") << false << false << true;
    QTest::newRow("never connected, connecting") << false << true << false;
    QTest::newRow("connected once, lost since") << true << false << false;
    QTest::newRow("connected") << true << true << false;
}

void TestPortalSession::timer()
{
    QFETCH(bool, connected);
    QFETCH(bool, active);
    QFETCH(bool, attempt);

    Fixture f;
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QString(); // bad input starts the silent attempt all the same
    if (connected)
        f.connection.connectNow();
    f.connection.active = active;
    f.connection.sent.clear();
    // The flag is off before the call, so a true value afterwards can only come from retryLogin.
    QVERIFY(!f.session.isAutomaticLogin());
    f.session.retryLogin(f.window.credentials());

    QCOMPARE(f.connection.opens, attempt ? 1 : 0);
    QCOMPARE(f.session.isAutomaticLogin(), attempt);
    // An attempt disables the login button like any other starting login.
    QCOMPARE(f.window.loginButtonEnabled, !attempt);
}

void TestPortalSession::accountPageAddress_data()
{
    QTest::addColumn<QString>("web");
    QTest::addColumn<qint32>("userId");
    QTest::addColumn<QString>("expected");

    const QString pwd = QString::fromLatin1(digestOf("laowanjia"));
    // The user id is written as signed decimal: -12 gives uid=-12 and INT32_MIN gives
    // uid=-2147483648; in each row pwd is the digest of the password.
    QTest::newRow("negative id keeps its sign")
        << QStringLiteral("127.0.0.1:8080") << qint32(-12)
        << QStringLiteral("http://127.0.0.1:8080/mini/main/login.aspx?uid=-12&pwd=") + pwd;
    QTest::newRow("lowest id") << QStringLiteral("www.tavrin.example") << qint32(INT32_MIN)
                               << QStringLiteral("http://www.tavrin.example/mini/main/login.aspx?uid=-2147483648&pwd=")
            + pwd;
    QTest::newRow("positive id") << QStringLiteral("portal.example:81") << qint32(10002)
                                 << QStringLiteral("http://portal.example:81/mini/main/login.aspx?uid=10002&pwd=") + pwd;
}

void TestPortalSession::accountPageAddress()
{
    QFETCH(QString, web);
    QFETCH(qint32, userId);
    QFETCH(QString, expected);

    FakeSessionWindow window;
    ScriptedConnection connection;
    FixedAdapter adapter;
    PortalConfig config;
    config.web = web;
    // "/tmp" has no trailing slash, yet the loading page must come out as /tmp/pages/loading.html.
    PortalSession session(connection, adapter, config, QStringLiteral("/tmp"));
    window.attach(session);
    window.userNameTextField = QStringLiteral("老玩家");
    window.passwordTextField = QStringLiteral("laowanjia");
    session.login(window.credentials(), LoginTrigger::Program);
    session.onFrame(loginResultFrame(1, userId));

    QCOMPARE(session.userId(), userId);
    QCOMPARE(session.accountPageAddress().toString(QUrl::FullyEncoded), expected);
    QCOMPARE(window.loaded.last().toString(QUrl::FullyEncoded), expected);
    QCOMPARE(window.loaded.first(), QUrl::fromLocalFile(QStringLiteral("/tmp/pages/loading.html")));
}

void TestPortalSession::rememberUserUncheckedLeavesStoreUntouched()
{
    Fixture f;
    saveAccount(f.store, QStringLiteral("player"), QStringLiteral("tavrin123"));
    const QByteArray before = storeBytes(f.store);
    // Remember-user off outweighs remember-password on: nothing is recorded.
    f.window.rememberUserField = false;
    f.window.rememberPasswordField = true;

    // One stored name and one new name; neither may change a single stored byte.
    for (const QString &name : {QStringLiteral("player"), QStringLiteral("newcomer")}) {
        f.window.userNameTextField = name;
        f.window.passwordTextField = QStringLiteral("changed");
        QCOMPARE(f.login(LoginTrigger::User), PortalSession::LoginStart::Started);
        // The names are ASCII, so their GBK bytes equal their Latin-1 bytes.
        QCOMPARE(f.session.userName(), name.toLatin1());
        f.session.onConnected();
        f.session.onFrame(loginResultFrame(1, 7));
        // Closing marks the connection down before the next round's login.
        f.connection.close();
    }
    QCOMPARE(f.store.count(), 1);
    QCOMPARE(storeBytes(f.store), before);
}

void TestPortalSession::rememberUserCheckedRecordsOnce()
{
    Fixture f;
    f.window.rememberUserField = true;
    f.window.rememberPasswordField = true;
    f.window.userNameTextField = QStringLiteral("测试");
    // The same name twice with different passwords: the second success replaces the entry instead
    // of adding one.
    for (const QString &pass : {QStringLiteral("first"), QStringLiteral("second")}) {
        f.window.passwordTextField = pass;
        f.login(LoginTrigger::User);
        f.session.onConnected();
        f.session.onFrame(loginResultFrame(1, 7));
        f.connection.close();
    }
    QCOMPARE(f.store.count(), 1);
    QCOMPARE(f.store.names(), QStringList{QStringLiteral("测试")});
    QCOMPARE(f.store.passwordFor(QStringLiteral("测试")), std::optional<QString>(QStringLiteral("second")));
}

// The account is remembered once the portal has accepted it: a mistyped
// password keeps the saved one that worked, a mistyped name stays out of
// the list, and a login that never got its answer records nothing.
void TestPortalSession::accountRecordedOnlyWhenTheLoginSucceeds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("answer"); // "accepted", "refused", "lost", "closed"
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("playerPassword");

    // Each row starts from a store holding player; names and playerPassword are what the store
    // must hold afterwards.
    const QStringList saved{QStringLiteral("player")};
    const QStringList both{QStringLiteral("player"), QStringLiteral("playr")};
    QTest::newRow("wrong password refused") << "player" << "wrong" << "refused" << saved << "tavrin123";
    QTest::newRow("mistyped name refused") << "playr" << "tavrin123" << "refused" << saved << "tavrin123";
    // "lost" ends the connection by a failure and "closed" by an in-order close; neither brings an
    // answer.
    QTest::newRow("connection failed") << "player" << "wrong" << "lost" << saved << "tavrin123";
    QTest::newRow("closed before the answer") << "playr" << "x" << "closed" << saved << "tavrin123";
    QTest::newRow("new password accepted") << "player" << "newpass" << "accepted" << saved << "newpass";
    QTest::newRow("new account accepted") << "playr" << "x" << "accepted" << both << "tavrin123";
}

void TestPortalSession::accountRecordedOnlyWhenTheLoginSucceeds()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, answer);
    QFETCH(QStringList, names);
    QFETCH(QString, playerPassword);

    Fixture f;
    saveAccount(f.store, QStringLiteral("player"), QStringLiteral("tavrin123"));
    f.window.rememberUserField = true;
    f.window.rememberPasswordField = true;
    f.window.userNameTextField = name;
    f.window.passwordTextField = password;
    f.login(LoginTrigger::User);
    // Nothing is recorded before the portal has answered.
    QCOMPARE(f.store.count(), 1);
    f.session.onConnected();
    // "accepted" and "refused" answer with sub-codes 1 and 0; the other two lose the connection
    // instead.
    if (answer == "accepted" || answer == "refused")
        f.session.onFrame(loginResultFrame(answer == "accepted" ? 1 : 0, 7));
    else
        f.connection.lose(answer == "closed");
    // A later answer on another connection is no answer to this login.
    f.session.onFrame(loginResultFrame(1, 7));

    QCOMPARE(f.store.names(), names);
    QCOMPARE(f.store.count(), int(names.size()));
    // A refused or unanswered login leaves the saved password as it was; an accepted one replaces
    // it.
    QCOMPARE(f.store.passwordFor(QStringLiteral("player")), std::optional<QString>(playerPassword));
}

// What is recorded is the account that was sent, with the check boxes as
// they were when the player started the login.
void TestPortalSession::recordedAsSentAndAsChosen()
{
    Fixture f;
    f.window.rememberUserField = true;
    f.window.rememberPasswordField = true;
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QStringLiteral("tavrin123");
    f.login(LoginTrigger::User);
    f.session.onConnected();
    // Changed while the answer is on its way: another name typed and
    // started (the connection is up, so nothing more is sent), boxes unchecked.
    f.window.userNameTextField = QStringLiteral("other");
    f.window.passwordTextField = QStringLiteral("secret");
    // This second login, made while connected, sends nothing, so the answer that follows still
    // belongs to the first request.
    f.login(LoginTrigger::User);
    // Unchecked only after the login started; the record follows the boxes as they were at the
    // start.
    f.window.rememberPasswordField = false;
    QCOMPARE(f.connection.sent.size(), 1);
    f.session.onFrame(loginResultFrame(1, 7));

    QCOMPARE(f.store.count(), 1);
    // The single slot holds player with its password saved, the first login's values.
    QCOMPARE(QByteArray(f.store.slot(0).userName), QByteArray("player"));
    QCOMPARE(int(f.store.slot(0).passwordSaved), 1);
    QCOMPARE(f.store.passwordFor(QStringLiteral("player")), std::optional<QString>(QStringLiteral("tavrin123")));
}

// A read carrying a catalog frame, a login result and a notice, cut at odd
// places: every frame arrives whole, once, and the login result changes
// the session rather than reaching the window's actions.
void TestPortalSession::readRoutesTheLoginResultToTheSession()
{
    Fixture f;
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QStringLiteral("tavrin123");
    f.login(LoginTrigger::Program);
    f.session.onConnected();

    ServerFrame game;
    std::memset(&game, 0, sizeof game);
    game.type = FrameType::GameEntry;
    // The game body counts from 1 to 112, so every record byte is distinct.
    for (int i = 0; i < 112; ++i)
        game.body[i] = uint8_t(i + 1);
    ServerFrame notice;
    std::memset(&notice, 0, sizeof notice);
    notice.type = FrameType::PopupNotice;
    // The text goes to body byte 1, frame offset 4, where popup text is read.
    std::memcpy(notice.body + 1, "hello", 5);
    // 387 bytes in three frames; the reads are cut at 100 and 229, inside the first and second
    // frames.
    const QByteArray stream = bytesOf(game) + bytesOf(loginResultFrame(1, 7)) + bytesOf(notice);

    const RecordingActions &actions = f.actions;
    f.connection.reads = {stream.left(100), stream.mid(100, 129), stream.mid(229)};
    f.connection.deliver();
    // deliver is repeated until the queued reads are used up, however many of them one event
    // takes.
    while (!f.connection.reads.isEmpty())
        f.connection.deliver();

    QCOMPARE(actions.games.size(), 1);
    QCOMPARE(actions.games[0], bytesOf(game).mid(3, 112));
    QCOMPARE(actions.notices.size(), 1);
    QCOMPARE(actions.notices[0].first, QStringLiteral("hello"));
    // The login result goes to the session instead of the frame actions: loginResults stays 0
    // while the session is logged in with user id 7.
    QCOMPARE(actions.loginResults, 0);
    QVERIFY(f.session.isLoggedIn());
    QCOMPARE(f.session.userId(), 7);
    QCOMPARE(f.connection.receiver().pendingCount(), 0);
}

namespace {

// The fixture logged in as player, the way a user-started login does it.
template <class Fixture>
void logInAsPlayer(Fixture &f)
{
    f.window.userNameTextField = QStringLiteral("player");
    f.window.passwordTextField = QStringLiteral("tavrin123");
    f.login(LoginTrigger::User);
    // connectNow raises the connection's own signal instead of calling onConnected, so the request
    // is sent along the signal path.
    f.connection.connectNow();
    f.session.onFrame(loginResultFrame(1, 10001));
}

} // namespace

void TestPortalSession::changeUserEndsTheSession()
{
    Fixture f;
    logInAsPlayer(f);
    QVERIFY(f.session.currentAccount().loggedIn);
    // One request so far, sent when the connection came up.
    QCOMPARE(f.connection.sent.size(), 1);

    f.session.changeUser();
    // changeUser closes the connection, hides the panel, re-enables the button and forgets the
    // logged-in account, without scheduling a reconnect.
    QCOMPARE(f.connection.closes, 1);
    QVERIFY(!f.connection.isActive());
    QVERIFY(!f.window.panelVisible);
    QVERIFY(f.window.loginButtonEnabled);
    QVERIFY(!f.session.currentAccount().loggedIn); // games no longer start as player
    QVERIFY(!f.session.reconnecting());

    f.window.userNameTextField = QStringLiteral("测试");
    f.window.passwordTextField = QStringLiteral("abc123");
    f.login(LoginTrigger::User);
    // The new login opens the connection again, the second open of the run.
    QCOMPARE(f.connection.opens, 2);
    f.connection.connectNow();
    QCOMPARE(f.connection.sent.size(), 2);
    const QByteArray request = f.connection.sent[1];
    QCOMPARE(request[3], '\1'); // a login already succeeded in this run
    QCOMPARE(request.mid(60, 20), gbk(QStringLiteral("测试")).leftJustified(20, '\0'));
    QCOMPARE(request.mid(80, 33), digestOf("abc123") + '\0');
    f.session.onFrame(loginResultFrame(1, 10002));
    const PortalSession::Account account = f.session.currentAccount();
    QVERIFY(account.loggedIn);
    QCOMPARE(account.userName, gbk(QStringLiteral("测试")));
    // currentAccount holds the password as typed, next to the GBK name.
    QCOMPARE(account.password, QByteArray("abc123"));
    QVERIFY(f.window.loaded.last().toString().contains(QStringLiteral("uid=10002")));
}

void TestPortalSession::lostSessionIsRestored_data()
{
    QTest::addColumn<bool>("inOrder");
    QTest::newRow("portal closed it") << true;
    QTest::newRow("connection failed") << false;
}

void TestPortalSession::lostSessionIsRestored()
{
    QFETCH(bool, inOrder);
    Fixture f;
    logInAsPlayer(f);
    // The box now holds something else; the restore uses the login that worked.
    f.window.userNameTextField = QStringLiteral("someone");
    f.window.passwordTextField = QStringLiteral("else");
    const int loads = int(f.window.loaded.size());

    f.connection.lose(inOrder);
    QVERIFY(f.session.reconnecting());
    // The first wait is 2000 ms give or take a quarter: 1500 to 2500 ms.
    QVERIFY(f.session.reconnectWaitMs() >= 1500 && f.session.reconnectWaitMs() <= 2500);
    QVERIFY(f.window.panelVisible); // the account page stays
    QVERIFY(f.session.currentAccount().loggedIn);
    QCOMPARE(f.window.connectionFailedBoxes + f.window.postedLoginFailed, 0);

    // reconnect opens the connection without loading the loading page, so the account page stays
    // shown.
    f.session.reconnect();
    QCOMPARE(f.connection.opens, 2);
    QCOMPARE(f.window.loaded.size(), loads); // no loading page over the account page
    f.connection.connectNow();
    // The restore sends the account that last logged in, not the login box's new contents.
    const QByteArray request = f.connection.sent.last();
    QCOMPARE(request[3], '\1');
    QCOMPARE(request[58], '\1');
    QCOMPARE(request.mid(60, 20), QByteArray("player").leftJustified(20, '\0'));
    QCOMPARE(request.mid(80, 33), digestOf("tavrin123") + '\0');
    f.session.onFrame(loginResultFrame(1, 10001));
    // A successful answer ends the reconnecting state.
    QVERIFY(!f.session.reconnecting());
    QVERIFY(f.window.loaded.last().toString().contains(QStringLiteral("uid=10001")));
    QCOMPARE(f.window.connectionFailedBoxes + f.window.postedLoginFailed, 0);
    QCOMPARE(f.window.postedLoginFailed, 0);

    // Lost again: the wait starts from the shortest again.
    f.connection.lose(inOrder);
    // The success reset the wait, so this loss starts again from the first step.
    QVERIFY(f.session.reconnectWaitMs() <= 2500);
}

void TestPortalSession::refusedRestoreUncoversTheLoginBox()
{
    Fixture f;
    logInAsPlayer(f);
    f.connection.lose(true);
    f.session.reconnect();
    f.connection.connectNow();
    // A refused restore acts like a refused program login: panel hidden, button usable, no
    // message.
    f.session.onFrame(loginResultFrame(0)); // the password was changed meanwhile
    QVERIFY(!f.window.panelVisible);
    QVERIFY(f.window.loginButtonEnabled);
    QCOMPARE(f.window.postedLoginFailed, 0);
    QCOMPARE(f.window.connectionFailedBoxes + f.window.postedLoginFailed, 0);
    QVERIFY(!f.session.currentAccount().loggedIn);
    // The portal ends that connection; nothing more is tried.
    f.connection.lose(true);
    // With no logged-in account left, a close no longer schedules a reconnect.
    QVERIFY(!f.session.reconnecting());
}

void TestPortalSession::reconnectWaitsGrow()
{
    Fixture f;
    logInAsPlayer(f);
    // The bases double from 2000 ms and stop at 60000, and each due time must lie within a quarter
    // of its base, for example 12000 to 20000 ms for 16000.
    const int bases[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int base : bases) {
        f.connection.lose(false);
        const int due = f.session.reconnectWaitMs();
        QVERIFY2(due >= base * 3 / 4 && due <= base * 5 / 4, qPrintable(QString::number(due)));
        // No answer comes between rounds, so each loss takes the next step.
        f.session.reconnect(); // the portal is still away
    }
    // Failed restores never log the account out.
    QVERIFY(f.session.currentAccount().loggedIn);
    f.session.changeUser();
    // changeUser cancels the pending reconnect.
    QVERIFY(!f.session.reconnecting());

    // Two clients do not come back at the same moment.
    ReconnectDelay one(1), two(2);
    // Delays seeded with 1 and 2 must differ in at least one of two draws, so two clients do not
    // retry in step.
    QVERIFY(one.next() != two.next() || one.next() != two.next());
}

QTEST_GUILESS_MAIN(TestPortalSession)
#include "tst_portalsession.moc"
