// The message window against the built tavrin-portal, under a real X
// server: a message pushed through the portal's admin interface shows the
// window with the portal's page, again after a close; minimising it leaves
// the main window alone.
#include "app/client.h"
#include "session/connection.h"
#include "app/mainwindow.h"
#include "tests/app/appfixture.h"
#include "tests/common/loopback.h"
#include "tests/common/portalprocess.h"
#include "tests/common/recordingdialogs.h"
#include "ui/logincontroller.h"
#include "ui/messagewindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

using namespace AppFixture;

namespace {

// The portal's seed data: the single account the test logs in with, and empty game and room lists.
const QByteArray PortalJson = R"({
  "accounts": [ { "name": "player", "password": "tavrin123", "id": 10001 } ],
  "games": [], "rooms": []
})";

// Runs the script in the view's page and spins the event loop in 20 ms waits until the
// asynchronous callback fires or 10 s pass. On timeout the result stays an invalid QVariant, so an
// empty string comes back and the QTRY loops that call this simply try again.
QString evaluate(QWebEngineView *view, const QString &script)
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
    return result.toString();
}

} // namespace

class MessageWindowTest : public QObject
{
    Q_OBJECT

public:
    // QtTest calls initMain before the QApplication is built, which is when the web engine has to
    // be prepared.
    static void initMain() { prepareWebEngineForTests(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pushedMessageShowsThePortalPage();
    void minimisingLeavesTheMainWindowAlone();

private:
    void push(const QByteArray &form);

    // Declared first, so destroyed last: the portal and both temporary folders outlive the client
    // and windows.
    TestKit::PortalProcess m_portal;
    QTemporaryDir m_home;
    QTemporaryDir m_dir;
    QString m_folder;
    TestKit::RecordingDialogs m_dialogs;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageWindow> m_message;
};

void MessageWindowTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (test.sh starts Xvfb)");
    QVERIFY(m_home.isValid());
    // Configuration and the registry file go into the temporary home, so the run never touches the
    // user's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(m_home.filePath("registry.reg")));
    m_folder = m_dir.path() + '/';
    QVERIFY(makeProgramFolder(m_folder));
    QVERIFY2(m_portal.start(PortalJson), "tavrin-portal did not start");

    // All endpoints aim at the local portal: the session port for the connection, and the web port
    // for pages such as the message page checked below.
    Client::Environment env;
    env.programFolder = m_folder;
    env.config.server = QStringLiteral("127.0.0.1");
    env.config.port = m_portal.sessionPort;
    env.config.web = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    env.registryPath = m_home.filePath("registry.reg");
    m_client = std::make_unique<Client>(env, m_dialogs);
    m_window = std::make_unique<MainWindow>(*m_client, QStringList{QStringLiteral("tavrinhub")});
    LoginController *form = m_window->loginController();
    // The credentials callback reads the login form, which is still empty here; that is the silent
    // start without an account waited out below.
    m_client->start([form] { return form->credentials(); });
    m_message = std::make_unique<MessageWindow>(m_client->config(), m_folder);
    // Only the message window is registered; the other two slots stay null.
    m_window->setOtherWindows(nullptr, nullptr, m_message.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // Pushes reach logged-in clients; the silent start without an account
    // is over first.
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->connection().isActive(), 20000);
    // The form is filled by object name, as a user would, and the login must finish before any
    // push, since push expects exactly one client to be reached.
    m_window->findChild<QComboBox *>(QStringLiteral("userNameBox"))->setEditText(QStringLiteral("player"));
    m_window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("tavrin123"));
    m_window->loginController()->login();
    QTRY_VERIFY_WITH_TIMEOUT(m_client->session().isLoggedIn(), 20000);
}

// The windows go before the client, since MainWindow was built on it.
void MessageWindowTest::cleanupTestCase()
{
    m_message.reset();
    m_window.reset();
    m_client.reset();
}

