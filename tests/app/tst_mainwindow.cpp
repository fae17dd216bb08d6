/*
 * Drives the main window and its client under QtTest, the way a player would. init() gives every
 * test a fresh program folder of plain artwork and builds both through makeWindow. The client
 * there talks to a port nothing listens on, so its silent start-up login fails unless a test
 * points it at a launched portal. Dialogs, game starts and installs are recorded rather than shown
 * or run, http links land in openUrl, and a flag stands in for the desktop's tray. cleanup()
 * destroys the window before the client.
 */
#include "app/client.h"
#include "app/mainwindow.h"
#include "app/signalbridge.h"
#include "catalog/catalog.h"
#include "install/setupinstaller.h"
#include "files/gbk.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/userfiles.h"
#include "tests/app/appfixture.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"
#include "tests/store/digests.h"
#include "ui/catalogview.h"
#include "ui/logincontroller.h"
#include "ui/messagewindow.h"
#include "ui/webpanels.h"

#include <functional>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QWebEngineView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <csignal>
#include <cstring>

using namespace AppFixture;
using TestKit::closedPort;
using TestKit::RecordingDialogs;

class MainFormTest : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before it creates the application object, which is when the web
    // engine setup must be done.
    static void initMain() { prepareWebEngineForTests(); }

public slots:
    // setUrlHandler names this slot by string, so it must stay a slot with this signature; it
    // records the link instead of opening a browser.
    void openUrl(const QUrl &url) { opened << url.toString(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void creationPlacesTheSkin();
    void shellButtons_data();
    void shellButtons();
    void accordion();
    void sectionButtonOfShownViewChangesNothing();
    void forgetAccount_data();
    void forgetAccount();
    void closeButtonHidesToTray();
    void windowCloseHidesToTray();
    void withoutTrayCloseMinimises();
    void withoutTrayDesktopCloseEnds();
    void withoutTrayBackgroundStartsMinimised();
    void trayComingLaterHidesAgain();
    void exitWritesEveryFile_data();
    void exitWritesEveryFile();
    void filesAreWrittenOnce();
    void showingFromTrayOrSecondStart_data();
    void showingFromTrayOrSecondStart();
    void backgroundSwitchKeepsWindowHidden();
    void loginFailedBoxIsDeferred();
    void changeUserUncoversLoginBox();
    void keysReachTheLoginBox();
    void messageWindowFrameShowsIt();
    void otherWindowsComeAfterTheFirstPaint();
    void messageBeforeTheFirstPaintMakesTheOtherWindows();
    void signalReachesEventLoop();
    void gameContextMenu();
    void offlineStateComesAndGoes();
    void installsShowInTheTray_data();
    void installsShowInTheTray();
    void exitSaysWhatInstallsAreLost_data();
    void exitSaysWhatInstallsAreLost();
    void badInputWarns_data();
    void badInputWarns();
    void connectionFailureTellsOnlyThePlayer();
    void enterAsFirstKeyLogsInWithRememberedPassword();
    void laterKeysKeepThePassword();
    void clickSelectsOnlyARememberedPassword();
    void userNameKeyUp_data();
    void userNameKeyUp();
    void userNameSelect_data();
    void userNameSelect();
    void savedAccountsFillTheBoxAtStart();

private:
    // A client and its main window, started as the program starts them.
    // adjust changes the run's parts before the client is made.
    void makeWindow(const QStringList &arguments = {QStringLiteral("tavrinhub")},
                    const std::function<void(Client::Environment &)> &adjust = {});
    // Finds a widget of the window by its object name; null when there is none.
    template <class Widget>
    Widget *child(const char *name) const
    {
        return m_window->findChild<Widget *>(QLatin1String(name));
    }
    LoginController &login() const { return *m_window->loginController(); }
    QComboBox *userNameBox() const { return child<QComboBox>("userNameBox"); }
    QLineEdit *passwordEdit() const { return child<QLineEdit>("passwordEdit"); }
    // The silent login of the start has given up on the closed port.
    void waitForTheStartLogin() const { QTRY_VERIFY(m_window->loginButton()->isEnabled()); }
    // The password is remembered only when one is given. Names and passwords are stored
    // GBK-encoded, and showSavedNames refreshes the user name box from the store.
    void saveAccount(const QString &name, const QString &password)
    {
        QVERIFY(m_client->accounts().remember(*Gbk::encode(name), *Gbk::encode(password), !password.isEmpty()));
        login().showSavedNames();
    }
    // isHidden rather than isVisible, because most tests never show the window and isVisible is
    // false for every child of an unshown window.
    bool treeShown() const { return !m_window->catalogView()->tree->isHidden(); }

    // Lives for the whole case, because the config home and registry file set in initTestCase
    // point into it.
    QTemporaryDir m_home;
    // Replaced in every init(), which deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    RecordingDialogs m_dialogs;
    RecordingStarter m_starter;
    RecordingInstall m_install;
    // Declared before the window. Members are destroyed in reverse order, so the window, which
    // refers to the client, goes first; cleanup and makeWindow keep the same order.
    std::unique_ptr<Client> m_client;
    std::unique_ptr<MainWindow> m_window;
    QStringList opened;
    // Read by the tray probe each time it is asked, so a test may change it after the window
    // exists.
    bool m_trayRunning = true;
};

void MainFormTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Set before any window is made, so whatever the program finds through these variables lies in
    // m_home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(m_home.filePath("registry.reg")));
    // Every http link the program opens goes to openUrl instead of a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
}

void MainFormTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->path() + '/';
    QVERIFY(makeProgramFolder(m_folder));
    m_dialogs.boxes.clear();
    opened.clear();
    // Reset because the tray tests turn it off.
    m_trayRunning = true;
    makeWindow();
}

void MainFormTest::cleanup()
{
    m_window.reset();
    m_client.reset();
}

