// The web panels of the main window against the built tavrin-portal, under a
// real X server: placeholders, the error page, the tidy, the account panel
// after a login, and which links leave the client.
#include "app/client.h"
#include "app/mainwindow.h"
#include "tests/app/appfixture.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"
#include "ui/heapreturn.h"
#include "ui/logincontroller.h"
#include "ui/panelpage.h"
#include "ui/webpanels.h"

#include <QComboBox>
#include <QLineEdit>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFrame>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

using namespace AppFixture;
using TestKit::closedPort;

namespace {

// One account, whose id 10001 the login test finds in the account address, one game and one room;
// the portal process is started with this data.
const QByteArray PortalJson = R"({
  "accounts": [ { "name": "player", "password": "tavrin123", "id": 10001 } ],
  "games": [ { "id": 1, "version": 3, "name": "斗地主", "downloadAddress": "/down/setup/1.sh", "kind": 3 } ],
  "rooms": [ { "gameId": 1, "launchNumber": 101, "name": "新手房", "launchText": "127.0.0.1:7101" } ]
})";

// A page of the portal's files folder with one link of each kind, each a
// block of its own so that a click can find it.
const QByteArray LinksPage =
    "<!DOCTYPE html><html><body style=\"margin:0\">\n"
    "<a id=\"blank\" href=\"/vip/\" target=\"_blank\" style=\"display:block;height:30px\">blank</a>\n"
    "<a id=\"blankfile\" href=\"file:///etc/passwd\" target=\"_blank\" style=\"display:block;height:30px\">file</a>\n"
    "<a id=\"ssh\" href=\"ssh://player@127.0.0.1/\" style=\"display:block;height:30px\">ssh</a>\n"
    "<a id=\"mailto\" href=\"mailto:player@example.com\" style=\"display:block;height:30px\">mail</a>\n"
    "<a id=\"custom\" href=\"tavrin-game:start\" style=\"display:block;height:30px\">custom</a>\n"
    "<a id=\"inside\" href=\"/pay/\" style=\"display:block;height:30px\">inside</a>\n"
    "</body></html>\n";

// A browser's widget is the module's QWebEngineView.
QWebEngineView *viewOf(QWidget *browser)
{
    // Returns null for a null widget or one that is not a web view.
    return qobject_cast<QWebEngineView *>(browser);
}

// A page that is never done: it counts for as long as it runs.
const QByteArray TickingPage = "<!DOCTYPE html><html><body>\n"
                               "<script>var ticks = 0; setInterval(function () { ++ticks; }, 20);</script>\n"
                               "</body></html>\n";

// runJavaScript answers asynchronously, so this spins the event loop in 20 ms steps for at most 10
// seconds; a script that never answers gives an empty QVariant.
QVariant evaluate(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(20);
    return result;
}

// Tidied: no scroll bars by the body's attribute, no border.
bool tidied(QWebEngineView *view)
{
    // Reads the body's scroll attribute and inline border together; without a body the empty
    // string can never equal "no none".
    return evaluate(view, "document.body ? document.body.getAttribute('scroll') + ' ' + document.body.style.border"
                          " : ''")
               .toString()
           == QLatin1String("no none");
}

} // namespace

