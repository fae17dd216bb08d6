// The install of a missing game as a player does it, below the display:
// the client and its main window against the built tavrin-portal, from the
// double-click on a room to the refreshed icon, with the download window
// following the download.
#include "app/client.h"
#include "app/mainwindow.h"
#include "install/downloadwindow.h"
#include "install/httpdownload.h"
#include "install/setupinstaller.h"
#include "tests/app/appfixture.h"
#include "tests/common/recordingdialogs.h"
#include "tests/install/installfixture.h"
#include "ui/logincontroller.h"
#include "ui/catalogview.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace AppFixture;
using namespace InstallFixture;
using TestKit::PortalProcess;
using TestKit::RecordingDialogs;

// One client, main window and download window are built in initTestCase() and shared by both
// tests, talking to a started portal process; each test restores the portal's throttle at its end.
class InstallFlowTest : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain() before the application object exists, which is when web engine
    // setup has to happen.
    static void initMain() { prepareWebEngineForTests(); }

private slots:
    void initTestCase();
    void doubleClickInstallsAndRefreshesTheIcon();
    void cancelDuringAThrottledDownload();

private:
    void makeClient();
    QTreeWidgetItem *roomNode(int gameId) const;
    QTreeWidgetItem *gameNode(int gameId) const;
    void doubleClickRoom(int gameId);

    // Members are destroyed in reverse order, so the portal process and the temporary folder
    // outlive the client and its windows.
    PortalProcess m_portal;
    QTemporaryDir m_dir;
    QString m_folder;
    RecordingDialogs m_dialogs;
    RecordingStarter m_starter;
    std::unique_ptr<Client> m_client;
    // The main window shuts the client down as it goes, and the client's
    // installer still tells the download window then: that goes last.
    std::unique_ptr<DownloadWindow> m_download;
    std::unique_ptr<MainWindow> m_window;
};

void InstallFlowTest::initTestCase()
{
    QVERIFY(m_portal.start(PortalJson));
    m_folder = m_dir.path() + "/program/";
    QVERIFY(makeProgramFolder(m_folder));
    // The registry helper from the build is linked into the program folder, where the client looks
    // for its programs.
    QVERIFY(QFile::link(QStringLiteral(TAVRIN_REG_DIR "/tavrinhub-reg"), m_folder + "tavrinhub-reg"));
    // Data and config locations that follow XDG are redirected into the temporary directory, away
    // from the user's own files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    makeClient();
}

void InstallFlowTest::makeClient()
{
    Client::Environment env;
    env.programFolder = m_folder;
    env.config.server = QStringLiteral("127.0.0.1");
    env.config.port = m_portal.sessionPort;
    env.config.web = env.config.update = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    env.registryPath = m_dir.filePath("registry.reg");
    env.starter = &m_starter;
    m_client = std::make_unique<Client>(env, m_dialogs);
    m_window = std::make_unique<MainWindow>(*m_client, QStringList{QStringLiteral("tavrinhub")});
    LoginController *form = m_window->loginController();
    // At login the client asks for credentials through this callback, which reads them from the
    // main window's login form.
    m_client->start([form] { return form->credentials(); });
    m_download = std::make_unique<DownloadWindow>(m_folder);
    // The download window is attached to the client and handed to the main window before showing,
    // so the install flow can reach it from its first step.
    m_client->attachDownloadView(m_download.get());
    m_window->setOtherWindows(m_download.get(), nullptr, nullptr);
    m_window->show();
    // The catalog arrives from the portal asynchronously; the test waits up to ten seconds for all
    // four games.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->catalog().gameCount, 4, 10000);
}

QTreeWidgetItem *InstallFlowTest::gameNode(int gameId) const
{
    QTreeWidget *tree = m_window->catalogView()->tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = tree->topLevelItem(i);
        // slotOf() maps a tree node to its index in the client's game list, and the id found there
        // picks the node.
        if (m_client->catalog().games[CatalogView::slotOf(node)].id == gameId)
            return node;
    }
    return nullptr;
}

QTreeWidgetItem *InstallFlowTest::roomNode(int gameId) const
{
    QTreeWidgetItem *game = gameNode(gameId);
    // A game's first child is taken as its room; null is passed on when the game is not in the
    // tree.
    return game ? game->child(0) : nullptr;
}

void InstallFlowTest::doubleClickRoom(int gameId)
{
    QTreeWidgetItem *room = roomNode(gameId);
    QVERIFY(room);
    QTreeWidget *tree = m_window->catalogView()->tree;
    tree->setCurrentItem(room);
    // The double-click signal is emitted directly after the room is made current, which is the
    // state a real double-click leaves.
    emit tree->itemDoubleClicked(room, 0);
}

