// The download window: its skin, the painted bar, the label, cancel and
// the refused close.
#include "install/downloadwindow.h"
#include "tests/app/appfixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace AppFixture;

namespace {

constexpr QRgb Background = 0xff3060a0;
constexpr QRgb Bar = 0xff20c040;

} // namespace

// Each test gets a new DownloadWindow from init(), built on one temporary program folder that
// initTestCase() fills once, so state from begin(), setBusy() or the cancel action never carries
// into the next test.
class DownloadWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void createdIdle();
    void beginShowsItBusy();
    void figuresBesideTheStatus();
    void paintedBar_data();
    void paintedBar();
    void busyBarMoves();
    void closeIsRefusedWhileBusy();
    void cancelEndsTheDownload();
    void cancelReleasedOutsideDoesNothing();
    void missingBarImageFailsCreation();

private:
    // Owns the temporary directory, which is deleted with the test object, so the program folder
    // lasts for every test in the run.
    QTemporaryDir m_dir;
    QString m_folder;
    // Replaced in init() before each test; the reset destroys the previous window.
    std::unique_ptr<DownloadWindow> m_window;
};

void DownloadWindowTest::initTestCase()
{
    // The trailing slash matters because file paths are built by appending names to the folder, as
    // in folder + "img/jindu.bmp" below.
    m_folder = m_dir.path() + '/';
    QVERIFY(makeProgramFolder(m_folder));
}

void DownloadWindowTest::init()
{
    m_window = std::make_unique<DownloadWindow>(m_folder);
}

void DownloadWindowTest::createdIdle()
{
    DownloadWindow &w = *m_window;
    QVERIFY(w.isFinished());
    // The skin fixes the window at 304 by 154 pixels, and the label, button and bar positions
    // checked in these tests are measured in that frame.
    QCOMPARE(w.size(), QSize(304, 154));
    QCOMPARE(w.windowTitle(), QStringLiteral("游戏下载"));
    QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(w.statusLabel->text(), QStringLiteral("正在获取文件信息"));
    QCOMPARE(w.statusLabel->pos(), QPoint(32, 40));
    // The cancel button is the only skinned button the window creates.
    QCOMPARE(w.findChildren<SkinButton *>().size(), 1);
    QCOMPARE(w.cancelButton()->pos(), QPoint(104, 110));
    QVERIFY(w.progressBar->isHidden());
    QVERIFY(!w.isVisible());
}

void DownloadWindowTest::beginShowsItBusy()
{
    QWidget main;
    main.setGeometry(100, 100, 800, 601);
    main.show();
    DownloadWindow &w = *m_window;
    w.centreOn(&main);
    // This progress is set before begin(), and the checks below show that begin() returns the
    // counters and the bar to zero.
    w.setProgress(10, 20);
    w.begin(QStringLiteral("/p/Setup/7.exe"));
    QVERIFY(!w.isFinished());
    QVERIFY(w.isVisible());
    QCOMPARE(w.setupPath(), QStringLiteral("/p/Setup/7.exe"));
    QCOMPARE(w.statusLabel->text(), QStringLiteral("正在连接下载服务器"));
    QCOMPARE(w.receivedBytes(), 0);
    QCOMPARE(w.totalBytes(), 0);
    QCOMPARE(w.progressBar->value(), 0);
    QCOMPARE(w.frameGeometry().center(), main.frameGeometry().center());
    w.setProgress(20480, 1048576);
    QCOMPARE(w.statusLabel->text(), QStringLiteral("已经下载20480字节(共1048576字节)"));
    // After each change of text the label is resized to its size hint, so long byte counts are not
    // cut off.
    QCOMPARE(w.statusLabel->width(), w.statusLabel->sizeHint().width());
    // The bar value is a truncated percent: 20480 * 100 / 1048576 is about 1.95, which gives 1.
    QCOMPARE(w.progressBar->value(), 1);
    w.end();
    QVERIFY(w.isFinished());
    QVERIFY(!w.isVisible());
}