void MainFormTest::makeWindow(const QStringList &arguments, const std::function<void(Client::Environment &)> &adjust)
{
    // The window goes before the client it refers to.
    m_window.reset();
    m_client.reset();
    Client::Environment env;
    env.programFolder = m_folder;
    // One closed port serves for both the session and the web address.
    const quint16 port = closedPort();
    env.config.server = QStringLiteral("127.0.0.1");
    env.config.port = port;
    env.config.web = QStringLiteral("127.0.0.1:%1").arg(port);
    // These hosts are never contacted; shellButtons only checks the links built from them.
    env.config.pay = QStringLiteral("pay.example:81");
    env.config.vip = QStringLiteral("vip.example");
    env.config.bbs = QStringLiteral("bbs.example");
    env.config.reg = QStringLiteral("reg.example");
    env.config.partner = QStringLiteral("partner.example");
    env.registryPath = m_home.filePath("registry.reg");
    env.starter = &m_starter;
    env.install = &m_install;
    // Applied last, so a test's change overrides these defaults.
    if (adjust)
        adjust(env);
    m_client = std::make_unique<Client>(env, m_dialogs);
    m_window = std::make_unique<MainWindow>(*m_client, arguments);
    // The offscreen platform has no tray; most tests are of a desktop with one.
    m_window->setTrayProbe([this] { return m_trayRunning; });
    LoginController *form = m_window->loginController();
    // The client's start login reads the form's credentials through this callback.
    m_client->start([form] { return form->credentials(); });
}

// The context menu of a game: 开始游戏 always, 卸载 and 打开游戏文件夹 for an
// installed one; an installed game without an uninstaller is not touched.
void MainFormTest::gameContextMenu()
{
    // The window of init() would write its own files at its end.
    m_window.reset();
    m_client.reset();
    // Game 5 with room 501 and game 6 with no room, saved as the cache the next client starts
    // from, because the closed port sends no catalog.
    Catalog catalog;
    GameEntry installed{}, missing{};
    installed.id = 5;
    installed.version = 1;
    installed.kind = GameKind::Both;
    // setField reports whether the encoded name fits the fixed-size field.
    QVERIFY(Gbk::setField(installed.name, sizeof installed.name, *Gbk::encode(QStringLiteral("连连看"))));
    missing.id = 6;
    missing.kind = GameKind::Both;
    RoomEntry room{};
    room.gameId = 5;
    room.launchNumber = 501;
    QVERIFY(catalog.appendGame(installed) && catalog.appendGame(missing) && catalog.appendRoom(room));
    QVERIFY(catalog.saveCatalogCache(m_folder + "gamesvr.tvr"));
    const QString game = m_folder + "games/5/run.sh";
    QVERIFY(QDir().mkpath(m_folder + "games/5") && TestKit::writeFile(game, "#!/bin/sh\n"));
    // A registry file that marks only game 5 as installed, at version 1, with run.sh as its game
    // path.
    QVERIFY(TestKit::writeFile(m_home.filePath("registry.reg"), "Windows Registry Editor Version 5.00\n\n"
                                                       "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\5]\n"
                                                       "\"Version\"=\"1\"\n\"GamePath\"=\"" + game.toUtf8() + "\"\n"));
    // The client's own install flow, which also removes games.
    makeWindow({QStringLiteral("tavrinhub")}, [](Client::Environment &env) { env.install = nullptr; });
    QCOMPARE(m_client->catalog().gameCount, 2);

    auto names = [](const QMenu &menu) {
        QStringList shown;
        for (const QAction *action : menu.actions())
            shown << action->text();
        return shown;
    };
    // Game 0 is the installed game 5 and room 0 its only room. Game 1 is game 6, which is not
    // installed; room -1 stands for the game itself, as on the icon list.
    QCOMPARE(names(*m_window->gameMenu(0, 0)), (QStringList{"开始游戏", "卸载", "打开游戏文件夹"}));
    QCOMPARE(names(*m_window->gameMenu(1, -1)), QStringList{"开始游戏"});

    // 开始游戏 on the icon list's game starts it as a double-click does.
    auto menu = m_window->gameMenu(0, -1);
    m_window->runGameMenuAction(menu->findChild<QAction *>("startGameAction"), 0, -1);
    // The starter gets the path the registry names.
    QCOMPARE(m_starter.programs, QStringList{game});

    m_dialogs.boxes.clear();
    // No uninstaller is found, so a box names the game, nothing is deleted, and the game stays
    // installed in the same folder.
    m_window->runGameMenuAction(menu->findChild<QAction *>("uninstallAction"), 0, -1);
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("没有找到“连连看”的卸载程序，没有删除任何文件。"));
    QVERIFY(QFileInfo::exists(game));
    QVERIFY(m_client->isGameInstalled(0));
    QCOMPARE(m_client->gameFolder(0), m_folder + "games/5");
}