class WebPanelsTest : public QObject
{
    Q_OBJECT

public:
    // QTest calls initMain before the application object is constructed, so the web engine
    // preparation runs first.
    static void initMain() { prepareWebEngineForTests(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void mainPageSwapsInAfterItsFirstNavigation();
    void unreachableSiteKeepsThePlaceholdersWithTheErrorPage();
    void nothingLoadsBeforeTheBrowsersStart();
    void hiddenAccountPanelLoadsWhenShown();
    void loginLoadsTheAccountPageAndBringsTheMainPageBack();
    void hiddenPagesStandStill();
    void freeMemoryGoesBackOnceTheLoadsAreOver();
    void linksThatOpenAWindowGoToTheBrowser();
    void navigationRules_data();
    void navigationRules();

    void openUrl(const QUrl &url) { m_opened << url; }

private:
    std::unique_ptr<WebPanels> makePanels(const QString &webHost);
    void makeWindow(const QString &webHost);
    void click(QWebEngineView *view, const QString &id);

    TestKit::PortalProcess m_portal;
    QTemporaryDir m_home;
    QTemporaryDir m_dir;
    QString m_folder;
    QWidget m_host;
    QList<QUrl> m_opened;
    TestKit::RecordingDialogs m_dialogs;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<MainWindow> m_window;
};

void WebPanelsTest::initTestCase()
{
    // Without an X display the whole case is skipped rather than failed.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (test.sh starts Xvfb)");
    QVERIFY(m_home.isValid());
    // Config home and registry point into a temporary folder for the client built in makeWindow.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(m_home.filePath("registry.reg")));
    m_folder = m_dir.path() + '/';
    QVERIFY(makeProgramFolder(m_folder));
    // The portal serves its files folder at the site root, so the two pages written below are
    // reached as /links.htm and /ticking.htm.
    QVERIFY2(m_portal.start(PortalJson), "tavrin-portal did not start");
    QVERIFY(TestKit::writeFile(m_portal.dir.filePath("files/links.htm"), LinksPage));
    QVERIFY(TestKit::writeFile(m_portal.dir.filePath("files/ticking.htm"), TickingPage));
    // Every scheme the desktop could be asked to open is caught here.
    for (const char *scheme : {"http", "https", "file", "ssh", "mailto", "tavrin-game"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
    // The window the panels sit in; hiddenPagesStandStill hides and shows it to freeze and wake
    // the pages.
    m_host.setGeometry(0, 0, 800, 601);
    m_host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_host));
}

void WebPanelsTest::init()
{
    // Each test counts only the URLs it opened itself.
    m_opened.clear();
}

void WebPanelsTest::cleanup()
{
    // The window is built on *m_client, so it goes first.
    m_window.reset();
    m_client.reset();
}

void WebPanelsTest::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "file", "ssh", "mailto", "tavrin-game"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

std::unique_ptr<WebPanels> WebPanelsTest::makePanels(const QString &webHost)
{
    // A default config with only the web host changed; the panels go into m_host with the program
    // folder.
    PortalConfig config;
    config.web = webHost;
    return std::make_unique<WebPanels>(&m_host, config, m_folder);
}

void WebPanelsTest::makeWindow(const QString &webHost)
{
    Client::Environment env;
    env.programFolder = m_folder;
    env.config.server = QStringLiteral("127.0.0.1");
    // The session goes to the portal's session port on loopback, while the web host may point
    // elsewhere, even at a closed port.
    env.config.port = m_portal.sessionPort;
    env.config.web = webHost;
    env.registryPath = m_home.filePath("registry.reg");
    m_client = std::make_unique<Client>(env, m_dialogs);
    m_window = std::make_unique<MainWindow>(*m_client, QStringList{QStringLiteral("tavrinhub")});
    LoginController *form = m_window->loginController();
    // The client gets credentials from the login form through this callback.
    m_client->start([form] { return form->credentials(); });
    m_window->show();
}

// A left click on the element, as the player's mouse makes it.
void WebPanelsTest::click(QWebEngineView *view, const QString &id)
{
    // Takes a point 5 pixels inside the element's top-left corner, in view coordinates; a missing
    // element makes the script fail and the list empty.
    const QVariantList box = evaluate(view, QStringLiteral("(function () { var r = document.getElementById('%1')"
                                                           ".getBoundingClientRect(); return [r.left + 5, r.top + 5];"
                                                           " })()")
                                                .arg(id))
                                 .toList();
    QCOMPARE(box.size(), 2);
    // Mouse input goes to the focus proxy, the widget that takes the view's input; without it no
    // click can land.
    QWidget *input = view->focusProxy();
    QVERIFY(input);
    const QPoint at(box[0].toInt(), box[1].toInt());
    QTest::mouseMove(input, at);
    QTest::mousePress(input, Qt::LeftButton, {}, at);
    // 30 ms pass between press and release, as in a real click.
    QTest::mouseRelease(input, Qt::LeftButton, {}, at, 30);
}

void WebPanelsTest::mainPageSwapsInAfterItsFirstNavigation()
{
    const QString site = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    auto web = makePanels(site);
    // Placeholders are shown first; startBrowsers creates the views and starts loading.
    web->showStartPages();
    web->startBrowsers();
    // The main page shows only after its first navigation commits, and its placeholder hides then.
    QTRY_VERIFY_WITH_TIMEOUT(!web->panel(WebPanels::MainPage)->isHidden(), 20000);
    QVERIFY(web->panel(WebPanels::MainPagePlaceholder)->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!web->panel(WebPanels::Banner)->isHidden(), 20000);
    QVERIFY(web->panel(WebPanels::BannerPlaceholder)->isHidden());
    QCOMPARE(viewOf(web->browser(WebPanels::MainPage))->url().toString(), "http://" + site + "/mini/main/");
    QCOMPARE(viewOf(web->browser(WebPanels::Banner))->url().toString(), "http://" + site + "/mini/ad/top.htm");
    // Every loaded page loses its scroll bars and border.
    for (auto which : {WebPanels::MainPage, WebPanels::Banner})
        QTRY_VERIFY_WITH_TIMEOUT(tidied(viewOf(web->browser(which))), 20000);
    // The placeholders out of sight give their browsers up.
    QTRY_VERIFY(!web->browser(WebPanels::MainPagePlaceholder) && !web->browser(WebPanels::BannerPlaceholder));
    // The hidden account panel has loaded nothing.
    QVERIFY(!web->browser(WebPanels::Account));
    // Hidden, the account panel keeps only the address it would load.
    QVERIFY(web->address(WebPanels::Account).toLocalFile().endsWith("pages/loading.html"));
    // A later completion changes nothing.
    web->onMainPageCommitted();
    QVERIFY(!web->panel(WebPanels::MainPage)->isHidden() && web->panel(WebPanels::MainPagePlaceholder)->isHidden());
    // An error after the swap changes nothing visible.
    web->onMainPageFailed();
    QVERIFY(!web->panel(WebPanels::MainPage)->isHidden() && web->panel(WebPanels::MainPagePlaceholder)->isHidden());
    // The failure is still recorded: the hidden placeholder's address becomes the error page.
    QVERIFY(web->address(WebPanels::MainPagePlaceholder).toLocalFile().endsWith("pages/error.html"));
}

void WebPanelsTest::unreachableSiteKeepsThePlaceholdersWithTheErrorPage()
{
    // closedPort gives a port with nothing listening, so every load from the site fails.
    auto web = makePanels(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    web->showStartPages();
    web->startBrowsers();
    // Both reachability flags drop once their loads fail.
    QTRY_VERIFY_WITH_TIMEOUT(!web->mainPageReachable(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!web->bannerReachable(), 20000);
    QWebEngineView *placeholder = viewOf(web->browser(WebPanels::MainPagePlaceholder));
    QTRY_VERIFY(placeholder->url().toLocalFile().endsWith("pages/error.html"));
    QTRY_VERIFY_WITH_TIMEOUT(tidied(placeholder), 20000);
    // The local error page's body reads exactly "error".
    QCOMPARE(evaluate(placeholder, "document.body.textContent").toString(), QStringLiteral("error"));
    QVERIFY(!web->panel(WebPanels::MainPagePlaceholder)->isHidden() && web->panel(WebPanels::MainPage)->isHidden());
    // The banner keeps its own placeholder, no error page.
    QVERIFY(!web->panel(WebPanels::BannerPlaceholder)->isHidden() && web->panel(WebPanels::Banner)->isHidden());
    QVERIFY(viewOf(web->browser(WebPanels::BannerPlaceholder))->url().toLocalFile().endsWith("pages/top.html"));
    QTRY_VERIFY_WITH_TIMEOUT(tidied(viewOf(web->browser(WebPanels::BannerPlaceholder))), 20000);
    // A completion that follows the error does not swap any more.
    web->onMainPageCommitted();
    web->onBannerCommitted();
    QVERIFY(!web->panel(WebPanels::MainPagePlaceholder)->isHidden() && web->panel(WebPanels::MainPage)->isHidden());
    QVERIFY(!web->panel(WebPanels::BannerPlaceholder)->isHidden() && web->panel(WebPanels::Banner)->isHidden());
}

void WebPanelsTest::nothingLoadsBeforeTheBrowsersStart()
{
    auto web = makePanels(QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort));
    web->showStartPages();
    web->setAccountPanelVisible(true);
    // Before startBrowsers no panel has a browser, not even the account panel just made visible.
    for (int which = 0; which < WebPanels::PanelCount; ++which)
        QVERIFY(!web->browser(WebPanels::Panel(which)));
    web->startBrowsers();
    // Every panel that is shown or loads behind a placeholder has its page now.
    QVERIFY(web->browser(WebPanels::MainPage) && web->browser(WebPanels::Banner));
    // The visible account panel gets loading.html and the main placeholder gets blank.html.
    QVERIFY(viewOf(web->browser(WebPanels::Account))->url().toLocalFile().endsWith("pages/loading.html"));
    QVERIFY(viewOf(web->browser(WebPanels::MainPagePlaceholder))->url().toLocalFile().endsWith("pages/blank.html"));
}

void WebPanelsTest::hiddenAccountPanelLoadsWhenShown()
{
    auto web = makePanels(QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort));
    web->startBrowsers();
    // On the hidden panel this only records the address; showing the panel creates the browser
    // with that address.
    web->navigateLocal(WebPanels::Account, QStringLiteral("pages/loading.html"));
    QVERIFY(!web->browser(WebPanels::Account));
    web->setAccountPanelVisible(true);
    QWebEngineView *account = viewOf(web->browser(WebPanels::Account));
    QVERIFY(account);
    QVERIFY(account->url().toLocalFile().endsWith("pages/loading.html"));
    QTRY_VERIFY_WITH_TIMEOUT(tidied(account), 20000);
}

void WebPanelsTest::loginLoadsTheAccountPageAndBringsTheMainPageBack()
{
    // The web site is not there at first: the error page stands in.
    TestKit::PortalProcess lateSite;
    // A port left closed for now; the second portal takes it as its web port after the first load
    // fails.
    const quint16 webPort = closedPort();
    makeWindow(QStringLiteral("127.0.0.1:%1").arg(webPort));
    WebPanels *web = m_window->webPanels();
    QTRY_VERIFY_WITH_TIMEOUT(!web->mainPageReachable(), 20000);
    QTRY_VERIFY(web->address(WebPanels::MainPagePlaceholder).toLocalFile().endsWith("pages/error.html"));

    // The site comes back on its port; the player logs in.
    QVERIFY2(lateSite.launch({"--port", "0", "--web-port", QString::number(webPort), "--admin-port", "0", "--data",
                              [&] {
                                  // An immediately invoked lambda writes the data file so that its
                                  // path can sit in the argument list.
                                  const QString data = m_home.filePath("late.json");
                                  TestKit::writeFile(data, PortalJson);
                                  return data;
                              }()}),
             "the second portal did not start");
    m_window->findChild<QComboBox *>(QStringLiteral("userNameBox"))->setEditText(QStringLiteral("player"));
    m_window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("tavrin123"));
    // Logs in as the account from PortalJson.
    m_window->loginController()->login();
    QTRY_VERIFY_WITH_TIMEOUT(m_client->session().isLoggedIn(), 20000);

    const QUrl account = web->address(WebPanels::Account);
    // The account address carries the user id and the password as the upper-case hex of its MD5
    // hash.
    QCOMPARE(account.path(), QStringLiteral("/mini/main/login.aspx"));
    const QUrlQuery query(account);
    QCOMPARE(query.queryItemValue("uid"), QStringLiteral("10001"));
    QCOMPARE(query.queryItemValue("pwd").toLatin1(),
             QCryptographicHash::hash("tavrin123", QCryptographicHash::Md5).toHex().toUpper());
    QVERIFY(!web->panel(WebPanels::Account)->isHidden());
    QWebEngineView *accountBrowser = viewOf(web->browser(WebPanels::Account));
    // The account page shows the id in an element with id "uid"; the && gives null until that
    // element exists.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(accountBrowser, "document.getElementById('uid') &&"
                                                       " document.getElementById('uid').textContent")
                                  .toString(),
                              QStringLiteral("10001"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tidied(accountBrowser), 20000);

