// The built tavrinhub, started as a user would, against tavrin-portal on free
// loopback ports. Each run gets a copy of the program in a folder of its own
// (its files live beside it) and its own config, runtime and registry.
#include "desktop/autostart.h"
#include "desktop/singleinstance.h"
#include "files/registry.h"
#include "store/accounts.h"
#include "store/passwordcipher.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/testkit.h"
#include "tests/common/xwindows.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <optional>

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startsAgainstPortalAndSigtermWritesFiles();
    void rememberedAccountLogsInSilently();
    void secondStartHandsOverAndRegserverQuits();
    void startWithDesktopSwitchedOffStaysOff();
    void regserverWithoutInstanceOnlyWritesValues();
    void backgroundStartStaysHiddenUntilSecondStart();
    void missingSkinImageIsReportedAndEndsWithZero();
    void trayIconShowsTheWindowThatCloseHid();
    void changeUserPlaysAsTheNewAccount();
    void playerInstallsAndStartsAGame();
    void twoInstallsQueuedFromTheTree();

private:
    QProcess *startClient(const QStringList &arguments = {});
    bool instanceListening() const;
    QJsonObject portalStatus();
    void expectFilesWritten();
    qint32 cachedGameCount() const;
    // Visible top-level windows with this title; -1 when xdotool did not
    // finish.
    int visibleWindows(const QString &title, bool onlyVisible = true);
    int visibleClientWindows() { return visibleWindows(QStringLiteral("塔凛e站")); }
    // Starts a stand-in system tray; the reason when none came up.
    QString startTray(QProcess &tray);

    QTemporaryDir m_root;
    QString m_program;   // the copy of tavrinhub
    QString m_folder;    // its program folder, with "/"
    TestKit::PortalProcess m_portal;
    QByteArray m_portalLog;
    QProcessEnvironment m_env;
    QList<QProcess *> m_clients;
};

void EndToEndTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (test.sh starts Xvfb)");
    // The Chinese user name the tests type.
    const QString unbound = XWindows::bindKeysyms({"U6D4B", "U8BD5"});
    QVERIFY2(unbound.isEmpty(), qPrintable(unbound));
    QVERIFY(m_root.isValid());
    const QString root = m_root.path();
    for (const char *dir : {"home", "run", "program", "data"})
        QVERIFY(QDir(root).mkpath(dir));
    QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The test and the program meet on the same single-instance name.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
    qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(root + "/home/registry.reg"));
    // Demo games install below the data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    m_env.remove("QT_QPA_PLATFORM");

    // The portal as shipped (its demo data and web files beside the program),
    // its log kept for the tests to read.
    const bool keepLog = true;
    const bool portalUp = m_portal.launch({"--port", "0", "--web-port", "0", "--admin-port", "0"}, keepLog);
    QVERIFY2(portalUp, m_portal.readLog().constData());

    m_folder = root + "/program/";
    m_program = m_folder + "tavrinhub";
    QVERIFY(QFile::copy(TAVRINHUB_PROGRAM, m_program));
    // The browsers' module, which a copy of the program finds beside it.
    QVERIFY(QFile::copy(TAVRINHUB_WEB_MODULE, m_folder + "tavrinhub-web.so"));
    // Setup programs record games with the registry tool shipped beside the client.
    QVERIFY(QFile::copy(TAVRINHUB_REG_PROGRAM, m_folder + "tavrinhub-reg"));
    const QString data = qEnvironmentVariable("TAVRIN_DATA_DIR");
    QVERIFY2(QFile::exists(data + "/img/background.bmp"), "TAVRIN_DATA_DIR must name the built program folder");
    for (const char *dir : {"img", "pages", "Sound", "wave"})
        QVERIFY(QFile::link(data + '/' + dir, m_folder + dir));
    QVERIFY(TestKit::writeFile(m_folder + "portal.ini",
                               QStringLiteral("[portal]\nserver=127.0.0.1\nport=%1\nweb=127.0.0.1:%2\n")
                                   .arg(m_portal.sessionPort)
                                   .arg(m_portal.webPort)
                                   .toLatin1()));
}