void InstallFlowTest::doubleClickInstallsAndRefreshesTheIcon()
{
    // The portal is throttled so the download spans several progress signals for the hooks below
    // to record.
    QVERIFY(admin(m_portal, "/throttle", "rate=3000"));
    QCOMPARE(CatalogView::imageIndexOf(gameNode(7)), CatalogImage::TreeNotInstalled);
    // The recording dialogs answer yes to the install question, and their list of shown boxes
    // starts empty.
    m_dialogs.answer = true;
    m_dialogs.boxes.clear();

    // What the window shows while the download runs.
    QStringList labels;
    QList<int> bars;
    bool shownCentred = false;
    SetupInstaller *installer = m_client->installer();
    QObject context; // the connections end with the test
    // After the window has been told (it was connected to the job first).
    connect(installer, &SetupInstaller::jobStateChanged, &context, [&](const QString &, InstallJob::State state) {
        if (state != InstallJob::State::Downloading)
            return;
        InstallJob *job = installer->currentJob();
        connect(job, &InstallJob::connected, &context, [&] { labels << m_download->statusLabel->text(); });
        connect(job, &InstallJob::progress, &context, [&](qint64 received, qint64 total) {
            labels << m_download->statusLabel->text();
            bars << downloadBarWidth(received, total);
            // Only the last progress decides, so the window must still be shown, busy and centred
            // on the main window late in the download.
            shownCentred = m_download->isVisible() && !m_download->isFinished()
                && m_download->frameGeometry().center() == m_window->frameGeometry().center();
        });
    });
    QSignalSpy refreshed(m_client.get(), &Client::installIconsChanged);

    doubleClickRoom(7);
    // Installing is asynchronous; the installer going idle marks the end of the download and the
    // install.
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->installer()->busy(), 20000);

    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].text, QStringLiteral("你尚未安装此游戏，要下载安装么？"));
    QVERIFY(labels.size() >= 3);
    QCOMPARE(labels[0], QStringLiteral("开始下载"));
    QVERIFY(labels.last().startsWith(QStringLiteral("已经下载")));
    QVERIFY(labels.last().endsWith(QStringLiteral("字节)")));
    QCOMPARE(bars.last(), 230);
    // The bar widths never shrink from one packet to the next.
    QVERIFY(std::is_sorted(bars.begin(), bars.end()));
    QVERIFY(shownCentred);
    QVERIFY(m_download->isFinished());
    QVERIFY(!m_download->isVisible());
    QCOMPARE(refreshed.count(), 1);
    // After the install the game node shows one of the installed-game images.
    QVERIFY(CatalogView::imageIndexOf(gameNode(7)) >= CatalogImage::TreeFirstOwn);
    QVERIFY(m_starter.programs.isEmpty()); // installing never starts the game

    // The next double-click starts it (once logged in).
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
}

void InstallFlowTest::cancelDuringAThrottledDownload()
{
    // A slower throttle keeps the download running when the first packet arrives, so the cancel
    // lands mid-transfer.
    QVERIFY(admin(m_portal, "/throttle", "rate=500"));
    m_dialogs.answer = true;
    m_dialogs.boxes.clear();
    QSignalSpy refreshed(m_client.get(), &Client::installIconsChanged);
    bool cancelled = false;
    QObject context;
    connect(&m_client->installer()->download(), &HttpDownload::packetReceived, &context, [&] {
        // Only the first packet acts; later packets that were already queued are ignored.
        if (cancelled)
            return;
        cancelled = true;
        // A close from the keyboard is refused; the cancel button is not.
        QVERIFY(!m_download->close());
        clickButton(m_download->cancelButton());
    });
    QElapsedTimer clock;
    clock.start();
    doubleClickRoom(-3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->installer()->busy(), 20000);
    QVERIFY(cancelled);
    // Finishing within five seconds shows that the cancel stopped the throttled transfer rather
    // than letting it run on.
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(m_download->isFinished());
    QVERIFY(!m_download->isVisible());
    QCOMPARE(refreshed.count(), 0);
    QCOMPARE(m_dialogs.boxes.size(), 1);
    // A cancelled download leaves no setup file behind, and the icon stays not installed.
    QVERIFY(!QFile::exists(m_folder + "Setup/-3.exe"));
    QCOMPARE(CatalogView::imageIndexOf(gameNode(-3)), CatalogImage::TreeNotInstalled);
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
}

QTEST_MAIN(InstallFlowTest)
#include "tst_installflow.moc"