// The portal goes away under a logged-in player and comes back: a quiet line
// and the tray say so meanwhile, and go once the session is back.
void MainFormTest::offlineStateComesAndGoes()
{
    TestKit::PortalProcess portal;
    // Port 0 lets the portal choose free ports, which are read back below.
    QVERIFY(portal.launch({"--port", "0", "--web-port", "0", "--admin-port", "0"}));
    makeWindow({QStringLiteral("tavrinhub")}, [&portal](Client::Environment &env) {
        env.config.port = portal.sessionPort;
        env.config.web = QStringLiteral("127.0.0.1:%1").arg(portal.webPort);
    });
    child<QComboBox>("userNameBox")->setEditText(QStringLiteral("player"));
    child<QLineEdit>("passwordEdit")->setText(QStringLiteral("tavrin123"));
    login().login();
    QTRY_VERIFY_WITH_TIMEOUT(m_client->session().isAccountActive(), 10000);
    QLabel *line = m_window->offlineLine();
    QVERIFY(line->isHidden());
    QCOMPARE(m_window->trayIcon()->toolTip(), QStringLiteral("塔凛e站"));

    // The session port is kept so the relaunched portal listens where the client keeps trying.
    const quint16 port = portal.sessionPort;
    portal.stop();
    // The line appears once the client notices that the connection is lost.
    QTRY_VERIFY_WITH_TIMEOUT(!line->isHidden(), 10000);
    QVERIFY2(line->text().startsWith(QStringLiteral("连接已断开，正在重新连接…")), qPrintable(line->text()));
    QVERIFY(m_client->offline());
    QVERIFY(m_window->trayIcon()->toolTip().contains(QStringLiteral("连接已断开")));
    // Until the next try the line names its time.
    QTRY_VERIFY_WITH_TIMEOUT(line->text().contains(QRegularExpression("（\\d\\d:\\d\\d:\\d\\d 再试）")), 10000);

    // Only the session port has to match; the web and admin ports may be new.
    QVERIFY(portal.launch({"--port", QString::number(port), "--web-port", "0", "--admin-port", "0"}));
    // The waits double from about 2 s; a few tries bring it back.
    QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), 40000);
    QVERIFY(!m_client->offline());
    QVERIFY(m_client->session().isAccountActive());
    QCOMPARE(m_window->trayIcon()->toolTip(), QStringLiteral("塔凛e站"));
    // Losing and regaining the connection puts up no dialog.
    QVERIFY(m_dialogs.boxes.isEmpty());
}

void MainFormTest::creationPlacesTheSkin()
{
    MainWindow &w = *m_window;
    // Matches the 800 by 601 background the fixture writes.
    QCOMPARE(w.size(), QSize(800, 601));
    QCOMPARE(w.windowTitle(), QStringLiteral("塔凛e站"));
    const SkinButton *buttons[15] = {w.homePageButton(),    w.payButton(),         w.vipButton(),
                                     w.forumButton(),       w.partnerButton(),     w.optionsButton(),
                                     w.treeSectionButton(), w.listSectionButton(), w.netGameSectionButton(),
                                     w.loginButton(),       w.changeUserButton(),  w.closeButton(),
                                     w.minimiseButton(),    w.registerButton(),    w.forgetAccountButton()};
    // Fifteen skin buttons in all, so the two arrays below cover every one.
    QCOMPARE(w.findChildren<SkinButton *>().size(), 15);
    // The list and net-game section buttons share (10, 570); the net-game one stays hidden.
    const QPoint places[15] = {{226, 18}, {291, 18}, {356, 18}, {421, 18}, {486, 18}, {551, 18}, {10, 111}, {10, 570},
                               {10, 570}, {463, 167}, {718, 79}, {780, 5},   {762, 5},   {463, 140}, {463, 114}};
    for (int i = 0; i < 15; ++i)
        QCOMPARE(buttons[i]->pos(), places[i]);
    QVERIFY(w.netGameSectionButton()->isHidden());
    QCOMPARE(child<QComboBox>("userNameBox")->geometry(), QRect(335, 115, 121, 20));
    QCOMPARE(child<QLineEdit>("passwordEdit")->geometry(), QRect(335, 140, 120, 20));
    QCOMPARE(child<QLineEdit>("passwordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QCheckBox>("rememberUserBox")->text(), QStringLiteral("记住用户"));
    QCOMPARE(child<QCheckBox>("rememberPasswordBox")->text(), QStringLiteral("记住密码"));
    QCOMPARE(w.catalogView()->tree->geometry(), QRect(9, 134, 200, 411));
    QCOMPARE(w.catalogView()->iconList->geometry(), QRect(9, 160, 200, 385));
    QVERIFY(treeShown());
    WebPanels *web = w.webPanels();
    QCOMPARE(web->panel(WebPanels::MainPage)->geometry(), QRect(217, 208, 576, 385));
    QCOMPARE(web->panel(WebPanels::Account)->geometry(), QRect(216, 111, 576, 90));
    // Until they are loaded, the web panels are hidden and their placeholders shown.
    QVERIFY(web->panel(WebPanels::MainPage)->isHidden() && !web->panel(WebPanels::MainPagePlaceholder)->isHidden());
    QVERIFY(web->panel(WebPanels::Banner)->isHidden() && !web->panel(WebPanels::BannerPlaceholder)->isHidden());
    // The client's retry timer, found by object name, runs every 60 s from the start.
    const auto *retry = m_client->findChild<QTimer *>(QStringLiteral("retryTimer"));
    QVERIFY(retry);
    QCOMPARE(retry->interval(), 60000);
    QVERIFY(retry->isActive());
    // Tests below use entry 0 to show the window and entry 2 to exit.
    const QList<QAction *> items = w.trayMenu()->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->text(), QStringLiteral("显示主窗体"));
    QVERIFY(items[1]->isSeparator());
    QCOMPARE(items[2]->text(), QStringLiteral("退出"));
    QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("塔凛e站"));
}

void MainFormTest::shellButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("address");
    // A placeholder only: the home row's address is read from the window, which builds it from the
    // closed port.
    const QString web = QStringLiteral("http://127.0.0.1:%1/");
    QTest::newRow("home") << "homePageButton" << web;
    QTest::newRow("pay") << "payButton" << QStringLiteral("http://pay.example:81/");
    QTest::newRow("vip") << "vipButton" << QStringLiteral("http://vip.example/");
    QTest::newRow("bbs") << "forumButton" << QStringLiteral("http://bbs.example/");
    QTest::newRow("partner") << "partnerButton" << QStringLiteral("http://partner.example/?ez");
    QTest::newRow("register") << "registerButton" << QStringLiteral("http://reg.example/");
}