void EndToEndTest::init()
{
    for (const char *file : {"gamesvr.tvr", "user.dat", "set.ini"})
        QFile::remove(m_folder + file);
    QFile::remove(qEnvironmentVariable("TAVRINHUB_REGISTRY"));
    Autostart::remove();
}

// A test that failed half way leaves its client running, which would take
// the next test's start as a second start and hand it over.
void EndToEndTest::cleanup()
{
    for (QProcess *client : std::as_const(m_clients)) {
        if (client->state() != QProcess::NotRunning) {
            client->kill();
            client->waitForFinished(TestKit::scaled(5000));
        }
        delete client;
    }
    m_clients.clear();
}

void EndToEndTest::cleanupTestCase()
{
    cleanup();
    m_portal.stop();
}

QProcess *EndToEndTest::startClient(const QStringList &arguments)
{
    auto *client = new QProcess;
    m_clients << client;
    client->setProcessEnvironment(m_env);
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client->setStandardOutputFile(QProcess::nullDevice());
    client->start(m_program, arguments);
    client->waitForStarted();
    return client;
}

bool EndToEndTest::instanceListening() const
{
    QLocalSocket probe;
    probe.connectToServer(SingleInstance::socketName());
    const bool up = probe.waitForConnected(TestKit::scaled(500));
    probe.abort();
    return up;
}

QJsonObject EndToEndTest::portalStatus()
{
    return QJsonDocument::fromJson(TestKit::adminGet(m_portal.adminPort, m_portal.adminToken, QStringLiteral("/status"), 5000).body)
        .object();
}

qint32 EndToEndTest::cachedGameCount() const
{
    const QByteArray cache = TestKit::readFile(m_folder + "gamesvr.tvr");
    if (cache.size() < 18 || !cache.startsWith(QByteArray("TAVR1.0.1\0", 10)))
        return -1;
    return qint32(TestKit::le32At(cache, 10));
}

void EndToEndTest::expectFilesWritten()
{
    for (const char *file : {"gamesvr.tvr", "user.dat", "set.ini"})
        QVERIFY2(QFile::exists(m_folder + file), file);
    QCOMPARE(QFileInfo(m_folder + "user.dat").size(), 34);
}

void EndToEndTest::startsAgainstPortalAndSigtermWritesFiles()
{
    m_portalLog += m_portal.readLog();
    const qsizetype logged = m_portalLog.size();
    QProcess *client = startClient();
    // The client connects by itself and receives the portal's catalog; with
    // nobody to log in, the portal then ends the connection.
    QTRY_VERIFY_WITH_TIMEOUT((m_portalLog += m_portal.readLog()).indexOf("catalog only, no credentials", logged) >= 0,
                             TestKit::scaled(30000));
    QTest::qWait(TestKit::scaled(1000));
    QCOMPARE(client->state(), QProcess::Running);

    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
    expectFilesWritten();
    const int games = portalStatus().value("games").toInt();
    QVERIFY(games > 0);
    QCOMPARE(cachedGameCount(), games);
}

void EndToEndTest::rememberedAccountLogsInSilently()
{
    // "user.dat" as a previous run left it: "player" with its password saved.
    SavedAccount account {};
    account.passwordSaved = 1;
    std::strcpy(account.userName, "player");
    std::strcpy(account.passwordText, "tavrin123");
    QVERIFY(encipherPassword(account.passwordText));
    QByteArray file("TAVR1.0.1\0", 10);
    QByteArray lastUser(20, '\0');
    lastUser.replace(0, 6, "player");
    file += lastUser;
    file += TestKit::le32(1);
    file += TestKit::bytesOf(account);
    QVERIFY(TestKit::writeFile(m_folder + "user.dat", file));
    QVERIFY(TestKit::writeFile(m_folder + "set.ini", "[option]\r\nsaveuser=1\r\nsavepwd=1\r\n"));

    m_portal.readLog();
    QProcess *client = startClient();
    QTRY_VERIFY_WITH_TIMEOUT((m_portalLog += m_portal.readLog()).contains("logged in as player"),
                             TestKit::scaled(30000));

    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitCode(), 0);
    QCOMPARE(TestKit::readFile(m_folder + "user.dat"), file);
}

