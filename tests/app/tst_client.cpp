// The whole client with no window at all, against the built tavrin-portal:
// what a player's run does below the windows.

#include "app/client.h"
#include "files/registry.h"
#include "files/savefile.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"
#include "tests/common/testkit.h"
#include "tests/session/sessionfakes.h"
#include "wine/gameprocess.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestKit;

namespace {

// The portal's data for the whole case: two accounts, two games and one room for each game. The
// catalog checks below count exactly these. The Chinese-named account is the second login in
// changeUserChangesWhoGamesStartAs.
const QByteArray PortalJson = R"({
  "accounts": [ { "name": "player", "password": "tavrin123", "id": 10001 },
                { "name": "测试", "password": "abc123", "id": 10002 } ],
  "games": [ { "id": 1, "version": 3, "name": "斗地主", "downloadAddress": "/down/setup/1.sh", "kind": 3 },
             { "id": 2, "version": 1, "name": "中国象棋", "downloadAddress": "/down/setup/2.sh", "kind": 1 } ],
  "rooms": [ { "gameId": 1, "launchNumber": 101, "name": "新手房", "launchText": "127.0.0.1:7101" },
             { "gameId": 2, "launchNumber": 201, "name": "象棋一区", "launchText": "127.0.0.1:7201" } ]
})";

// Starts nothing. It keeps each launch's argument list and reports success, so a test can see
// which account a room was entered as.
class RecordingStarter : public GameProcessStarter
{
public:
    QList<QStringList> arguments;
    bool startGame(const QString &, const QStringList &args, const QString &) override
    {
        arguments << args;
        return true;
    }
};

} // namespace

// One tavrin-portal process, started in initTestCase, serves every test. Each test makes its own
// Client, most of them in their own temporary folder, so files left by one run do not reach the
// next.
class TestClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aWholeRunWithoutWindows();
    void nothingIsWrittenWhenTheRunNeverStarted();
    void filesNotReadWholeAreNotWrittenOver();
    void leftoversOfAnInterruptedRunGo();
    void refusedLoginsLeaveTheSavedAccount();
    void changeUserChangesWhoGamesStartAs();

private:
    // Points a client at the shared portal's session and web ports, with m_folder as the program
    // folder ending in '/'. Tests that need an empty folder replace the folder and registry path
    // after calling this.
    Client::Environment environment() const
    {
        Client::Environment env;
        env.programFolder = m_folder.path() + '/';
        env.config.server = QStringLiteral("127.0.0.1");
        env.config.port = m_portal.sessionPort;
        env.config.web = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
        env.registryPath = m_folder.filePath(QStringLiteral("registry.reg"));
        return env;
    }

    PortalProcess m_portal;
    QTemporaryDir m_folder;
};

void TestClient::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A failure in initTestCase ends the whole case, so no test sits waiting on a portal that
    // never started.
    QVERIFY2(m_portal.start(PortalJson), "tavrin-portal did not start");
}