void MainFormTest::shellButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, address);
    if (button == QLatin1String("homePageButton"))
        address = m_window->homePageAddress();
    // The login box buttons lie under the account panel while a login runs.
    m_window->webPanels()->setAccountPanelVisible(false);
    clickButton(m_window->findChild<SkinButton *>(button));
    QCOMPARE(opened, QStringList{address});
    // Only http was given a handler, so every expected link must use it.
    QVERIFY(address.startsWith("http://"));
}

void MainFormTest::accordion()
{
    MainWindow &w = *m_window;
    // Showing the list hides the tree and moves the list button up under the tree's, from y 570 to
    // 132.
    clickButton(m_window->listSectionButton());
    QVERIFY(!treeShown());
    QVERIFY(!w.catalogView()->iconList->isHidden());
    QCOMPARE(w.listSectionButton()->pos(), QPoint(10, 132));
    QCOMPARE(w.treeSectionButton()->pos(), QPoint(10, 111));
    clickButton(m_window->treeSectionButton());
    QVERIFY(treeShown());
    QVERIFY(w.catalogView()->iconList->isHidden());
    QCOMPARE(w.listSectionButton()->pos(), QPoint(10, 570));
}

void MainFormTest::sectionButtonOfShownViewChangesNothing()
{
    MainWindow &w = *m_window;
    clickButton(m_window->treeSectionButton());
    QVERIFY(treeShown());
    QCOMPARE(w.listSectionButton()->y(), 570);
    clickButton(m_window->listSectionButton());
    // A second click on the button of the view already shown leaves the layout as it is.
    clickButton(m_window->listSectionButton());
    QVERIFY(!treeShown());
    QCOMPARE(w.listSectionButton()->y(), 132);
}

void MainFormTest::forgetAccount_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("middle") << "bob" << QStringList{"alice", "carol"};
    QTest::newRow("first") << "alice" << QStringList{"bob", "carol"};
    QTest::newRow("not saved") << "dave" << QStringList{"alice", "bob", "carol"};
    // Names are matched exactly, case included; an unknown name forgets nothing.
    QTest::newRow("other case") << "Bob" << QStringList{"alice", "bob", "carol"};
}

void MainFormTest::forgetAccount()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, left);
    const QStringList saved{"alice", "bob", "carol"};
    // The fresh folder starts with no account.
    QCOMPARE(m_client->accounts().count(), 0);
    for (const QString &name : saved)
        saveAccount(name, QString());
    userNameBox()->setEditText(typed);
    passwordEdit()->setText(QStringLiteral("secret"));
    // While visible, the account panel would cover the button the click aims at.
    m_window->webPanels()->setAccountPanelVisible(false);

    clickButton(m_window->forgetAccountButton());

    QCOMPARE(m_client->accounts().count(), left.size());
    const QStringList records = m_client->accounts().names();
    QStringList items;
    for (int i = 0; i < child<QComboBox>("userNameBox")->count(); ++i)
        items << child<QComboBox>("userNameBox")->itemText(i);
    QCOMPARE(records, left);
    QCOMPARE(items, left);
    // Fewer names left means one was forgotten, and only then are both fields cleared.
    const bool forgotten = left.size() < saved.size();
    QCOMPARE(userNameBox()->currentText(), forgotten ? QString() : typed);
    QCOMPARE(passwordEdit()->text(), forgotten ? QString() : QStringLiteral("secret"));
}

void MainFormTest::closeButtonHidesToTray()
{
    MainWindow &w = *m_window;
    QSignalSpy closed(&w, &MainWindow::closed);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    clickButton(m_window->closeButton());
    QVERIFY(w.isHidden());
    // Hiding is not exiting: the closed signal is not emitted and no file is written.
    QCOMPARE(closed.count(), 0);
    QVERIFY(w.trayIcon());
    QVERIFY(!QFile::exists(m_folder + "user.dat"));
    // The tray brings it back.
    m_window->trayMenu()->actions().at(0)->trigger();
    QVERIFY(w.isVisible());
}

void MainFormTest::windowCloseHidesToTray()
{
    MainWindow &w = *m_window;
    QSignalSpy closed(&w, &MainWindow::closed);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // close() returns false because the close event is ignored; the window hides instead.
    QVERIFY(!w.close());
    QVERIFY(w.isHidden());
    QCOMPARE(closed.count(), 0);
}

void MainFormTest::withoutTrayCloseMinimises()
{
    m_trayRunning = false;
    MainWindow &w = *m_window;
    QSignalSpy closed(&w, &MainWindow::closed);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    clickButton(w.closeButton());
    QVERIFY(!w.isHidden());
    QVERIFY(w.isMinimized());
    QCOMPARE(closed.count(), 0);
    // The tray's menu, with "退出", opens on the window instead.
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(400, 590));
    QTRY_VERIFY(w.trayMenu()->isVisible());
    w.trayMenu()->hide();
}

void MainFormTest::withoutTrayDesktopCloseEnds()
{
    m_trayRunning = false;
    MainWindow &w = *m_window;
    QSignalSpy closed(&w, &MainWindow::closed);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // As the window system sends it: the taskbar's close, Alt+F4.
    QCloseEvent fromDesktop;
    // Marked spontaneous, as the window system's own events are; without a tray such a close ends
    // the run.
    QSpontaneKeyEvent::setSpontaneous(&fromDesktop);
    qApp->notify(&w, &fromDesktop);
    QCOMPARE(closed.count(), 1);
    // Ending the run writes the user files.
    QVERIFY(QFile::exists(m_folder + "user.dat"));
}

void MainFormTest::withoutTrayBackgroundStartsMinimised()
{
    m_trayRunning = false;
    // /background asks for a start without the window on screen.
    makeWindow({"tavrinhub", "/background"});
    m_window->showAtStartUp();
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    // With a tray it stays there.
    m_trayRunning = true;
    makeWindow({"tavrinhub", "/background"});
    m_window->showAtStartUp();
    QVERIFY(m_window->isHidden());
}