void EndToEndTest::secondStartHandsOverAndRegserverQuits()
{
    QProcess *first = startClient();
    QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), TestKit::scaled(20000));
    QTRY_VERIFY(Autostart::execArguments());
    QTRY_VERIFY(QFile::exists(qEnvironmentVariable("TAVRINHUB_REGISTRY")));
    // The player switches start-with-desktop off meanwhile.
    Autostart::remove();
    QFile::remove(qEnvironmentVariable("TAVRINHUB_REGISTRY"));

    QProcess *second = startClient();
    QVERIFY(second->waitForFinished(TestKit::scaled(30000)));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(!QFile::exists(m_folder + "user.dat"));
    // A start that only hands over writes nothing.
    QVERIFY(!Autostart::execArguments());
    QVERIFY(!QFile::exists(qEnvironmentVariable("TAVRINHUB_REGISTRY")));

    // Lower case or as the second parameter it is no switch: a normal start
    // that hands over.
    QProcess *lower = startClient({"/regserver"});
    QVERIFY(lower->waitForFinished(TestKit::scaled(30000)));
    QCOMPARE(lower->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    QProcess *regserver = startClient({"/REGSERVER"});
    QVERIFY(regserver->waitForFinished(TestKit::scaled(30000)));
    QCOMPARE(regserver->exitCode(), 0);
    QVERIFY(first->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(first->exitCode(), 0);
    expectFilesWritten();
}

void EndToEndTest::startWithDesktopSwitchedOffStaysOff()
{
    QVERIFY(TestKit::writeFile(m_folder + "set.ini", "[option]\r\nautorun=0\r\n"));
    QProcess *client = startClient();
    QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), TestKit::scaled(20000));
    QTRY_VERIFY(QFile::exists(qEnvironmentVariable("TAVRINHUB_REGISTRY"))); // its start values are written
    QVERIFY(!Autostart::execArguments());
    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QVERIFY(TestKit::readFile(m_folder + "set.ini").contains("autorun=0"));
    QVERIFY(!Autostart::execArguments());
}

void EndToEndTest::regserverWithoutInstanceOnlyWritesValues()
{
    QVERIFY(!instanceListening());
    QProcess *regserver = startClient({"/REGSERVER"});
    QVERIFY(regserver->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(regserver->exitCode(), 0);
    QVERIFY(!QFile::exists(m_folder + "user.dat"));
    QVERIFY(!instanceListening());

    Registry registry;
    const RegistryValue ezpath = registry.value("Software\\Tavrn", "ezpath");
    QCOMPARE(ezpath.kind, RegistryValue::String);
    QCOMPARE(QFileInfo(ezpath.text).canonicalFilePath(), QFileInfo(m_program).canonicalFilePath());
    const QStringList exec = Autostart::execArguments().value_or(QStringList());
    QCOMPARE(exec.size(), 2);
    QCOMPARE(QFileInfo(exec[0]).canonicalFilePath(), QFileInfo(m_program).canonicalFilePath());
    QCOMPARE(exec[1], QStringLiteral("/background"));
}

int EndToEndTest::visibleWindows(const QString &title, bool onlyVisible)
{
    const std::optional<QStringList> ids = XWindows::search(title, onlyVisible);
    return ids ? int(ids->size()) : -1;
}

QString EndToEndTest::startTray(QProcess &tray)
{
    if (QStandardPaths::findExecutable("trayer").isEmpty())
        return QStringLiteral("needs trayer for a system tray under Xvfb");
    tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100", "--height",
                          "24", "--SetDockType", "false", "--transparent", "false"});
    if (!tray.waitForStarted())
        return QStringLiteral("trayer did not start");
    QDeadlineTimer trayUp(15000);
    while (XWindows::find("panel", false).isEmpty() && !trayUp.hasExpired())
        QTest::qWait(TestKit::scaled(200));
    if (trayUp.hasExpired()) {
        tray.kill();
        tray.waitForFinished(TestKit::scaled(5000));
        // trayer is a stand-in for the desktop's tray, not what is tested.
        return "no system tray came up: " + QString::fromLocal8Bit(tray.readAllStandardError());
    }
    QTest::qWait(TestKit::scaled(500));
    return QString();
}