    // The main page is back in front of its placeholder.
    QTRY_VERIFY_WITH_TIMEOUT(!web->panel(WebPanels::MainPage)->isHidden(), 20000);
    QVERIFY(web->panel(WebPanels::MainPagePlaceholder)->isHidden());
    // Reachability is set again once the site answers.
    QVERIFY(web->mainPageReachable());
}

// Out of sight, a loaded page runs nothing until it is shown again or given
// another address: hidden with its panel or with the whole window.
void WebPanelsTest::hiddenPagesStandStill()
{
    const QString site = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    auto web = makePanels(site);
    web->startBrowsers();
    web->navigate(WebPanels::MainPage, QUrl("http://" + site + "/ticking.htm"));
    QWebEngineView *view = viewOf(web->browser(WebPanels::MainPage));
    QWebEnginePage *page = view->page();
    QTRY_VERIFY_WITH_TIMEOUT(!web->panel(WebPanels::MainPage)->isHidden(), 20000);
    // Reads ticks, waits 200 ms, about ten 20 ms intervals, and reports whether the count grew.
    const auto ticking = [view] {
        const int before = evaluate(view, "ticks").toInt();
        QTest::qWait(200);
        return evaluate(view, "ticks").toInt() > before;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ticking(), 20000);
    QCOMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Active);

    // Hiding the host window hides every panel with it, and the page freezes.
    m_host.hide();
    QTRY_COMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    m_host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_host));
    // Showing the window again makes the page active at once, with no wait.
    QCOMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Active);
    QVERIFY(ticking());

    // Its panel hidden (a failed load brings the placeholder back).
    web->panel(WebPanels::MainPage)->hide();
    QTRY_COMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    // A new address wakes it; loaded, it stands still again.
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    web->navigate(WebPanels::MainPage, QUrl("http://" + site + "/mini/ad/top.htm"));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    // loadFinished's first argument tells whether the load succeeded.
    QVERIFY(loaded.first().first().toBool());
    QCOMPARE(view->url().path(), QStringLiteral("/mini/ad/top.htm"));
    // Loaded behind its hidden panel, the page freezes again.
    QTRY_COMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    web->panel(WebPanels::MainPage)->show();
    QCOMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Active);
    QTRY_VERIFY_WITH_TIMEOUT(tidied(view), 20000);
}