void MainFormTest::trayComingLaterHidesAgain()
{
    m_trayRunning = false;
    MainWindow &w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    clickButton(w.closeButton());
    QVERIFY(w.isMinimized());
    w.showNormal();
    // The probe is asked at each close, so a tray that appears later makes the next close hide the
    // window.
    m_trayRunning = true;
    clickButton(w.closeButton());
    QVERIFY(w.isHidden());
}

void MainFormTest::exitWritesEveryFile_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("tray exit") << 0;
    QTest::newRow("quit message") << 1;
    QTest::newRow("session end") << 2;
    // The same tray exit, with the window never shown.
    QTest::newRow("while hidden") << 3;
}

void MainFormTest::exitWritesEveryFile()
{
    QFETCH(int, way);
    MainWindow &w = *m_window;
    QSignalSpy closed(&w, &MainWindow::closed);
    if (way != 3) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
    switch (way) {
    case 0:
    case 3:
        // Entry 2 of the tray menu is 退出.
        m_window->trayMenu()->actions().at(2)->trigger();
        break;
    case 1:
        w.handleInstanceMessage(InstanceMessage::Quit);
        break;
    case 2:
        w.endSession();
        break;
    }
    QCOMPARE(closed.count(), 1);
    // The tray icon goes away when the window ends.
    QVERIFY(!w.trayIcon());
    for (const char *file : {"gamesvr.tvr", "user.dat", "set.ini"})
        QVERIFY2(QFile::exists(m_folder + file), file);
    // With no account saved, user.dat is 34 bytes.
    QCOMPARE(QFileInfo(m_folder + "user.dat").size(), 34);
    const QByteArray settings = TestKit::readFile(m_folder + "set.ini");
    // The start-up defaults: remember user and autorun are on, and select is 0.
    for (const char *key : {"saveuser=1", "autorun=1", "select=0"})
        QVERIFY2(settings.contains(key), settings.constData());
}

void MainFormTest::filesAreWrittenOnce()
{
    // The tray exit has already saved, so the removed user.dat shows whether a later shutdown or
    // destruction saves again.
    m_window->trayMenu()->actions().at(2)->trigger();
    QFile::remove(m_folder + "user.dat");
    m_client->shutdown();
    m_window.reset();
    m_client.reset();
    QVERIFY(!QFile::exists(m_folder + "user.dat"));
}

void MainFormTest::showingFromTrayOrSecondStart_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("tray, logged in") << true << true;
    QTest::newRow("tray, not logged in") << true << false;
    QTest::newRow("second start, logged in") << false << true;
    QTest::newRow("second start, not logged in") << false << false;
}

void MainFormTest::showingFromTrayOrSecondStart()
{
    QFETCH(bool, fromTray);
    QFETCH(bool, loggedIn);
    MainWindow &w = *m_window;
    // init() never shows the window.
    QVERIFY(w.isHidden());
    if (loggedIn) {
        // A login result with 1 in its first body byte is an acceptance (0 is a refusal); it is
        // fed straight to the session.
        ServerFrame accepted {};
        accepted.type = FrameType::LoginResult;
        accepted.body[0] = 1;
        m_client->session().onFrame(accepted);
    }
    if (fromTray)
        m_window->trayMenu()->actions().at(0)->trigger();
    else
        w.handleInstanceMessage(InstanceMessage::ShowWindow);
    // The tray entry and a second start's ShowWindow message both show the window.
    QVERIFY(w.isVisible());
    // Showing loads the start pages; logged in, the account page follows.
    const QString account = w.webPanels()->address(WebPanels::Account).toString();
    if (loggedIn)
        QVERIFY2(account.contains("/mini/main/login.aspx?uid="), qPrintable(account));
    else
        QVERIFY2(account.endsWith("pages/loading.html"), qPrintable(account));
    QVERIFY(w.webPanels()->address(WebPanels::MainPage).toString().endsWith("/mini/main/"));
}

void MainFormTest::backgroundSwitchKeepsWindowHidden()
{
    QVERIFY(m_window->showAtStart());
    makeWindow({"tavrinhub", "/background"});
    QVERIFY(!m_window->showAtStart());
    // The switch is matched case-sensitively.
    makeWindow({"tavrinhub", "/BACKGROUND"});
    QVERIFY(m_window->showAtStart());
    // It counts only as the first argument after the program name.
    makeWindow({"tavrinhub", "x", "/background"});
    QVERIFY(m_window->showAtStart());
}

void MainFormTest::loginFailedBoxIsDeferred()
{
    MainWindow &w = *m_window;
    // Wait for the silent start-up login to give up on the closed port.
    QTRY_VERIFY(w.loginButton()->isEnabled());
    m_dialogs.boxes.clear();
    // Started by the player (and stopped by its empty name at once).
    QCOMPARE(m_client->session().login({}, LoginTrigger::User), PortalSession::LoginStart::BadUserName);
    QVERIFY(!m_client->session().isAutomaticLogin());
    ServerFrame frame {};
    frame.type = FrameType::LoginResult;
    frame.body[0] = 0; // failed
    m_client->session().onFrame(frame);
    // The box is not shown inside onFrame, only once the event loop runs.
    QVERIFY(m_dialogs.boxes.isEmpty());
    QTRY_COMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("塔凛E站"));
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("登陆失败，请检查用户名和密码是否正确。"));
    QCOMPARE(m_dialogs.boxes[0].icon, BoxIcon::Information);
}