void EndToEndTest::backgroundStartStaysHiddenUntilSecondStart()
{
    // A desktop with a tray: the window stays in it. (Without one it would
    // start minimised, which a screen without a window manager cannot show.)
    QProcess tray;
    const QString noTray = startTray(tray);
    if (!noTray.isEmpty())
        QSKIP(qPrintable(noTray));
    const auto stopTray = qScopeGuard([&] {
        tray.terminate();
        tray.waitForFinished(TestKit::scaled(5000));
    });
    QProcess *client = startClient({"/background"});
    QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), TestKit::scaled(20000));
    QTest::qWait(TestKit::scaled(1500));
    QCOMPARE(client->state(), QProcess::Running);
    QCOMPARE(visibleClientWindows(), 0);

    // A second start brings the window out of the tray.
    QProcess *second = startClient();
    QVERIFY(second->waitForFinished(TestKit::scaled(30000)));
    QCOMPARE(second->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(visibleClientWindows(), 1, TestKit::scaled(10000));

    ::kill(pid_t(client->processId()), SIGINT);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitCode(), 0);
    expectFilesWritten();
}

void EndToEndTest::missingSkinImageIsReportedAndEndsWithZero()
{
    // A program folder without its artwork.
    const QString folder = m_root.path() + "/bare/";
    QVERIFY(QDir().mkpath(folder));
    QFile::remove(folder + "tavrinhub");
    QVERIFY(QFile::copy(m_program, folder + "tavrinhub"));
    // A channel of its own: a copy of an earlier test still on its way out
    // must not take this start over.
    const QString runtime = m_root.path() + "/bare-run";
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = m_env;
    env.insert("XDG_RUNTIME_DIR", runtime);
    QProcess client;
    client.setProcessEnvironment(env);
    client.start(folder + "tavrinhub");
    QVERIFY(client.waitForStarted());
    // The missing skin is reported before the run starts (so the catalog's
    // missing icons are never reached); the program ends after the box.
    QTRY_VERIFY2_WITH_TIMEOUT(visibleWindows(QStringLiteral("塔凛e站")) == 1,
                              qPrintable(QStringLiteral("client %1, exit code %2: %3")
                                             .arg(client.state() == QProcess::Running ? "running" : "ended")
                                             .arg(client.exitCode())
                                             .arg(QString::fromLocal8Bit(client.readAllStandardError().right(2000)))),
                              TestKit::scaled(20000));
    QDeadlineTimer deadline(30000);
    while (client.state() == QProcess::Running && !deadline.hasExpired()) {
        // No window manager under Xvfb: focus the box directly.
        QProcess::execute("xdotool", {"search", "--onlyvisible", "--name", ".", "windowfocus", "key", "Return"});
        client.waitForFinished(TestKit::scaled(1000));
    }
    // An xdotool whose window went between the press and the release died of
    // the X error and left Return held down, which the server (kept from
    // test to test) would show the next client as no Return at all.
    QProcess::execute("xdotool", {"keyup", "Return"});
    QVERIFY(client.state() == QProcess::NotRunning || client.waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(!QFile::exists(folder + "user.dat"));
}

namespace {

// Where the image shows icon, pixel for pixel; a null point when nowhere.
QPoint findIcon(const QImage &shot, const QImage &icon, const QRect &area)
{
    for (int y = area.top(); y + icon.height() <= area.bottom(); ++y) {
        for (int x = area.left(); x + icon.width() <= area.right(); ++x) {
            bool same = true;
            for (int iy = 0; same && iy < icon.height(); ++iy) {
                for (int ix = 0; same && ix < icon.width(); ++ix) {
                    const QRgb a = shot.pixel(x + ix, y + iy), b = icon.pixel(ix, iy);
                    same = qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8
                        && qAbs(qBlue(a) - qBlue(b)) <= 8;
                }
            }
            if (same)
                return QPoint(x, y);
        }
    }
    return QPoint();
}

// The 16-pixel image the tree shows for a game's own icon.
QImage treeIcon(const QString &bitmap)
{
    QImage out(16, 16, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, 16, 16), QImage(bitmap));
    return out;
}

} // namespace