// The game's name, percent and sizes follow every packet; speed and time
// left come from the smoothed rate, twice a second at most, and go while
// the bar waits without a measure.
void DownloadWindowTest::figuresBesideTheStatus()
{
    DownloadWindow &w = *m_window;
    qint64 now = 0;
    // With the injected clock, the rates and times below depend only on the values given to now,
    // not on wall time.
    w.setClock([&] { return now; });
    w.setGameName(QStringLiteral("五子棋"));
    w.begin(QStringLiteral("/p/Setup/7.exe"));
    QCOMPARE(w.nameLabel->text(), QStringLiteral("五子棋"));
    QCOMPARE(w.detailLabel->text(), QString());
    w.setProgress(0, 1048576);
    QCOMPARE(w.speedLabel->text(), QString());
    now = 1000;
    w.setProgress(102400, 1048576);
    QCOMPARE(w.statusLabel->text(), QStringLiteral("已经下载102400字节(共1048576字节)"));
    // One KB is 1024 bytes, so 102400 is 100 KB and 1048576 is 1.0 MB; the percent is truncated,
    // since 102400 / 1048576 is about 9.8 and shows as 9.
    QCOMPARE(w.detailLabel->text(), QStringLiteral("9%  100 KB / 1.0 MB"));
    QCOMPARE(w.speedLabel->text(), QStringLiteral("100 KB/s"));
    // The 946176 bytes left at 102400 bytes per second take about 9.2 seconds, and that is shown
    // as 0:10.
    QCOMPARE(w.timeLeftLabel->text(), QStringLiteral("剩余 0:10"));
    now = 1200;
    w.setProgress(409600, 1048576);
    QCOMPARE(w.detailLabel->text(), QStringLiteral("39%  400 KB / 1.0 MB"));
    // Only 200 ms have passed since the rate was last taken at 1000, so the speed is not updated
    // yet.
    QCOMPARE(w.speedLabel->text(), QStringLiteral("100 KB/s"));
    now = 1600;
    w.setProgress(512000, 1048576);
    // Over the last 600 ms, 409600 bytes came, about 667 KB/s, yet 270 KB/s is shown: the new
    // sample is blended with the old 100 KB/s instead of replacing it.
    QCOMPARE(w.speedLabel->text(), QStringLiteral("270 KB/s"));
    // The 536576 bytes left at 270 KB/s take about 1.9 seconds, shown as 0:02.
    QCOMPARE(w.timeLeftLabel->text(), QStringLiteral("剩余 0:02"));
    // Each figure stays inside the window, clear of the bar and the cancel button.
    for (QLabel *label : {w.nameLabel, w.detailLabel, w.speedLabel, w.timeLeftLabel}) {
        QVERIFY(w.rect().contains(label->geometry()));
        // This rectangle is the bar, x 35 to 264 and y 77 to 93, the same rows that paintedBar()
        // finds painted.
        QVERIFY(!label->geometry().intersects(QRect(35, 77, 230, 17)));
    }
    // The cancel button starts at x 104, so the speed must end left of it.
    QVERIFY(w.speedLabel->geometry().right() < 104);
    // How many wait, at the right of the title bar.
    w.setQueued(2);
    QCOMPARE(w.queueLabel->text(), QStringLiteral("等待 2"));
    QVERIFY(w.rect().contains(w.queueLabel->geometry()));
    QVERIFY(w.queueLabel->x() > w.nameLabel->geometry().right());
    w.setQueued(0);
    QCOMPARE(w.queueLabel->text(), QString());
    // Putting the bar into busy mode clears speed and time left, because there is no measure to
    // show.
    w.setBusy(true);
    QCOMPARE(w.speedLabel->text(), QString());
    QCOMPARE(w.timeLeftLabel->text(), QString());
    w.end();
    // A new begin() also clears the detail left from the previous download.
    w.begin(QStringLiteral("/p/Setup/8.exe"));
    QCOMPARE(w.detailLabel->text(), QString());
}

void DownloadWindowTest::paintedBar_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    // The expected fill in pixels of the 230-pixel bar, matching the truncated percent times 230 /
    // 100: half gives 50 * 230 / 100 = 115, and 999 of 1000 gives 99 * 230 / 100 = 227.7, so 227.
    QTest::addColumn<int>("width");
    QTest::newRow("nothing yet") << qint64(0) << qint64(5000) << 0;
    QTest::newRow("half") << qint64(500) << qint64(1000) << 115;
    QTest::newRow("99 %") << qint64(999) << qint64(1000) << 227;
    // The sizes pass 32-bit int, so the fill must be computed in 64 bits to reach the full 230.
    QTest::newRow("3 GB done") << qint64(3221225472) << qint64(3221225472) << 230;
    // Receiving more than the announced total is clamped to a full bar.
    QTest::newRow("more than announced") << qint64(4000) << qint64(1000) << 230;
}