// Keys go where the keyboard sends them, to the focused widget: the user
// name box hands them to its edit itself.
void MainFormTest::keysReachTheLoginBox()
{
    MainWindow &w = *m_window;
    saveAccount(QStringLiteral("bob"), QStringLiteral("pw1"));
    m_window->webPanels()->setAccountPanelVisible(false);
    userNameBox()->setEditText(QStringLiteral("bob"));
    passwordEdit()->setText(QStringLiteral("pw1"));
    w.show();
    w.activateWindow();
    // Focus and keys reach widgets only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const auto typeInto = [](QWidget *widget, Qt::Key key) {
        widget->setFocus();
        // Focus may move only after events are processed, hence the retry.
        QTRY_COMPARE(QApplication::focusWidget(), widget);
        QTest::keyClick(QApplication::focusWidget(), key);
    };

    // Another name: the remembered password goes; the name again brings it back.
    typeInto(userNameBox(), Qt::Key_X);
    QCOMPARE(userNameBox()->currentText(), QStringLiteral("bobx"));
    QCOMPARE(passwordEdit()->text(), QString());
    typeInto(userNameBox(), Qt::Key_Backspace);
    QCOMPARE(passwordEdit()->text(), QStringLiteral("pw1"));

    // The first key in the password box replaces the remembered password.
    typeInto(passwordEdit(), Qt::Key_Z);
    QCOMPARE(passwordEdit()->text(), QStringLiteral("z"));
}

void MainFormTest::changeUserUncoversLoginBox()
{
    MainWindow &w = *m_window;
    m_window->webPanels()->setAccountPanelVisible(true);
    clickButton(m_window->changeUserButton());
    // Change user hides the account panel, which uncovers the login box beneath it.
    QVERIFY(w.webPanels()->panel(WebPanels::Account)->isHidden());
}

void MainFormTest::messageWindowFrameShowsIt()
{
    MessageWindow msg(m_client->config(), m_folder);
    // Only the message window is given; the request then shows it at once.
    m_window->setOtherWindows(nullptr, nullptr, &msg);
    QVERIFY(msg.isHidden());
    emit m_client->messageWindowRequested();
    QVERIFY(msg.isVisible());
}

void MainFormTest::otherWindowsComeAfterTheFirstPaint()
{
    int made = 0;
    m_window->setOtherWindowsMaker([&made] { ++made; });
    QCoreApplication::processEvents();
    // Nothing is made before the first paint.
    QCOMPARE(made, 0);
    m_window->show();
    QTRY_COMPARE(made, 1);
    m_window->repaint();
    m_window->hide();
    m_window->show();
    QTest::qWait(50);
    // Later paints and shows do not run the maker again.
    QCOMPARE(made, 1);
}

void MainFormTest::messageBeforeTheFirstPaintMakesTheOtherWindows()
{
    MessageWindow msg(m_client->config(), m_folder);
    int made = 0;
    m_window->setOtherWindowsMaker([&] {
        ++made;
        m_window->setOtherWindows(nullptr, nullptr, &msg);
    });
    emit m_client->messageWindowRequested();
    // A request before any paint runs the maker at once, and the maker sets the message window
    // that is then shown.
    QCOMPARE(made, 1);
    QVERIFY(msg.isVisible());
    m_window->show();
    QTest::qWait(50);
    QCOMPARE(made, 1);
}

void MainFormTest::signalReachesEventLoop()
{
    // A bridge for SIGHUP only.
    UnixSignalBridge bridge({SIGHUP});
    QVERIFY(bridge.isActive());
    QSignalSpy received(&bridge, &UnixSignalBridge::received);
    ::raise(SIGHUP);
    // The signal arrives through the event loop, not inside the signal handler, so the test waits
    // for it.
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toInt(), SIGHUP);
}

// A login the player starts with a name or password the portal could not
// take: a warning, and nothing else happens.
void MainFormTest::badInputWarns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("warning");
    // Ten Chinese characters take two bytes each in GBK, 20 bytes, which is refused as a name.
    QTest::newRow("10 chinese, 20 bytes") << QStringLiteral("塔凛游戏大厅的老玩家") << QStringLiteral("x")
                                          << QStringLiteral("请输入正确的用户名。");
    // With both fields bad, the name is checked first.
    QTest::newRow("both empty: the name is reported") << QString() << QString() << QStringLiteral("请输入正确的用户名。");
    QTest::newRow("17 byte password") << QStringLiteral("player") << QString(17, u'p') << QStringLiteral("请输入正确的密码。");
}

void MainFormTest::badInputWarns()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, warning);
    waitForTheStartLogin();
    m_dialogs.boxes.clear();
    userNameBox()->setEditText(name);
    passwordEdit()->setText(password);
    // The click goes through the window's own login button.
    clickButton(m_window->loginButton());
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("塔凛提示"));
    QCOMPARE(m_dialogs.boxes[0].text, warning);
    QCOMPARE(m_dialogs.boxes[0].icon, BoxIcon::Warning);
    // Nothing was sent, so the session stays logged out.
    QCOMPARE(m_client->session().state(), PortalSession::State::LoggedOut);
    QVERIFY(m_window->loginButton()->isEnabled());
}

// The portal cannot be reached: the player's own login says so; the start's
// silent one did not.
void MainFormTest::connectionFailureTellsOnlyThePlayer()
{
    waitForTheStartLogin();
    // The silent start login failed without a dialog.
    QVERIFY(m_dialogs.boxes.isEmpty());
    userNameBox()->setEditText(QStringLiteral("player"));
    passwordEdit()->setText(QStringLiteral("tavrin123"));
    login().login();
    // The button is disabled at once while the connection is tried.
    QVERIFY(!m_window->loginButton()->isEnabled());
    QTRY_COMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QStringLiteral("信息"));
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("连接到服务器失败，可能是网络故障或者是服务器正在维护。"));
    QCOMPARE(m_dialogs.boxes[0].icon, BoxIcon::Warning);
    // It is enabled again once the failure box has been put up.
    QVERIFY(m_window->loginButton()->isEnabled());
    QVERIFY(m_window->webPanels()->panel(WebPanels::Account)->isHidden());
}