// As a player: log in, play, 换用户, log in as someone else, play again. The
// tree shows the own icons of the installed games of either kind.
void EndToEndTest::changeUserPlaysAsTheNewAccount()
{
    if (QStandardPaths::findExecutable("openbox").isEmpty())
        QSKIP("needs openbox to give the window the keyboard");
    QProcess windowManager;
    windowManager.start("openbox", {});
    QVERIFY(windowManager.waitForStarted());
    const auto stopManager = qScopeGuard([&] {
        windowManager.terminate();
        windowManager.waitForFinished(TestKit::scaled(5000));
    });
    QTest::qWait(TestKit::scaled(500));

    // Two installed games, one shown in the tree only (kind 1), one in both
    // (kind 3); the game records who it was started as.
    const QString game = m_root.path() + "/game.sh";
    const QString played = m_root.path() + "/played.txt";
    QVERIFY(TestKit::writeFile(game, "#!/bin/sh\necho \"$@\" >> '" + played.toUtf8() + "'\n"));
    QFile::setPermissions(game, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString icons = qEnvironmentVariable("TAVRIN_DATA_DIR") + "/img/gameicon/";
    Registry registry;
    for (const auto &[id, icon] : {std::pair{1, "doudizhu.bmp"}, std::pair{2, "xiangqi.bmp"}}) {
        const QString key = QStringLiteral("Software\\Tavrn\\InstalledGame\\%1").arg(id);
        const QString version = id == 1 ? "3" : "2";
        QVERIFY(registry.writeString(key, "Version", version));
        QVERIFY(registry.writeString(key, "GamePath", game));
        QVERIFY(registry.writeString(key, "GameIcon", icons + icon));
    }

    m_portal.readLog();
    m_portalLog.clear();
    QProcess *client = startClient();
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = XWindows::find(QStringLiteral("塔凛e站"), true, 800)).isEmpty(),
                             TestKit::scaled(20000));
    // The catalog of the portal, with both own icons in the tree.
    const QRect treeArea(9, 134, 200, 411);
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(!findIcon(shot = XWindows::grab(window), treeIcon(icons + "doudizhu.bmp"), treeArea).isNull(),
                             TestKit::scaled(15000));
    QVERIFY2(!findIcon(shot, treeIcon(icons + "doudizhu.bmp"), treeArea).isNull(), "no own icon for the kind 3 game");
    QVERIFY2(!findIcon(shot, treeIcon(icons + "xiangqi.bmp"), treeArea).isNull(), "no own icon for the kind 1 game");

    // The keyboard's window, whatever an earlier test left it on (the X
    // server keeps its focus from one test to the next).
    QVERIFY(XWindows::activate(window));
    const auto logIn = [&](const QStringList &nameKeys, const QString &password) {
        // Each click has reached the box before the keys go out.
        XWindows::click(window, 380, 125);
        QTest::qWait(TestKit::scaled(400));
        XWindows::pressKeys({"ctrl+a", "BackSpace"});
        XWindows::pressKeys(nameKeys);
        // On to the password by key: a click could reach the window after
        // the keys that follow it.
        XWindows::pressKeys({"Tab", "ctrl+a", "BackSpace"});
        QProcess::execute("xdotool", {"type", "--delay", "50", password});
        QTest::qWait(TestKit::scaled(300));
        XWindows::pressKeys({"Return"});
    };
    const auto playFirstRoom = [&] {
        // The first room of the first game: the row below the game.
        const QPoint icon = findIcon(shot, treeIcon(icons + "doudizhu.bmp"), treeArea);
        XWindows::click(window, icon.x() + 40, icon.y() + 8 + 17, 2);
    };

    logIn({"p", "l", "a", "y", "e", "r"}, "tavrin123");
    QTRY_VERIFY_WITH_TIMEOUT((m_portalLog += m_portal.readLog()).contains("logged in as player"),
                             TestKit::scaled(15000));
    QTest::qWait(TestKit::scaled(500));
    playFirstRoom();
    QTRY_VERIFY_WITH_TIMEOUT(TestKit::readFile(played).startsWith("NetWork player tavrin123 "), TestKit::scaled(10000));

    XWindows::click(window, 740, 85); // 换用户
    QTest::qWait(TestKit::scaled(500));
    logIn({"U6D4B", "U8BD5"}, "abc123"); // 测试
    QTRY_VERIFY2_WITH_TIMEOUT((m_portalLog += m_portal.readLog()).contains("logged in as 测试"),
                              m_portalLog.right(600).constData(), TestKit::scaled(15000));
    QTest::qWait(TestKit::scaled(500));
    playFirstRoom();
    QTRY_VERIFY_WITH_TIMEOUT(TestKit::readFile(played).contains("\nNetWork 测试 abc123 "), TestKit::scaled(10000));

    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitCode(), 0);
}