void WebPanelsTest::freeMemoryGoesBackOnceTheLoadsAreOver()
{
    const QString site = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    auto web = makePanels(site);
    web->startBrowsers();
    // One shared instance for the process, so loads from earlier tests may still have a return
    // pending.
    HeapReturn &heap = HeapReturn::instance();
    QTRY_VERIFY_WITH_TIMEOUT(!heap.pending(), 20000); // what earlier tests left
    // Number of returns made so far, taken after earlier ones are done.
    const int before = heap.returns();
    web->navigate(WebPanels::MainPage, QUrl("http://" + site + "/mini/main/"));
    QSignalSpy loaded(viewOf(web->browser(WebPanels::MainPage))->page(), &QWebEnginePage::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    // When a load finishes, a return is pending but not yet made; it follows later, once.
    QVERIFY(heap.pending());
    QCOMPARE(heap.returns(), before);
    QTRY_COMPARE_WITH_TIMEOUT(heap.returns(), before + 1, 20000);
    // Once: nothing runs while nothing loads.
    QVERIFY(!heap.pending());
    // Waits longer than HeapReturn::Quiet to show that no second return follows while nothing
    // loads.
    QTest::qWait(int(HeapReturn::Quiet.count()) + 500);
    QCOMPARE(heap.returns(), before + 1);
}

void WebPanelsTest::linksThatOpenAWindowGoToTheBrowser()
{
    const QString site = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    auto web = makePanels(site);
    web->startBrowsers();
    web->navigate(WebPanels::MainPage, QUrl("http://" + site + "/links.htm"));
    QWebEngineView *view = viewOf(web->browser(WebPanels::MainPage));
    // Shown and raised so the clicks land on this view.
    web->panel(WebPanels::MainPage)->show();
    web->panel(WebPanels::MainPage)->raise();
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    // The view's input widget can appear later than the load ends, and click needs it.
    QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy(), 10000);

    click(view, "blank");
    QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
    // A target=_blank link goes to the desktop handler with its full address.
    QCOMPARE(m_opened[0].toString(), "http://" + site + "/vip/");

    for (const char *dropped : {"blankfile", "ssh", "mailto", "custom"})
        click(view, QString::fromLatin1(dropped));
    // A fixed wait because the check is that nothing happens; the page must not have navigated
    // either.
    QTest::qWait(1500);
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(view->url().toString(), "http://" + site + "/links.htm");

    // Other links stay inside their panel.
    click(view, "inside");
    // An ordinary link changes the panel's own page to /pay/ and opens nothing outside.
    QTRY_COMPARE_WITH_TIMEOUT(view->url().toString(), "http://" + site + "/pay/", 10000);
    QCOMPARE(m_opened.size(), 1);
}

