#include "ui/webpanels.h"
#include "tests/app/appfixture.h"
#include "tests/common/loopback.h"

#include <QFrame>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

using namespace AppFixture;
using TestKit::closedPort;

namespace {

// Answers every request with one small page.
class TinyWebSite : public QTcpServer
{
public:
    TinyWebSite()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    const QByteArray body = "<html><body style='border: 3px solid red'>portal</body></html>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }
};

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

} // namespace

class WebPanelsTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { prepareWebEngine(); }

private slots:
    void initTestCase();
    void remotePagesReplaceTheirPlaceholders();
    void unreachableMainPageShowsTheErrorPage();
    void errorAfterTheSwapChangesNothingVisible();

private:
    std::unique_ptr<WebPanels> make(const QString &webHost);

    QTemporaryDir m_dir;
    QString m_folder;
    QWidget m_window;
};

void WebPanelsTest::initTestCase()
{
    m_folder = m_dir.path() + '/';
    QVERIFY(makeProgramFolder(m_folder));
    m_window.resize(800, 601);
}

std::unique_ptr<WebPanels> WebPanelsTest::make(const QString &webHost)
{
    PortalConfig config;
    config.web = webHost;
    return std::make_unique<WebPanels>(&m_window, config, m_folder);
}

void WebPanelsTest::remotePagesReplaceTheirPlaceholders()
{
    TinyWebSite site;
    auto web = make(site.host());
    web->ShowStartPages();
    QTRY_VERIFY_WITH_TIMEOUT(!web->mainPagePanel->isHidden(), 20000);
    QVERIFY(web->mainPagePlaceholderPanel->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!web->bannerPanel->isHidden(), 20000);
    QVERIFY(web->bannerPlaceholderPanel->isHidden());
    QCOMPARE(web->mainPageBrowser->url().toString(), "http://" + site.host() + "/mini/main/");
    QCOMPARE(web->bannerBrowser->url().toString(), "http://" + site.host() + "/mini/ad/top.htm");
    QVERIFY(web->accountBrowser->url().toLocalFile().endsWith("pages/loading.html"));
    // Tidied: no border and no scroll bars.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(web->mainPageBrowser, "document.body.style.borderStyle").toString(),
                              QStringLiteral("none"), 10000);
    QCOMPARE(evaluate(web->mainPageBrowser, "document.body.getAttribute('scroll')").toString(), QStringLiteral("no"));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(web->accountBrowser, "document.body.getAttribute('scroll')").toString(),
                              QStringLiteral("no"), 10000);
    // A second completion changes nothing.
    web->OnMainPageLoaded();
    QVERIFY(!web->mainPagePanel->isHidden() && web->mainPagePlaceholderPanel->isHidden());
}

void WebPanelsTest::unreachableMainPageShowsTheErrorPage()
{
    auto web = make(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    web->ShowStartPages();
    QTRY_VERIFY_WITH_TIMEOUT(!web->mainPageFlag, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!web->bannerFlag, 20000);
    QTRY_VERIFY(web->mainPagePlaceholderBrowser->url().toLocalFile().endsWith("pages/error.html"));
    QVERIFY(!web->mainPagePlaceholderPanel->isHidden() && web->mainPagePanel->isHidden());
    QVERIFY(!web->bannerPlaceholderPanel->isHidden() && web->bannerPanel->isHidden());
    QVERIFY(web->bannerPlaceholderBrowser->url().toLocalFile().endsWith("pages/top.html"));
    // A completion that follows the error does not swap any more.
    web->OnMainPageLoaded();
    QVERIFY(!web->mainPagePlaceholderPanel->isHidden() && web->mainPagePanel->isHidden());
}

void WebPanelsTest::errorAfterTheSwapChangesNothingVisible()
{
    TinyWebSite site;
    auto web = make(site.host());
    web->ShowStartPages();
    QTRY_VERIFY_WITH_TIMEOUT(!web->mainPagePanel->isHidden(), 20000);
    web->OnMainPageFailed();
    QVERIFY(!web->mainPagePanel->isHidden() && web->mainPagePlaceholderPanel->isHidden());
    QVERIFY(web->mainPagePlaceholderBrowser->url().toLocalFile().endsWith("pages/error.html"));
}

QTEST_MAIN(WebPanelsTest)
#include "tst_webpanels.moc"