void EndToEndTest::trayIconShowsTheWindowThatCloseHid()
{
    QProcess tray;
    const QString noTray = startTray(tray);
    if (!noTray.isEmpty())
        QSKIP(qPrintable(noTray));

    QProcess *client = startClient({"/background"});
    QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), TestKit::scaled(20000));
    // The tray icon's own window carries the program's name.
    QString icon;
    QTRY_VERIFY_WITH_TIMEOUT(!(icon = XWindows::find("tavrinhub", false, 8)).isEmpty(), TestKit::scaled(20000));
    QCOMPARE(visibleClientWindows(), 0);

    QVERIFY(XWindows::click(icon));
    QTRY_COMPARE_WITH_TIMEOUT(visibleClientWindows(), 1, TestKit::scaled(10000));
    QTest::qWait(TestKit::scaled(1000));

    // The close button (at 780, 5) sends the window back to the tray.
    QVERIFY(XWindows::click(XWindows::find(QStringLiteral("塔凛e站"), true, 800), 786, 11));
    QTRY_COMPARE_WITH_TIMEOUT(visibleClientWindows(), 0, TestKit::scaled(10000));
    QCOMPARE(client->state(), QProcess::Running);
    QVERIFY(!QFile::exists(m_folder + "user.dat"));

    QVERIFY(XWindows::click(icon));
    QTRY_COMPARE_WITH_TIMEOUT(visibleClientWindows(), 1, TestKit::scaled(10000));

    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitCode(), 0);
    expectFilesWritten();
    tray.terminate();
    tray.waitForFinished(TestKit::scaled(5000));
}