void WebPanelsTest::navigationRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<bool>("allowed");
    // Navigation types go into the table as ints.
    const int link = QWebEnginePage::NavigationTypeLinkClicked;
    const int typed = QWebEnginePage::NavigationTypeTyped;
    const int other = QWebEnginePage::NavigationTypeOther;
    // Web links pass; a file URL passes only in the typed row for the program's pages/blank.html,
    // and by link, by script or in a frame it is refused.
    QTest::newRow("web link") << "http://127.0.0.1/pay/" << link << true << true;
    QTest::newRow("https link") << "https://example.com/" << link << true << true;
    QTest::newRow("own local page") << "file:///opt/tavrinhub/pages/blank.html" << typed << true << true;
    QTest::newRow("local page by a link") << "file:///etc/passwd" << link << true << false;
    QTest::newRow("local page by a script") << "file:///etc/passwd" << other << true << false;
    QTest::newRow("local page in a frame") << "file:///etc/passwd" << other << false << false;
    QTest::newRow("ssh") << "ssh://player@host/" << link << true << false;
    QTest::newRow("mailto") << "mailto:a@example.com" << link << true << false;
    QTest::newRow("smb") << "smb://host/share" << link << true << false;
    QTest::newRow("custom") << "tavrin-game:start" << other << true << false;
    // In a sub-frame about:blank and data: pass but javascript: does not; a data: URL in the main
    // frame is refused.
    QTest::newRow("javascript frame") << "javascript:alert(1)" << other << false << false;
    QTest::newRow("blank frame") << "about:blank" << other << false << true;
    QTest::newRow("data frame") << "data:text/html,x" << other << false << true;
    QTest::newRow("data page") << "data:text/html,x" << link << true << false;
}

void WebPanelsTest::navigationRules()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(bool, mainFrame);
    QFETCH(bool, allowed);
    // mayNavigate is static, so the rules are checked without any page.
    QCOMPARE(PanelPage::mayNavigate(QUrl(url), QWebEnginePage::NavigationType(type), mainFrame), allowed);
}

QTEST_MAIN(WebPanelsTest)
#include "tst_webpanels.moc"