void DownloadWindowTest::paintedBar()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, width);
    m_window->setProgress(received, total);
    const QImage frame = m_window->renderFrame();
    // The check covers 240 columns, ten past the bar's end, so the fill may never overrun its 230
    // pixels.
    for (int x = 0; x < 240; ++x) {
        const QRgb expected = x < width ? Bar : Background;
        // Setting the alpha bits makes the check compare colour only, whatever alpha the rendered
        // frame holds.
        QCOMPARE(frame.pixel(35 + x, 77) | 0xff000000, expected);
        QCOMPARE(frame.pixel(35 + x, 93) | 0xff000000, expected);
    }
    // Rows 76 and 94 lie just outside the bar, so the fill must not spill up or down.
    QCOMPARE(frame.pixel(35, 76) | 0xff000000, Background);
    QCOMPARE(frame.pixel(35, 94) | 0xff000000, Background);
}

// While the Windows environment is made there is no measure: a piece of
// the bar slides along until progress comes.
void DownloadWindowTest::busyBarMoves()
{
    DownloadWindow &w = *m_window;
    w.begin(QStringLiteral("/p/Setup/8.exe"));
    w.setBusy(true);
    QVERIFY(w.isBusy());
    auto barPixels = [&w] {
        const QImage frame = w.renderFrame();
        QList<bool> bar;
        for (int x = 0; x < 230; ++x)
            bar << ((frame.pixel(35 + x, 80) | 0xff000000) == Bar);
        return bar;
    };
    const QList<bool> first = barPixels();
    // QTRY_VERIFY spins the event loop, which lets the timer that slides the busy segment run
    // until a frame differs.
    QTRY_VERIFY(barPixels() != first);
    QVERIFY(barPixels().contains(true));
    // The moving piece covers only part of the bar, never all of it and never none of it.
    QVERIFY(barPixels().contains(false));
    // Progress ends the wait, and so does the end of the window.
    w.setProgress(500, 1000);
    QVERIFY(!w.isBusy());
    w.setBusy(true);
    w.end();
    QVERIFY(!w.isBusy());
}

void DownloadWindowTest::closeIsRefusedWhileBusy()
{
    DownloadWindow &w = *m_window;
    w.begin(QStringLiteral("x"));
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    w.end();
    QVERIFY(!w.isVisible());
}

void DownloadWindowTest::cancelEndsTheDownload()
{
    DownloadWindow &w = *m_window;
    int cancels = 0;
    w.setCancelAction([&] {
        ++cancels;
        QVERIFY(w.isFinished()); // already released when the download hears of it
    });
    w.begin(QStringLiteral("x"));
    clickButton(w.cancelButton());
    QCOMPARE(cancels, 1);
    QVERIFY(w.isFinished());
    QVERIFY(!w.isVisible());
}

void DownloadWindowTest::cancelReleasedOutsideDoesNothing()
{
    DownloadWindow &w = *m_window;
    int cancels = 0;
    w.setCancelAction([&] { ++cancels; });
    w.begin(QStringLiteral("x"));
    // The press lands on the cancel button at (104, 110), but the release at (20, 20) falls
    // outside it, so no click is counted.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(107, 113));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(cancels, 0);
    QVERIFY(!w.isFinished());
    // End the download so the window is not left shown when init() replaces it.
    w.end();
}

void DownloadWindowTest::missingBarImageFailsCreation()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    QVERIFY(makeProgramFolder(folder));
    // Without the bar image, creation must fail and report the missing file by name.
    QVERIFY(QFile::remove(folder + "img/jindu.bmp"));
    QString error;
    QVERIFY(!createSkinnedWindow<DownloadWindow>(&error, folder));
    QVERIFY(error.contains(QStringLiteral("jindu.bmp")));
}

QTEST_MAIN(DownloadWindowTest)
#include "tst_downloadwindow.moc"