// First run: the player logs in and the account is remembered with its
// password. Second run: the client logs in silently, gets the catalog and a
// pushed notice, and writes its files at the end.
void TestClient::aWholeRunWithoutWindows()
{
    {
        // The first run has its own scope, so its client is gone before user.dat is looked for.
        RecordingDialogs dialogs;
        FakeSessionWindow box;
        Client client(environment(), dialogs);
        QSignalSpy catalogs(&client, &Client::catalogChanged);
        box.attach(client.session());
        client.start();
        // start() emits this first signal itself, before any reply from the network; the awaited
        // second one is the portal's catalog.
        QCOMPARE(catalogs.size(), 1); // the cache of the last run, none here
        QTRY_COMPARE_WITH_TIMEOUT(catalogs.size(), 2, 10000);
        QTRY_VERIFY(box.loginButtonEnabled); // the silent start without an account is over

        box.userNameTextField = QStringLiteral("player");
        box.passwordTextField = QStringLiteral("tavrin123");
        box.rememberPasswordField = true;
        // The fake box hands over what was typed; the remembered password is what lets the second
        // run log in with nothing typed.
        client.session().login(box.credentials());
        QTRY_VERIFY_WITH_TIMEOUT(client.session().isLoggedIn(), 10000);
        // A successful login puts up no dialog.
        QVERIFY(dialogs.boxes.isEmpty());
        client.shutdown();
    }
    // The first run's shutdown wrote the account file.
    QVERIFY(QFile::exists(m_folder.filePath(QStringLiteral("user.dat"))));

    RecordingDialogs dialogs;
    FakeSessionWindow box;
    Client client(environment(), dialogs);
    QSignalSpy catalogs(&client, &Client::catalogChanged);
    QSignalSpy notices(&client, &Client::noticeReceived);
    box.attach(client.session());
    client.start();
    // The saved login is read during start(), before the silent login has reached the portal.
    QCOMPARE(client.savedLogin().userName, QStringLiteral("player"));
    QCOMPARE(client.savedLogin().password, QStringLiteral("tavrin123"));
    QTRY_VERIFY_WITH_TIMEOUT(client.session().isLoggedIn(), 10000);
    QCOMPARE(client.session().userId(), 10001);
    // The account page is loaded with the id from the login reply, 10001 for "player".
    QVERIFY(box.loaded.last().toString().contains(QStringLiteral("/mini/main/login.aspx?uid=10001&pwd=")));
    QTRY_COMPARE(client.catalog().gameCount, 2);
    QCOMPARE(client.catalog().roomCount, 2);
    QCOMPARE(catalogs.size(), 2); // the last run's cache, then the server's catalog

    // The portal's admin endpoint is told to push a notice. The form body is the percent-encoded
    // UTF-8 of the text and link that are compared below.
    const HttpReply pushed = adminPost(m_portal.adminPort, m_portal.adminToken, QStringLiteral("/notice"),
                                       "text=%E5%BC%80%E8%B5%9B%E5%95%A6&link=http%3A%2F%2F127.0.0.1%2F");
    QCOMPARE(pushed.status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("开赛啦"));
    QCOMPARE(notices[0][1].toString(), QStringLiteral("http://127.0.0.1/"));

    // Removed first, so the cache checked next can only have been written by shutdown.
    QFile::remove(m_folder.filePath(QStringLiteral("gamesvr.tvr")));
    client.shutdown();
    const QByteArray cache = readFile(m_folder.filePath(QStringLiteral("gamesvr.tvr")));
    // 18 bytes of header, then 112 for each game and 48 for each room: 18 + 224 + 96 = 338 bytes
    // for the portal's two games and two rooms.
    QCOMPARE(cache.size(), 18 + 2 * 112 + 2 * 48);
    // savepwd=1 keeps the remember-password choice made in the first run.
    QVERIFY(readFile(m_folder.filePath(QStringLiteral("set.ini"))).contains("savepwd=1"));
    // Once only.
    QFile::remove(m_folder.filePath(QStringLiteral("gamesvr.tvr")));
    // The second shutdown finds the run already saved and writes nothing, so the removed cache
    // stays gone.
    client.shutdown();
    QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("gamesvr.tvr"))));
}