// As a player: logged in with the remembered account, a double-click on the
// room of a game that is not installed, Yes, the download window, the demo
// game installed and its icon changed; a second double-click starts it with
// the account's arguments.
void EndToEndTest::playerInstallsAndStartsAGame()
{
    SavedAccount account {};
    account.passwordSaved = 1;
    std::strcpy(account.userName, "player");
    std::strcpy(account.passwordText, "tavrin123");
    QVERIFY(encipherPassword(account.passwordText));
    QByteArray file("TAVR1.0.1\0", 10);
    QByteArray lastUser(20, '\0');
    lastUser.replace(0, 6, "player");
    file += lastUser + TestKit::le32(1) + TestKit::bytesOf(account);
    QVERIFY(TestKit::writeFile(m_folder + "user.dat", file));
    QVERIFY(TestKit::writeFile(m_folder + "set.ini", "[option]\r\nsaveuser=1\r\nsavepwd=1\r\nselect=0\r\n"));
    const QString gameFolder = m_root.path() + "/data/tavrin-games/7";
    QDir(gameFolder).removeRecursively();
    // Slow enough for the download window to be seen.
    QCOMPARE(TestKit::adminPost(m_portal.adminPort, m_portal.adminToken, "/throttle", "rate=2000").status, 200);

    m_portal.readLog();
    QProcess *client = startClient();
    QTRY_VERIFY_WITH_TIMEOUT((m_portalLog += m_portal.readLog()).contains("logged in as player"),
                             TestKit::scaled(30000));
    QString main;
    QTRY_VERIFY_WITH_TIMEOUT(!(main = XWindows::find(QStringLiteral("塔凛e站"), true, 800)).isEmpty(), TestKit::scaled(10000));
    QTest::qWait(TestKit::scaled(1000));

    // 五子棋大厅, the last room of the demo catalog's tree.
    const QRect area = XWindows::geometry(main);
    const auto doubleClickRoom = [&] {
        return QProcess::execute("xdotool", {"mousemove", QString::number(area.x() + 102),
                                             QString::number(area.y() + 376), "click", "--repeat", "2",
                                             "--delay", "80", "1"}) == 0;
    };
    QVERIFY(doubleClickRoom());
    QString question;
    QTRY_VERIFY_WITH_TIMEOUT(!(question = XWindows::find(QStringLiteral("信息"), true)).isEmpty(), TestKit::scaled(10000));
    QVERIFY(QProcess::execute("xdotool", {"windowfocus", question, "key", "Return"}) == 0);

    QString progress;
    QTRY_VERIFY_WITH_TIMEOUT(!(progress = XWindows::find(QStringLiteral("游戏下载"), true)).isEmpty(), TestKit::scaled(10000));
    const QRect shown = XWindows::geometry(progress);
    QCOMPARE(shown.size(), QSize(304, 154));
    QVERIFY(qAbs(shown.center().x() - area.center().x()) <= 2);
    QCOMPARE(TestKit::adminPost(m_portal.adminPort, m_portal.adminToken, "/throttle", "rate=0").status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gameFolder + "/game.sh"), TestKit::scaled(20000));
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::find(QStringLiteral("游戏下载"), true).isEmpty(), TestKit::scaled(10000));
    Registry registry(qEnvironmentVariable("TAVRINHUB_REGISTRY"));
    QTRY_COMPARE_WITH_TIMEOUT(registry.value("Software\\Tavrn\\InstalledGame\\7", "GamePath").text,
                              gameFolder + "/game.sh", TestKit::scaled(10000));
    QTest::qWait(TestKit::scaled(500));

    QVERIFY(doubleClickRoom());
    QTRY_VERIFY_WITH_TIMEOUT(TestKit::readFile(gameFolder + "/launches.log").contains("end\n"), TestKit::scaled(10000));
    const QByteArray launch = TestKit::readFile(gameFolder + "/launches.log");
    QVERIFY(launch.contains("folder=" + m_root.path().toUtf8() + "/program\n"));
    QVERIFY(launch.contains("argc=5\narg1=NetWork\narg2=player\n"));
    QVERIFY(launch.contains("arg3.md5=" + QCryptographicHash::hash("tavrin123", QCryptographicHash::Md5).toHex()));
    QVERIFY(launch.contains("arg4=127.0.0.1:7701\narg5=701\n"));

    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitCode(), 0);
}