void MainFormTest::enterAsFirstKeyLogsInWithRememberedPassword()
{
    waitForTheStartLogin();
    m_dialogs.boxes.clear();
    saveAccount(QStringLiteral("player"), QStringLiteral("tavrin123"));
    userNameBox()->setEditText(QStringLiteral("player"));
    // As if the name had been picked from the list.
    login().onUserNamePicked(); // the box filled from the saved account
    QCOMPARE(passwordEdit()->text(), QStringLiteral("tavrin123"));
    QVERIFY(!login().isPasswordTyped());
    // A password filled from the store keeps the login automatic.
    QVERIFY(m_client->session().isAutomaticLogin());

    login().onPasswordKey(Qt::Key_Return);

    QVERIFY(!m_client->session().isAutomaticLogin());
    QCOMPARE(m_client->session().state(), PortalSession::State::LoggingIn);
    QCOMPARE(m_client->session().password(), QByteArray("tavrin123"));
    // The session keeps both the password and its digest.
    QCOMPARE(m_client->session().passwordDigest(), digestOf("tavrin123"));
    QVERIFY(m_dialogs.boxes.isEmpty());
    // ... and the box is emptied afterwards.
    QVERIFY(passwordEdit()->text().isEmpty());
    QVERIFY(login().isPasswordTyped());
}

void MainFormTest::laterKeysKeepThePassword()
{
    waitForTheStartLogin();
    userNameBox()->setEditText(QStringLiteral("player"));
    passwordEdit()->setText(QStringLiteral("remembered"));
    // The first key clears a remembered password and marks it typed, without logging in.
    login().onPasswordKey(Qt::Key_A);
    QVERIFY(passwordEdit()->text().isEmpty());
    QVERIFY(login().isPasswordTyped());
    QCOMPARE(m_client->session().state(), PortalSession::State::LoggedOut);

    passwordEdit()->setText(QStringLiteral("typed"));
    // Once the password is typed, later keys leave the text alone.
    login().onPasswordKey(Qt::Key_B);
    QCOMPARE(passwordEdit()->text(), QStringLiteral("typed"));

    // Enter after typing logs in with what was typed and keeps it.
    login().onPasswordKey(Qt::Key_Return);
    QCOMPARE(m_client->session().state(), PortalSession::State::LoggingIn);
    QCOMPARE(m_client->session().password(), QByteArray("typed"));
    // Kept, because the player typed it.
    QCOMPARE(passwordEdit()->text(), QStringLiteral("typed"));
}

void MainFormTest::clickSelectsOnlyARememberedPassword()
{
    passwordEdit()->setText(QStringLiteral("remembered"));
    passwordEdit()->deselect();
    // A click selects the whole remembered password, so the next key replaces it.
    login().onPasswordClicked();
    QCOMPARE(passwordEdit()->selectedText(), QStringLiteral("remembered"));
    // After a key the password counts as typed, and a click then selects nothing.
    login().onPasswordKey(Qt::Key_X);
    passwordEdit()->setText(QStringLiteral("typed"));
    passwordEdit()->deselect();
    login().onPasswordClicked();
    QVERIFY(!passwordEdit()->hasSelectedText());
}

void MainFormTest::userNameKeyUp_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("password");

    QTest::newRow("saved with password") << QStringLiteral("player") << QStringLiteral("tavrin123");
    QTest::newRow("saved chinese name") << QStringLiteral("老玩家") << QStringLiteral("一二三");
    QTest::newRow("saved without password") << QStringLiteral("nopass") << QString();
    QTest::newRow("prefix of a saved name") << QStringLiteral("play") << QString();
    QTest::newRow("other case") << QStringLiteral("Player") << QString();
    QTest::newRow("not saved") << QStringLiteral("stranger") << QString();
}

void MainFormTest::userNameKeyUp()
{
    QFETCH(QString, typed);
    QFETCH(QString, password);

    saveAccount(QStringLiteral("player"), QStringLiteral("tavrin123"));
    saveAccount(QStringLiteral("老玩家"), QStringLiteral("一二三"));
    saveAccount(QStringLiteral("nopass"), QString());
    passwordEdit()->setText(QStringLiteral("typed before"));
    // Marks the password typed first, so every row shows that the key release clears the mark.
    login().onPasswordKey(Qt::Key_T);
    QVERIFY(login().isPasswordTyped());
    passwordEdit()->setText(QStringLiteral("typed before"));
    userNameBox()->setEditText(typed);
    // A key released in the user name box, which has the focus (its edit
    // gets keys from it, not from the keyboard).
    QTest::keyRelease(userNameBox(), Qt::Key_A);

    // Only an exact saved name fills in its password; a prefix, another case or an unknown name
    // empties the box.
    QCOMPARE(passwordEdit()->text(), password);
    QVERIFY(!login().isPasswordTyped());
}

void MainFormTest::userNameSelect_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("password");

    QTest::newRow("saved") << QStringLiteral("player") << QStringLiteral("tavrin123");
    QTest::newRow("saved without password") << QStringLiteral("nopass") << QString();
    QTest::newRow("no such account: box kept") << QStringLiteral("stranger") << QStringLiteral("typed before");
}

void MainFormTest::userNameSelect()
{
    QFETCH(QString, picked);
    QFETCH(QString, password);

    saveAccount(QStringLiteral("player"), QStringLiteral("tavrin123"));
    saveAccount(QStringLiteral("nopass"), QString());
    login().onPasswordKey(Qt::Key_T);
    passwordEdit()->setText(QStringLiteral("typed before"));
    userNameBox()->setEditText(picked);
    // Picking fills in the saved password. A name that is not saved leaves the box as it was, but
    // the typed mark is cleared either way.
    login().onUserNamePicked();

    QCOMPARE(passwordEdit()->text(), password);
    QVERIFY(!login().isPasswordTyped());
}