void TestClient::nothingIsWrittenWhenTheRunNeverStarted()
{
    QTemporaryDir folder;
    RecordingDialogs dialogs;
    Client::Environment env = environment();
    env.programFolder = folder.path() + '/';
    {
        // Made and shut down without start(), so the client has read nothing and must write
        // nothing.
        Client client(env, dialogs);
        client.shutdown();
    }
    // Not even set.ini or a cache appears in the fresh folder.
    QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// An empty "user.dat" and a cut-short "gamesvr.tvr" (as a full disk left
// them): the run goes on with what could be read and says so once. The
// accounts are left for someone to mend rather than making the loss
// permanent; the cache is replaced once the portal has sent its whole
// catalog, the damaged one kept beside it.
void TestClient::filesNotReadWholeAreNotWrittenOver()
{
    QTemporaryDir folder;
    RecordingDialogs dialogs;
    Client::Environment env = environment();
    env.programFolder = folder.path() + '/';
    // The 10-byte opening string, a game count of 1 and a room count of 0, then only 100 of the
    // 112 bytes a game takes: 10 + 4 + 4 + 100 = 118 bytes.
    const QByteArray cache = QByteArray("TAVR1.0.1\0", 10) + le32(1) + le32(0) + QByteArray(100, 'g');
    QVERIFY(writeFile(folder.filePath(QStringLiteral("user.dat")), QByteArray()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("gamesvr.tvr")), cache));

    // Static because the handler is a captureless lambda turned into a plain QtMessageHandler
    // pointer, which cannot capture locals. Cleared because it outlives one run of the test.
    static QStringList warnings;
    warnings.clear();
    // Only warnings are collected; the handler that was in place is kept so it can be put back.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    {
        FakeSessionWindow box;
        Client client(env, dialogs);
        box.attach(client.session());
        client.start();
        // The portal's two games replace the cut-short one-game cache.
        QTRY_COMPARE_WITH_TIMEOUT(client.catalog().gameCount, 2, 10000);
        QTRY_VERIFY(box.loginButtonEnabled);
        client.shutdown();
    }
    // Put back once the client is gone, so later tests log as before.
    qInstallMessageHandler(previous);

    // The unreadable account file is left exactly as it was, here still empty.
    QCOMPARE(readFile(folder.filePath(QStringLiteral("user.dat"))), QByteArray());
    // The damaged cache is kept, unchanged, under the .bad suffix beside the new one.
    QCOMPARE(readFile(folder.filePath(QStringLiteral("gamesvr.tvr.bad"))), cache);
    const QByteArray healed = readFile(folder.filePath(QStringLiteral("gamesvr.tvr")));
    QCOMPARE(healed.size(), 18 + 2 * 112 + 2 * 48);
    // Bytes 10 to 17 hold the game count and the room count as little-endian 32-bit numbers, now
    // two and two.
    QCOMPARE(healed.mid(10, 8), le32(2) + le32(2));
    // Settings are still written, although user.dat is not.
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("set.ini"))));
    // One such warning for each of the two damaged files.
    QCOMPARE(warnings.filter(QStringLiteral("kept as it is")).size(), 2);
    // Leaving user.dat alone is not reported as a failed write.
    QCOMPARE(warnings.filter(QStringLiteral("could not be written")).size(), 0);
}