// A failed check returns from push only; the calling test goes on and then fails on its own timed
// waits.
void MessageWindowTest::push(const QByteArray &form)
{
    const auto reply = TestKit::adminPost(m_portal.adminPort, m_portal.adminToken, QStringLiteral("/message"), form);
    QVERIFY2(reply.body.contains("\"clients\":1"), reply.body.constData());
}

void MessageWindowTest::pushedMessageShowsThePortalPage()
{
    MessageWindow &message = *m_message;
    // Before any push the window is hidden, top-level and at its 600x500 size.
    QVERIFY(message.isHidden());
    QVERIFY(!message.parentWidget());
    QCOMPARE(message.size(), QSize(600, 500));

    // Title and text are percent-encoded UTF-8 form fields; the page must later show them decoded
    // as its body text and document title.
    push("title=%E9%80%9A%E7%9F%A5&text=%E6%9C%8D%E5%8A%A1%E5%99%A8%E4%BB%8A%E6%99%9A%E7%BB%B4%E6%8A%A4");
    QTRY_VERIFY_WITH_TIMEOUT(message.isVisible(), 10000);
    auto *browser = qobject_cast<QWebEngineView *>(message.browser());
    QVERIFY(browser);
    // The view sits inside the 600x500 frame: 4 + 593 = 597 across and 26 + 471 = 497 down.
    QCOMPARE(browser->geometry(), QRect(4, 26, 593, 471));
    QCOMPARE(browser->url(), message.pageAddress());
    QCOMPARE(message.pageAddress().toString(), QStringLiteral("http://127.0.0.1:%1/mini/main/pop.htm").arg(m_portal.webPort));
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(browser, "document.body ? document.body.textContent : ''")
                                 .contains(QStringLiteral("服务器今晚维护")),
                             20000);
    QVERIFY(evaluate(browser, "document.title") == QStringLiteral("通知"));
    // The expected string joins the body's scroll attribute and its border style with a space.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(browser, "document.body.getAttribute('scroll') + ' ' + document.body.style.border"),
                              QStringLiteral("no none"), 10000);

    // Closed by its button, it gives its page up; shown again by the next
    // message, it loads the page again.
    clickButton(message.closeButton());
    QVERIFY(message.isHidden());
    // A null browser shows the view was given up, so the next push must build a new one, which is
    // why the pointer is fetched again.
    QVERIFY(!message.browser());
    push("title=%E9%80%9A%E7%9F%A5&text=second");
    QTRY_VERIFY_WITH_TIMEOUT(message.isVisible(), 10000);
    browser = qobject_cast<QWebEngineView *>(message.browser());
    QVERIFY(browser);
    QCOMPARE(browser->geometry(), QRect(4, 26, 593, 471));
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(browser, "document.body ? document.body.textContent : ''").contains("second"),
                             20000);
    // Open already: the next message loads its text into it.
    push("text=third");
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(browser, "document.body ? document.body.textContent : ''").contains("third"),
                             20000);
}

void MessageWindowTest::minimisingLeavesTheMainWindowAlone()
{
    MessageWindow &message = *m_message;
    // The previous test leaves the window open; showMessage covers running this test on its own.
    if (!message.isVisible())
        m_message->showMessage();
    QVERIFY(QTest::qWaitForWindowExposed(&message));
    clickButton(message.minimiseButton());
    QTRY_VERIFY(message.isMinimized());
    // Having no parent, the message window minimises by itself while the main window stays up.
    QVERIFY(m_window->isVisible() && !m_window->isMinimized());

    m_message->showNormal();
    QTRY_VERIFY(!message.isMinimized());
    // The main window's minimise button leaves the message window shown.
    clickButton(m_window->minimiseButton());
    QTRY_VERIFY(m_window->isMinimized());
    QVERIFY(message.isVisible() && !message.isMinimized());
}

QTEST_MAIN(MessageWindowTest)
#include "tst_messagewindow.moc"