// The next start shows the last user with its saved password, the list of
// names and the check boxes as they were left, and logs in with them.
void MainFormTest::savedAccountsFillTheBoxAtStart()
{
    // The files of the window made by init() are written when it goes.
    m_window.reset();
    m_client.reset();
    AccountStore accounts;
    Settings settings;
    accounts.remember("alice", "secret", true);
    accounts.remember("bob", "", false);
    // alice is the last user, so she is shown first.
    accounts.setLastUserField("alice");
    // Remember user is off, remember password is on, and the icon list is chosen.
    settings.setRememberUser(false);
    settings.setRememberPassword(true);
    settings.setGameList(Settings::GameList::Icons);
    // Written straight into the program folder before the next window reads it.
    QVERIFY(saveUserFiles(accounts, settings, m_folder));
    makeWindow();

    QCOMPARE(userNameBox()->currentText(), QStringLiteral("alice"));
    QCOMPARE(passwordEdit()->text(), QStringLiteral("secret"));
    QCOMPARE(userNameBox()->count(), 2);
    QCOMPARE(userNameBox()->itemText(1), QStringLiteral("bob"));
    QVERIFY(!child<QCheckBox>("rememberUserBox")->isChecked());
    QVERIFY(child<QCheckBox>("rememberPasswordBox")->isChecked());
    // The icon list is shown instead of the tree.
    QVERIFY(!treeShown());
    QCOMPARE(m_client->session().userName(), QByteArray("alice"));
    // The session already holds alice's saved login.
    QVERIFY(m_client->session().hasCredentials());
    // The player's change of a check box is what the settings keep.
    child<QCheckBox>("rememberUserBox")->setChecked(true);
    QVERIFY(m_client->settings().rememberUser());
}

// While a setup downloads the tray's tooltip shows it; its end is told
// through the desktop's notifications when the window is hidden.
void MainFormTest::installsShowInTheTray_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<SetupInstaller::Outcome>("outcome");
    QTest::addColumn<QString>("told");
    QTest::newRow("installed, hidden") << true << SetupInstaller::Outcome::Installed
                                       << QStringLiteral("“五子棋”已安装完成，可以进入游戏了。");
    QTest::newRow("failed, hidden") << true << SetupInstaller::Outcome::Failed
                                    << QStringLiteral("“五子棋”没有安装成功，请打开塔凛e站查看。");
    QTest::newRow("cancelled, hidden") << true << SetupInstaller::Outcome::Cancelled << QString();
    QTest::newRow("installed, shown") << false << SetupInstaller::Outcome::Installed << QString();
}

void MainFormTest::installsShowInTheTray()
{
    QFETCH(bool, hidden);
    QFETCH(SetupInstaller::Outcome, outcome);
    QFETCH(QString, told);
    makeWindow({QStringLiteral("tavrinhub")}, [](Client::Environment &env) { env.install = nullptr; });
    QStringList notified;
    // Stands in for desktop notifications: it records summary and body and reports success.
    m_window->setNotifier([&notified](const QString &summary, const QString &body) {
        notified << summary + '|' + body;
        return true;
    });
    if (!hidden) {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    SetupInstaller *installer = m_client->installer();
    QVERIFY(installer);

    // 440 of 1000 bytes is 44%.
    emit installer->downloadProgress(QStringLiteral("五子棋"), 440, 1000);
    QCOMPARE(m_window->trayIcon()->toolTip(), QStringLiteral("塔凛e站 - 正在下载“五子棋” 44%"));
    emit installer->installEnded(QStringLiteral("五子棋"), outcome);
    QCOMPARE(m_window->trayIcon()->toolTip(), QStringLiteral("塔凛e站"));
    // Only a hidden window sends a notification, and not for a cancelled install.
    QCOMPARE(notified, told.isEmpty() ? QStringList() : QStringList {QStringLiteral("塔凛e站|") + told});
}

// An install under way and one waiting are not kept for the next run: the
// player's 退出 says so and may be taken back.
void MainFormTest::exitSaysWhatInstallsAreLost_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("stays") << false;
    QTest::newRow("exits") << true;
}

void MainFormTest::exitSaysWhatInstallsAreLost()
{
    QFETCH(bool, answer);
    makeWindow({QStringLiteral("tavrinhub")}, [](Client::Environment &env) { env.install = nullptr; });
    QSignalSpy closed(m_window.get(), &MainWindow::closed);
    // A server that takes the request and never answers: the download stays under way.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("http://127.0.0.1:%1/setup.sh").arg(silent.serverPort());
    SetupInstaller *installer = m_client->installer();
    m_dialogs.answer = true;
    // Game 7 starts downloading and game -3 waits behind it in the queue.
    installer->installGame(7, address);
    installer->installGame(-3, address);
    QVERIFY(installer->currentJob());
    QCOMPARE(installer->queued(), 1);

    m_dialogs.boxes.clear();
    m_dialogs.answer = answer;
    m_window->exitFromTray();
    QCOMPARE(m_dialogs.boxes.size(), 1);
    // The count of 2 is the running download plus the waiting one.
    QCOMPARE(m_dialogs.boxes[0].text,
             QStringLiteral("还有2个游戏正在下载或等待下载，退出后不会继续，下次需要重新开始。确定要退出么？"));
    QCOMPARE(closed.count(), answer ? 1 : 0);
    // Exiting drops the waiting install; staying keeps it.
    QCOMPARE(installer->queued(), answer ? 0 : 1);
}

QTEST_MAIN(MainFormTest)
#include "tst_mainwindow.moc"