// A run killed while it saved and downloaded (as "kill -9" in the middle of
// an exit does): the next start removes what it left, and nothing else.
void TestClient::leftoversOfAnInterruptedRunGo()
{
    QTemporaryDir folder;
    RecordingDialogs dialogs;
    Client::Environment env = environment();
    env.programFolder = folder.path() + '/';
    // The registry gets its own subfolder, so leftovers of its save are looked for there too.
    env.registryPath = folder.filePath(QStringLiteral("config/registry.reg"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("config"))));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Setup"))));
    // Each of the four files a run saves gets three killed saves, which together leave 12
    // leftovers.
    for (const QString &file : {folder.filePath(QStringLiteral("gamesvr.tvr")), folder.filePath(QStringLiteral("user.dat")),
                                folder.filePath(QStringLiteral("set.ini")), env.registryPath}) {
        for (int i = 0; i < 3; ++i) {
            // The save runs in a child, so the test process survives its death.
            const pid_t pid = fork();
            if (pid == 0) {
                // Killed by the file size limit in the middle of the save.
                const struct rlimit noCore = {0, 0};
                // A 100-byte file size limit, which the 1000-byte save below must cross; the zero
                // core limit keeps the killed child from dumping core.
                const struct rlimit limit = {100, 100};
                setrlimit(RLIMIT_CORE, &noCore);
                // With SIGXFSZ at its default action, the child is killed when it crosses the
                // limit instead of seeing a failed write.
                std::signal(SIGXFSZ, SIG_DFL);
                setrlimit(RLIMIT_FSIZE, &limit);
                saveWholeFile(file, QByteArray(1000, 'k'));
                // Reached only if the save stayed under the limit, which the WIFSIGNALED check
                // then rejects.
                _exit(0);
            }
            int status = 0;
            QCOMPARE(waitpid(pid, &status, 0), pid);
            QVERIFY(WIFSIGNALED(status));
        }
    }
    // What cut-short downloads leave: update files, a setup part without its validator, and a
    // validator without its part. All of them must go.
    for (const char *name : {"update.tmp", "update.tmp.part", "Setup/1.exe.part", "Setup/3.exe.part.resume"})
        QVERIFY(writeFile(folder.filePath(QLatin1String(name)), "cut short"));
    // A setup's part with its validator waits for the next install of its game.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("Setup/2.exe.part")), "half"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("Setup/2.exe.part.resume")), "{}"));
    const QStringList kept{QStringLiteral(".user.dat.bak"), QStringLiteral("2.exe.part"), QStringLiteral("2.exe.part.resume")};
    // A finished setup; it does not match the leftover pattern and must survive.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("Setup/1.exe")), "#!/bin/sh\n"));
    // A hidden file that start() has no reason to remove.
    QVERIFY(writeFile(folder.filePath(QStringLiteral(".user.dat.bak")), "the player's own"));
    // Lists every hidden, part or update name in the three folders. entryList sorts by name, and
    // kept is written in the order root, config, Setup that this lambda produces.
    const auto leftovers = [&] {
        QStringList all;
        for (const QString &dir : {folder.path(), folder.filePath(QStringLiteral("config")), folder.filePath(QStringLiteral("Setup"))})
            for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
                if (name.startsWith('.') || name.contains(QLatin1String(".part")) || name.startsWith(QLatin1String("update")))
                    all << name;
        return all;
    };
    // 12 from the killed saves, 4 cut-short downloads, the hidden backup and setup 2's pair.
    QCOMPARE(leftovers().size(), 12 + 4 + 1 + 2);

    {
        FakeSessionWindow box;
        Client client(env, dialogs);
        box.attach(client.session());
        client.start();
        // The cleaning is over by the time start() returns.
        QCOMPARE(leftovers(), kept);
        QTRY_VERIFY_WITH_TIMEOUT(box.loginButtonEnabled, 10000);
        client.shutdown();
    }
    // Shutdown's own saves add no leftovers.
    QCOMPARE(leftovers(), kept);
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("Setup/1.exe"))));
    for (const char *name : {"gamesvr.tvr", "user.dat", "set.ini"})
        QVERIFY2(QFile::exists(folder.filePath(QLatin1String(name))), name);
}

// A player whose password is saved mistypes it, then mistypes the name, and
// quits: the next start still logs in by itself with the account that works.
void TestClient::refusedLoginsLeaveTheSavedAccount()
{
    QTemporaryDir folder;
    Client::Environment env = environment();
    env.programFolder = folder.path() + '/';
    env.registryPath = folder.filePath(QStringLiteral("registry.reg"));
    {
        RecordingDialogs dialogs;
        FakeSessionWindow box;
        Client client(env, dialogs);
        box.attach(client.session());
        client.start();
        // The fresh folder has no saved account, so the silent start login has nothing to send;
        // wait until it gives up.
        QTRY_VERIFY_WITH_TIMEOUT(box.loginButtonEnabled, 10000);
        box.userNameTextField = QStringLiteral("player");
        box.passwordTextField = QStringLiteral("tavrin123");
        box.rememberPasswordField = true;
        client.session().login(box.credentials());
        QTRY_VERIFY_WITH_TIMEOUT(client.session().isAccountActive(), 10000);
        client.shutdown();
    }
    // The account file as the good login left it, to compare with after the refused logins.
    const QByteArray saved = readFile(folder.filePath(QStringLiteral("user.dat")));
    {
        RecordingDialogs dialogs;
        FakeSessionWindow box;
        Client client(env, dialogs);
        box.attach(client.session());
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(client.session().isAccountActive(), 10000);
        // Logged out before the wrong tries, as a player changing user would be.
        client.session().changeUser();
        for (const auto &[name, password] : {std::pair{QStringLiteral("player"), QStringLiteral("wrong")},
                                             std::pair{QStringLiteral("playr"), QStringLiteral("tavrin123")}}) {
            // Counted before each try, so exactly one more refusal is awaited for each login.
            const int refused = box.postedLoginFailed;
            box.userNameTextField = name;
            box.passwordTextField = password;
            client.session().login(box.credentials());
            QTRY_COMPARE_WITH_TIMEOUT(box.postedLoginFailed, refused + 1, 10000);
            QTRY_VERIFY(box.loginButtonEnabled);
            client.session().changeUser();
        }
        // Neither the wrong password nor the misspelled name changed the saved accounts or added
        // one.
        QCOMPARE(client.accounts().names(), QStringList{QStringLiteral("player")});
        client.shutdown();
    }
    // The file written at the end of this run matches the first run's byte for byte.
    QCOMPARE(readFile(folder.filePath(QStringLiteral("user.dat"))), saved);

    RecordingDialogs dialogs;
    FakeSessionWindow box;
    Client client(env, dialogs);
    box.attach(client.session());
    client.start();
    // The third start still fills in the working account and logs in with it.
    QCOMPARE(client.savedLogin().userName, QStringLiteral("player"));
    QCOMPARE(client.savedLogin().password, QStringLiteral("tavrin123"));
    QTRY_VERIFY_WITH_TIMEOUT(client.session().isAccountActive(), 10000);
    client.shutdown();
}