// A second game asked for from the tree while the first downloads waits
// its turn; both end up installed and their icons in the tree change.
void EndToEndTest::twoInstallsQueuedFromTheTree()
{
    for (int id : {1, 4})
        QDir(m_root.path() + QStringLiteral("/data/tavrin-games/%1").arg(id)).removeRecursively();
    // About 15 s for a demo setup: time to ask for the second one.
    QCOMPARE(TestKit::adminPost(m_portal.adminPort, m_portal.adminToken, "/throttle", "rate=400").status, 200);
    const auto restore = qScopeGuard(
        [this] { TestKit::adminPost(m_portal.adminPort, m_portal.adminToken, "/throttle", "rate=0"); });

    m_portalLog += m_portal.readLog();
    const qsizetype logged = m_portalLog.size();
    QProcess *client = startClient();
    QString main;
    QTRY_VERIFY_WITH_TIMEOUT(!(main = XWindows::find(QStringLiteral("塔凛e站"), true, 800)).isEmpty(), TestKit::scaled(10000));
    // The tree is built from the portal's catalog.
    QTRY_VERIFY_WITH_TIMEOUT((m_portalLog += m_portal.readLog()).indexOf("catalog only, no credentials", logged) >= 0,
                             TestKit::scaled(30000));
    QTest::qWait(TestKit::scaled(1000));

    // The game nodes of 斗地主 and 围棋 in the tree, and a room of each.
    const QPoint landlordIcon(30, 133), goIcon(30, 313);
    const QPoint landlordRoom(102, 160), goRoom(102, 340);
    const auto icon = [&](QPoint at) { return XWindows::grab(main).copy(QRect(at, QSize(20, 20))); };
    const QImage landlordBefore = icon(landlordIcon), goBefore = icon(goIcon);
    QVERIFY(!landlordBefore.isNull());

    const auto askAndSayYes = [&](QPoint room) {
        if (!XWindows::click(main, room.x(), room.y(), 2))
            return false;
        QString question;
        if (!QTest::qWaitFor([&] { return !(question = XWindows::find(QStringLiteral("信息"), true)).isEmpty(); },
                             TestKit::scaled(10000)))
            return false;
        return QProcess::execute("xdotool", {"windowfocus", question, "key", "Return"}) == 0;
    };
    QVERIFY(askAndSayYes(landlordRoom));
    QTRY_VERIFY_WITH_TIMEOUT(!XWindows::find(QStringLiteral("游戏下载"), true).isEmpty(), TestKit::scaled(10000));
    QVERIFY(askAndSayYes(goRoom));
    // Told that it waits, in a box of the client's name (not the main window).
    QString told;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString &id : XWindows::search(".*", true).value_or(QStringList())) {
                QProcess title;
                title.start("xdotool", {"getwindowname", id});
                title.waitForFinished(TestKit::scaled(10000));
                if (QString::fromUtf8(title.readAllStandardOutput()).trimmed() == QStringLiteral("塔凛e站")
                    && XWindows::geometry(id).width() < 700) {
                    told = id;
                    return true;
                }
            }
            return false;
        }(),
        TestKit::scaled(10000));
    QVERIFY(QProcess::execute("xdotool", {"windowfocus", told, "key", "Return"}) == 0);
    QCOMPARE(TestKit::adminPost(m_portal.adminPort, m_portal.adminToken, "/throttle", "rate=0").status, 200);

    Registry registry(qEnvironmentVariable("TAVRINHUB_REGISTRY"));
    for (int id : {1, 4}) {
        const QString game = m_root.path() + QStringLiteral("/data/tavrin-games/%1/game.sh").arg(id);
        QTRY_COMPARE_WITH_TIMEOUT(
            registry.value(QStringLiteral("Software\\Tavrn\\InstalledGame\\%1").arg(id), "GamePath").text, game,
            TestKit::scaled(30000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::find(QStringLiteral("游戏下载"), true).isEmpty(), TestKit::scaled(10000));
    QTRY_VERIFY_WITH_TIMEOUT(icon(landlordIcon) != landlordBefore && icon(goIcon) != goBefore, TestKit::scaled(10000));
    QVERIFY(icon(landlordIcon) != icon(goIcon)); // each its own

    ::kill(pid_t(client->processId()), SIGTERM);
    QVERIFY(client->waitForFinished(TestKit::scaled(20000)));
    QCOMPARE(client->exitCode(), 0);
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