// 换用户 and a login as someone else: the room starts with the new account,
// and in between with none.
void TestClient::changeUserChangesWhoGamesStartAs()
{
    QTemporaryDir folder;
    RecordingDialogs dialogs;
    RecordingStarter starter;
    Client::Environment env = environment();
    env.programFolder = folder.path() + '/';
    env.registryPath = folder.filePath(QStringLiteral("registry.reg"));
    env.starter = &starter;
    // The registry records game 1 as installed, at the same version 3 the portal's catalog gives
    // it, in a folder inside the test's own.
    Registry registry(env.registryPath);
    QVERIFY(registry.writeString(QStringLiteral("Software\\Tavrn\\InstalledGame\\1"), QStringLiteral("Version"),
                                 QStringLiteral("3")));
    QVERIFY(registry.writeString(QStringLiteral("Software\\Tavrn\\InstalledGame\\1"), QStringLiteral("GamePath"),
                                 folder.filePath(QStringLiteral("game"))));

    FakeSessionWindow box;
    Client client(env, dialogs);
    box.attach(client.session());
    client.start();
    QTRY_COMPARE_WITH_TIMEOUT(client.catalog().gameCount, 2, 10000);
    QTRY_VERIFY(box.loginButtonEnabled);
    // Each login waits until the account is active, so a launch right after it sees the account.
    const auto logIn = [&](const QString &name, const QString &password) {
        box.userNameTextField = name;
        box.passwordTextField = password;
        client.session().login(box.credentials());
        QTRY_VERIFY_WITH_TIMEOUT(client.session().isAccountActive(), 10000);
    };

    logIn(QStringLiteral("player"), QStringLiteral("tavrin123"));
    // First game, first room, which is room 101 of game 1 in PortalJson.
    client.launchRoom(0, 0);
    QCOMPARE(starter.arguments.size(), 1);
    // The first three launch arguments are a fixed mode word, then the logged-in account's name
    // and password.
    QCOMPARE(starter.arguments[0].mid(0, 3), (QStringList{"NetWork", "player", "tavrin123"}));

    client.session().changeUser();
    // With no one logged in, the launch is refused: the starter gets no new call and a single
    // warning is shown.
    client.launchRoom(0, 0);
    QCOMPARE(starter.arguments.size(), 1);
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].caption, QStringLiteral("塔凛提示"));
    QCOMPARE(dialogs.boxes[0].text, QStringLiteral("你尚未登陆，请先登陆之后进入游戏。"));
    QCOMPARE(dialogs.boxes[0].icon, BoxIcon::Warning);

    logIn(QStringLiteral("测试"), QStringLiteral("abc123"));
    // 10002 is the id of the Chinese-named account, so the session really changed hands.
    QCOMPARE(client.session().userId(), 10002);
    client.launchRoom(0, 0);
    QCOMPARE(starter.arguments.size(), 2);
    // The room now starts with the new account's name and password.
    QCOMPARE(starter.arguments[1].mid(0, 3), (QStringList{"NetWork", "测试", "abc123"}));
    client.shutdown();
}

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
