// The setup download on QNetworkAccessManager, the background worker and the
// progress texts, against the built tavrin-portal and canned servers.
#include "install/downloadview.h"
#include "install/downloadworker.h"
#include "install/httpdownload.h"
#include "tests/common/testkit.h"
#include "tests/install/installfixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QProcess>
#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include <mutex>

using namespace InstallFixture;
using RateSamples = QList<QPair<qint64, qint64>>;
using TestKit::PortalProcess;

// One portal process serves all the tests; each test gets a fresh temporary folder, and init
// resets the portal's throttle.
class DownloadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fileSizeLimitIsAFailure();
    void encodedAndConflictingBodies_data();
    void encodedAndConflictingBodies();
    void trickleFails();

    void statusText_data();
    void statusText();
    void barWidth_data();
    void barWidth();
    void readableFigures_data();
    void readableFigures();
    void smoothedRate_data();
    void smoothedRate();

    void bodyStreamsToFileWithEventsInOrder();
    void failures_data();
    void failures();
    void stallFails();
    void redirectsAreFollowedOnlyToHttp();
    void abortFromTheEventLoop();
    void failureKeepsTheOldFile();
    void plantedPartIsNotWrittenThrough_data();
    void plantedPartIsNotWrittenThrough();

    void bindStatusTexts_data();
    void bindStatusTexts();
    void workerTakesLastAddedFirst();
    void workerFailureLeavesDestination();
    void workerStopsDuringDownload();
    void workerQueueHoldsHundred();

private:
    PortalProcess m_portal;
    // Replaced in init, so each test writes into an empty folder and the previous one is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void DownloadsTest::initTestCase()
{
    QVERIFY(m_portal.start(PortalJson));
    // 300000 bytes of 'x', the file most download tests fetch and compare against.
    QVERIFY(portalFile(m_portal, "down/big.bin", QByteArray(300000, 'x')));
}

void DownloadsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Sets the throttle back to rate=0, the unthrottled setting the other tests return to, in case
    // an earlier test left it on.
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
}

void DownloadsTest::statusText_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    // 20480 of 1048576 is 1.95 %, shown as position 1: the percent is cut down, not rounded.
    QTest::newRow("spec example") << qint64(20480) << qint64(1048576) << "已经下载20480字节(共1048576字节)" << 1;
    QTest::newRow("nothing yet") << qint64(0) << qint64(5000) << "已经下载0字节(共5000字节)" << 0;
    // 50 of 99 is about half, yet the row expects 0: a total under 100 gives position 0.
    QTest::newRow("total under 100") << qint64(50) << qint64(99) << "已经下载50字节(共99字节)" << 0;
    // A negative total stands for unknown: the text drops the bracketed total and the position is
    // 0.
    QTest::newRow("unknown total") << qint64(4096) << qint64(-1) << "已经下载4096字节" << 0;
    // 3221225472 is past the 32-bit range, so the figures travel as qint64; all of it gives
    // position 100.
    QTest::newRow("3 GB") << qint64(3221225472) << qint64(3221225472) << "已经下载3221225472字节(共3221225472字节)"
                          << 100;
}

void DownloadsTest::statusText()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QFETCH(int, position);
    QCOMPARE(downloadStatusText(received, total), text);
    QCOMPARE(downloadPercentPosition(received, total), position);
}

void DownloadsTest::barWidth_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("width");
    QTest::newRow("no total") << qint64(500) << qint64(0) << 0;
    QTest::newRow("nothing received") << qint64(0) << qint64(1000) << 0;
    // The widths fit a whole percent times 230 / 100, cut down: 500 of 1000 is 50 %, and 50 × 230
    // / 100 = 115.
    QTest::newRow("half") << qint64(500) << qint64(1000) << 115;
    // 999 of 1000 is 99 %, and 99 × 230 / 100 = 227.7 gives 227, not the 229 a direct ratio would
    // give.
    QTest::newRow("99 %") << qint64(999) << qint64(1000) << 227;
    QTest::newRow("33 %") << qint64(33) << qint64(100) << 75;
    QTest::newRow("1 %") << qint64(1) << qint64(100) << 2;
    QTest::newRow("all") << qint64(1000) << qint64(1000) << 230;
    // More than the total is held at the full width of 230.
    QTest::newRow("more than announced") << qint64(5000) << qint64(1000) << 230;
    // 3113851289 of 3221225472 is 96.7 %, so 96 × 230 / 100 = 220.8 gives 220.
    QTest::newRow("2.9 of 3 GB") << qint64(3113851289) << qint64(3221225472) << 220;
    QTest::newRow("unknown total") << qint64(4096) << qint64(-1) << 0;
}

void DownloadsTest::barWidth()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, width);
    QCOMPARE(downloadBarWidth(received, total), width);
}

void DownloadsTest::readableFigures_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("duration");
    // 512 of 1000 is 51.2 %, shown as 51 %; amounts under 1024 stay in bytes.
    QTest::newRow("bytes") << qint64(512) << qint64(1000) << "51%  512 B / 1000 B" << qint64(5) << "0:05";
    QTest::newRow("KB") << qint64(20480) << qint64(1048576) << "1%  20.0 KB / 1.0 MB" << qint64(59) << "0:59";
    // From 100 KB on, the figure drops its decimal.
    QTest::newRow("100 KB and more") << qint64(150 * 1024) << qint64(300 * 1024) << "50%  150 KB / 300 KB" << qint64(60)
                                     << "1:00";
    QTest::newRow("MB") << qint64(1572864) << qint64(3565158) << "44%  1.5 MB / 3.4 MB" << qint64(754) << "12:34";
    // GB figures keep two decimals; 3723 s is 1 h 2 min 3 s.
    QTest::newRow("GB") << qint64(1073741824) << qint64(3221225472) << "33%  1.00 GB / 3.00 GB" << qint64(3723)
                        << "1:02:03";
    // An unknown total shows only the amount received, and a negative duration shows --:--.
    QTest::newRow("unknown total") << qint64(4096) << qint64(-1) << "4.0 KB" << qint64(-1) << "--:--";
    // The percent stops at 100 % even when more arrived than was announced.
    QTest::newRow("more than announced") << qint64(2000) << qint64(1000) << "100%  2.0 KB / 1000 B" << qint64(0)
                                         << "0:00";
    // 1048575 bytes is 1023.999 KB, which rounds to 1024 KB without moving up to MB; 1023 of it is
    // under 1 %, so 0 %.
    QTest::newRow("just under a unit") << qint64(1023) << qint64(1048575) << "0%  1023 B / 1024 KB" << qint64(36000)
                                       << "10:00:00";
}

void DownloadsTest::readableFigures()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, detail);
    QFETCH(qint64, seconds);
    QFETCH(QString, duration);
    QCOMPARE(downloadDetailText(received, total), detail);
    QCOMPARE(readableDuration(seconds), duration);
    // The status line keeps its own wording beside the new figures.
    QCOMPARE(downloadStatusText(received, total).startsWith(QStringLiteral("已经下载")), true);
}

// Samples of (milliseconds, bytes so far): the rate shown and the seconds left of 1 MB.
void DownloadsTest::smoothedRate_data()
{
    QTest::addColumn<RateSamples>("samples");
    QTest::addColumn<QString>("rate"); // empty: not known yet
    QTest::addColumn<qint64>("secondsLeft");
    using Samples = RateSamples;
    QTest::newRow("one sample") << Samples{{0, 0}} << "" << qint64(-1);
    // 200 ms is too short for a first figure, so the rate stays unknown and seconds left is -1.
    QTest::newRow("too soon to tell") << Samples{{0, 0}, {200, 50000}} << "" << qint64(-1);
    // 153600 bytes in 1.5 s is 102400 B/s = 100 KB/s; (1048576 - 153600) / 102400 = 8.7 s, shown
    // as 9, so seconds left round up.
    QTest::newRow("steady 100 KB/s") << Samples{{0, 0}, {500, 51200}, {1000, 102400}, {1500, 153600}} << "100 KB/s"
                                     << qint64(9);
    // A burst moves the figure only part of the way.
    QTest::newRow("a burst") << Samples{{0, 0}, {1000, 102400}, {1500, 512000}} << "310 KB/s" << qint64(2);
    // No bytes in the second second reads 0 KB/s: 100 + 0.3 × (0 - 100) = 70, and (1048576 -
    // 102400) / 71680 = 13.2, so 14.
    QTest::newRow("a stop") << Samples{{0, 0}, {1000, 102400}, {2000, 102400}} << "70.0 KB/s" << qint64(14);
    // A part continued from 900 KB: those bytes were not fetched now.
    QTest::newRow("continued part") << Samples{{0, 921600}, {1000, 972800}} << "50.0 KB/s" << qint64(2);
    // Starting over counts from the new start, at the speed this network had.
    QTest::newRow("started over") << Samples{{0, 0}, {1000, 512000}, {1200, 0}, {2200, 10240}} << "353 KB/s"
                                  << qint64(3);
}

void DownloadsTest::smoothedRate()
{
    QFETCH(RateSamples, samples);
    QFETCH(QString, rate);
    QFETCH(qint64, secondsLeft);
    TransferRate measure;
    // Each sample is fed in order as bytes so far, then milliseconds.
    for (const auto &[ms, bytes] : samples)
        measure.add(bytes, ms);
    QCOMPARE(measure.isKnown() ? readableRate(measure.bytesPerSecond()) : QString(), rate);
    // secondsLeft takes the bytes received so far and a total of 1 MiB.
    QCOMPARE(measure.secondsLeft(samples.last().second, 1048576), secondsLeft);
}

void DownloadsTest::bodyStreamsToFileWithEventsInOrder()
{
    HttpDownload download;
    QStringList events;
    qint64 last = 0;
    bool grew = true;
    connect(&download, &HttpDownload::connected, this, [&] { events << "connect"; });
    connect(&download, &HttpDownload::packetReceived, this, [&](qint64 received, qint64 total) {
        // Consecutive packet reports collapse into one entry, so the list checks the order of
        // events, not how many packets came.
        if (events.isEmpty() || events.last() != "packet")
            events << "packet";
        // Every report must grow and carry the full 300000 as total; one false result sticks.
        grew &= received > last && total == 300000;
        last = received;
    });
    connect(&download, &HttpDownload::succeeded, this, [&] { events << "success"; });
    connect(&download, &HttpDownload::failed, this, [&] { events << "failure"; });
    const QString file = m_dir->filePath("big.bin");
    QCOMPARE(download.get(portalAddress(m_portal, "/down/big.bin"), file), HttpDownload::Result::Succeeded);
    QCOMPARE(events, QStringList({"connect", "packet", "success"}));
    QVERIFY(grew);
    QCOMPARE(last, qint64(300000));
    QCOMPARE(readFile(file), QByteArray(300000, 'x'));
    QVERIFY(!QFile::exists(file + ".part"));
}

// Whatever lies where the part file goes (a link to another file, a
// leftover of an earlier run) is replaced by a file made new.
void DownloadsTest::plantedPartIsNotWrittenThrough_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("link to nothing yet") << "dangling";
    QTest::newRow("leftover part") << "leftover";
}

void DownloadsTest::plantedPartIsNotWrittenThrough()
{
    QFETCH(QString, planted);
    const QString file = m_dir->filePath("big.bin");
    const QString victim = m_dir->filePath("victim");
    if (planted == "link") {
        // victim has no execute bits, so the check below shows whether the download changed the
        // file's mode through the link.
        QVERIFY(TestKit::writeFile(victim, "precious"));
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
    }
    if (planted == "leftover")
        QVERIFY(TestKit::writeFile(file + ".part", QByteArray(400000, 'o')));
    else
        QVERIFY(QFile::link(victim, file + ".part"));

    HttpDownload download;
    QCOMPARE(download.get(portalAddress(m_portal, "/down/big.bin"), file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), QByteArray(300000, 'x'));
    QVERIFY(!QFileInfo(file).isSymLink());
    // Neither a file nor a dangling link may remain under the part name.
    QVERIFY(!QFileInfo::exists(file + ".part") && !QFileInfo(file + ".part").isSymLink());
    if (planted == "link") {
        QCOMPARE(readFile(victim), QByteArray("precious"));
        // victim keeps its content and gains no execute bit through the link.
        QCOMPARE(QFileInfo(victim).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
    } else {
        QVERIFY(!QFileInfo::exists(victim));
    }
}

void DownloadsTest::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("tries"); // of the canned server
    // The 404 comes from the portal, so the canned server sees no request at all.
    QTest::newRow("404") << "404" << 0;
    // A 500 is retried: one try plus one for each of the two retry delays gives 3 requests.
    QTest::newRow("500") << "500" << 3;
    // The server promises 1000 bytes and closes after 500; that is a failure and is retried the
    // same way.
    QTest::newRow("body broken off") << "short" << 3;
    // closedPort gives a port with nothing listening, so the canned server is never contacted.
    QTest::newRow("unreachable host") << "closed" << 0;
    QTest::newRow("not http") << "ftp" << 0;
}

void DownloadsTest::failures()
{
    QFETCH(QString, kind);
    QFETCH(int, tries);
    CannedHttpServer server;
    QVERIFY(server.listen());
    QString address = server.address();
    if (kind == "404") {
        address = portalAddress(m_portal, "/down/setup/nothing.sh");
    } else if (kind == "500") {
        server.response = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\noops!";
    } else if (kind == "short") {
        server.response = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'a');
    } else if (kind == "closed") {
        address = QStringLiteral("http://127.0.0.1:%1/file").arg(TestKit::closedPort());
    } else {
        address = QStringLiteral("ftp://127.0.0.1/file");
    }
    HttpDownload download;
    // Short delays keep the retrying rows quick; two delays give the three tries counted above.
    download.setRetryDelays({20, 40});
    QSignalSpy failed(&download, &HttpDownload::failed);
    QSignalSpy succeeded(&download, &HttpDownload::succeeded);
    const QString file = m_dir->filePath("setup.exe");
    QCOMPARE(download.get(address, file), HttpDownload::Result::Failed);
    QCOMPARE(server.requests, tries);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(succeeded.count(), 0);
    // A failed download leaves neither the file nor its part.
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(file + ".part"));
}

void DownloadsTest::stallFails()
{
    CannedHttpServer server;
    // 10 of the 1000 promised bytes, then the connection stays open with nothing more.
    server.response = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(10, 'a');
    server.keepOpen = true;
    QVERIFY(server.listen());
    HttpDownload download;
    download.setStallTimeout(700);
    // No retries, so a single stall time-out ends the download.
    download.setRetryDelays({});
    QSignalSpy failed(&download, &HttpDownload::failed);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(download.get(server.address(), m_dir->filePath("f")), HttpDownload::Result::Failed);
    // The check allows 100 ms below the 700 ms time-out.
    QVERIFY(clock.elapsed() >= 600);
    // The first argument of failed is the reason text.
    QVERIFY(failed[0][0].toString().contains("no data"));
}

namespace {

QByteArray gzipped(const QByteArray &data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
    gzip.waitForStarted();
    gzip.write(data);
    gzip.closeWriteChannel();
    gzip.waitForFinished();
    return gzip.readAllStandardOutput();
}

QByteArray answer(const QByteArray &headers, const QByteArray &body)
{
    // Connection: close lets the body end at the close in the rows that send no Content-Length.
    return "HTTP/1.1 200 OK\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

} // namespace

// Bodies as real servers send them: encoded although the client asked for
// none (decoded, or refused when it cannot be), and with two lengths.
void DownloadsTest::encodedAndConflictingBodies_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("reason"); // a part of it

    // A fixed byte pattern, built the same way in the test; 199999 × 7919 is about 1.58e9, still
    // under 2^31.
    QByteArray data(200000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) % 251);
    const QByteArray gz = gzipped(data);
    // qCompress puts a 4-byte length before a zlib stream, and mid(4) leaves just the stream.
    const QByteArray zlib = qCompress(data).mid(4); // deflate with zlib's wrapping
    const QByteArray length = "Content-Length: ";
    QTest::newRow("gzip") << answer("Content-Encoding: gzip\r\n" + length + QByteArray::number(gz.size()) + "\r\n", gz)
                          << true << "";
    QTest::newRow("deflate") << answer("Content-Encoding: deflate\r\n" + length + QByteArray::number(zlib.size()) + "\r\n", zlib)
                             << true << "";
    // mid(2, size - 6) drops the 2-byte zlib header and the 4-byte Adler-32 trailer, leaving raw
    // deflate under the same header.
    QTest::newRow("raw deflate") << answer("Content-Encoding: deflate\r\n", zlib.mid(2, zlib.size() - 6)) << true << "";
    // Half the gzip stream with no length: the body ends at the close, and the error must say it
    // was cut short.
    QTest::newRow("gzip cut short") << answer("Content-Encoding: gzip\r\n", gz.left(gz.size() / 2)) << false << "cut short";
    QTest::newRow("gzip damaged") << answer("Content-Encoding: gzip\r\n", QByteArray(5000, 'z')) << false << "damaged";
    // An encoding the client cannot decode is refused, and the error names it.
    QTest::newRow("brotli") << answer("Content-Encoding: br\r\n", data) << false << "encoded as \"br\"";
    // Two different Content-Length values are refused; the row leaves the reason open.
    QTest::newRow("two lengths") << answer("Content-Length: 100\r\nContent-Length: 200000\r\n", data) << false << "";
}

void DownloadsTest::encodedAndConflictingBodies()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, succeeds);
    QFETCH(QString, reason);
    QByteArray data(200000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) % 251);
    CannedHttpServer server;
    server.response = response;
    QVERIFY(server.listen());
    HttpDownload download;
    // One retry delay, so a failing body is fetched twice.
    download.setRetryDelays({10});
    const QString file = m_dir->filePath("encoded.bin");
    const HttpDownload::Result result = download.get(server.address(), file);
    if (succeeds) {
        QCOMPARE(result, HttpDownload::Result::Succeeded);
        QCOMPARE(readFile(file), data);
        return;
    }
    QCOMPARE(result, HttpDownload::Result::Failed);
    QVERIFY2(download.errorString().contains(reason), qPrintable(download.errorString()));
    // Refused or damaged bodies leave nothing on disk.
    QVERIFY(!QFile::exists(file) && !QFile::exists(file + ".part"));
}

// A server that trickles keeps the stall time-out away; the minimum progress does not.
void DownloadsTest::trickleFails()
{
    // Slow enough that some data keeps the stall time-out away, and the test expects it to stay
    // under 1024 bytes per 1500 ms.
    QVERIFY(admin(m_portal, "/throttle", "rate=100"));
    HttpDownload download;
    // Fewer than 1024 bytes within 1500 ms ends the download.
    download.setMinimumProgress(1024, 1500);
    const QString file = m_dir->filePath("trickle.bin");
    QElapsedTimer clock;
    clock.start();
    const HttpDownload::Result result = download.get(portalAddress(m_portal, "/down/big.bin"), file);
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
    QCOMPARE(result, HttpDownload::Result::Failed);
    QVERIFY2(download.errorString().contains("less than 1024 bytes"), qPrintable(download.errorString()));
    // The progress check ends it long before all 300000 bytes could come at this rate.
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(!QFile::exists(file) && !QFile::exists(file + ".part"));
}

// A file size limit (RLIMIT_FSIZE) under the download: a failure with
// nothing left behind, not a signal that ends the program (the client
// ignores SIGXFSZ as this test does).
void DownloadsTest::fileSizeLimitIsAFailure()
{
    // With SIGXFSZ ignored, a write past the limit fails instead of ending the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit drops to 100000, below the 300000-byte file; the hard limit stays so the
    // old value can be set again.
    limited.rlim_cur = 100000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString file = m_dir->filePath("limited.bin");
    HttpDownload download;
    const HttpDownload::Result result = download.get(portalAddress(m_portal, "/down/big.bin"), file);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // A local write failure is FileError, kept apart from Failed, which covers server trouble.
    QCOMPARE(result, HttpDownload::Result::FileError);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(file + ".part"));
}

void DownloadsTest::redirectsAreFollowedOnlyToHttp()
{
    CannedHttpServer server;
    // The first redirect leads to the portal's big.bin, which is followed to the end, all 300000
    // bytes.
    server.response = "HTTP/1.1 302 Found\r\nLocation: " + portalAddress(m_portal, "/down/big.bin").toLatin1()
        + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    QVERIFY(server.listen());
    HttpDownload download;
    QSignalSpy redirected(&download, &HttpDownload::redirected);
    QCOMPARE(download.get(server.address(), m_dir->filePath("a")), HttpDownload::Result::Succeeded);
    QCOMPARE(redirected.count(), 1);
    QCOMPARE(QFileInfo(m_dir->filePath("a")).size(), qint64(300000));

    server.response = "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
    QCOMPARE(download.get(server.address(), m_dir->filePath("b")), HttpDownload::Result::Failed);
    QVERIFY(!QFile::exists(m_dir->filePath("b")));

    // A server that sends the client round in circles.
    server.response = "HTTP/1.1 302 Found\r\nLocation: " + server.address().toLatin1() + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // The spy keeps its count between gets, so it is cleared first.
    redirected.clear();
    QCOMPARE(download.get(server.address(), m_dir->filePath("c")), HttpDownload::Result::Failed);
    // The loop ends in failure after no more than MaxRedirects redirects.
    QVERIFY(redirected.count() <= HttpDownload::MaxRedirects);
    QVERIFY(!QFile::exists(m_dir->filePath("c")));
}

void DownloadsTest::abortFromTheEventLoop()
{
    // Throttled so the body arrives in several reports and the abort lands before the end.
    QVERIFY(admin(m_portal, "/throttle", "rate=20000"));
    HttpDownload download;
    QSignalSpy failed(&download, &HttpDownload::failed);
    // abort runs inside the packetReceived signal, in the middle of get's event loop.
    connect(&download, &HttpDownload::packetReceived, &download, &HttpDownload::abort);
    const QString file = m_dir->filePath("big.bin");
    // An abort is a result of its own and does not emit failed.
    QCOMPARE(download.get(portalAddress(m_portal, "/down/big.bin"), file), HttpDownload::Result::Aborted);
    QCOMPARE(failed.count(), 0);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(file + ".part"));
}

void DownloadsTest::failureKeepsTheOldFile()
{
    const QString file = m_dir->filePath("kept");
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    HttpDownload download;
    // The portal answers /nothing with an error, and the old file stays as it was.
    QCOMPARE(download.get(portalAddress(m_portal, "/nothing"), file), HttpDownload::Result::Failed);
    QCOMPARE(readFile(file), QByteArray("old"));
    // A folder that cannot take the file is a file error, not a server failure.
    QCOMPARE(download.get(portalAddress(m_portal, "/down/big.bin"), m_dir->filePath("no/such/folder/f")),
             HttpDownload::Result::FileError);
}

void DownloadsTest::bindStatusTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "";
    // Some codes append the given name, here "host", to their text; others such as 3 leave it out.
    QTest::newRow("1 with detail") << 1 << "Finding resource host";
    QTest::newRow("2 with detail") << 2 << "Connecting to host";
    QTest::newRow("3 no detail") << 3 << "Redirecting...";
    QTest::newRow("4 with detail") << 4 << "Start to download host";
    QTest::newRow("6 with detail") << 6 << "Complete downloading host";
    QTest::newRow("10") << 10 << "Copying form buffer...";
    QTest::newRow("31") << 31 << "MIME type of the resource, before any code sniffing is done";
    QTest::newRow("33") << 33 << "Valid types of range requests for a resource";
    // 34 and negative codes give an empty text.
    QTest::newRow("34") << 34 << "";
    QTest::newRow("negative") << -1 << "";
}

void DownloadsTest::bindStatusTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(bindStatusText(code, QStringLiteral("host")), text);
}

namespace {

// The hooks of a worker, recorded from its thread.
struct WorkerLog
{
    // The hooks run on the worker's thread while the test reads these fields, so every access
    // takes this lock.
    std::mutex lock;
    QStringList statuses;
    QList<QPair<QString, bool>> done;
    qint64 lastProgress = 0;

    // The three hooks, in order: status text, progress (the second figure is ignored here), and
    // the end of each entry with whether it was written.
    DownloadWorker::Hooks hooks()
    {
        return {[this](const QString &text) {
                    std::lock_guard guard(lock);
                    statuses << text;
                },
                [this](int64_t progress, int64_t) {
                    std::lock_guard guard(lock);
                    lastProgress = progress;
                },
                [this](const DownFile &entry, bool written) {
                    std::lock_guard guard(lock);
                    done << qMakePair(entry.source, written);
                }};
    }
    int doneCount()
    {
        std::lock_guard guard(lock);
        return int(done.size());
    }
};

} // namespace

void DownloadsTest::workerTakesLastAddedFirst()
{
    QVERIFY(portalFile(m_portal, "down/a.txt", "first"));
    QVERIFY(portalFile(m_portal, "down/b.txt", "second"));
    WorkerLog log;
    DownloadWorker worker(log.hooks());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    QVERIFY(worker.add({host + "/down/a.txt", m_dir->filePath("a.txt")}));
    QVERIFY(worker.add({host + "/down/b.txt", m_dir->filePath("b.txt")}));
    QCOMPARE(worker.count(), 2);
    worker.start();
    // QTRY_COMPARE keeps the event loop running and polls until both entries have ended.
    QTRY_COMPARE(log.doneCount(), 2);
    // The entry added last is taken first.
    QCOMPARE(log.done[0].first, host + "/down/b.txt");
    QCOMPARE(log.done[1].first, host + "/down/a.txt");
    QCOMPARE(readFile(m_dir->filePath("a.txt")), QByteArray("first"));
    QCOMPARE(readFile(m_dir->filePath("b.txt")), QByteArray("second"));
    // No tvr.tmp file stays in the destination folder once both downloads end.
    QVERIFY(!QFile::exists(m_dir->filePath("tvr.tmp")));
    QCOMPARE(worker.count(), 0);
    const QString url = "http://" + host + "/down/a.txt";
    // The last status texts come from the download taken last, a.txt.
    const QStringList expected = {"Finding resource 127.0.0.1", "Connecting to 127.0.0.1", "Sending request...",
                                  "Start to download " + url, "Downloading...", "Complete downloading " + url};
    std::lock_guard guard(log.lock);
    QCOMPARE(log.statuses.mid(log.statuses.size() - expected.size()), expected);
    // "first" is 5 bytes, the last progress reported.
    QCOMPARE(log.lastProgress, qint64(5));
}

void DownloadsTest::workerFailureLeavesDestination()
{
    WorkerLog log;
    DownloadWorker worker(log.hooks());
    // Started before any entry is added: an entry added to a running worker is still taken.
    worker.start();
    const QString destination = m_dir->filePath("kept.txt");
    QFile old(destination);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    QVERIFY(worker.add({QStringLiteral("127.0.0.1:%1/down/none.txt").arg(m_portal.webPort), destination}));
    QTRY_COMPARE(log.doneCount(), 1);
    // A failed entry is reported with written false, and the old file stays.
    QVERIFY(!log.done[0].second);
    QCOMPARE(readFile(destination), QByteArray("old"));
    QCOMPARE(worker.count(), 0);
}

void DownloadsTest::workerStopsDuringDownload()
{
    // Throttled so big.bin is still arriving when stop is called.
    QVERIFY(admin(m_portal, "/throttle", "rate=10000"));
    WorkerLog log;
    DownloadWorker worker(log.hooks());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_portal.webPort);
    // Added first, so taken last; stop comes before the worker reaches it.
    QVERIFY(worker.add({host + "/down/big.bin", m_dir->filePath("never-taken")}));
    QVERIFY(worker.add({host + "/down/big.bin", m_dir->filePath("big.bin")}));
    worker.start();
    QTRY_VERIFY(log.lastProgress > 0);
    QElapsedTimer clock;
    clock.start();
    worker.stop();
    // stop has to end a running download within 5 s.
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(worker.isStopped());
    // Only the running entry ends, reported as not written, and its destination is never created.
    QCOMPARE(log.doneCount(), 1);
    QVERIFY(!log.done[0].second);
    QVERIFY(!QFile::exists(m_dir->filePath("big.bin")));
    // The other entry was never taken, and nothing more is accepted.
    QCOMPARE(worker.count(), 1);
    QVERIFY(!worker.add({host + "/down/a.txt", m_dir->filePath("x")}));
}

void DownloadsTest::workerQueueHoldsHundred()
{
    // Never started, so the port-1 addresses are never fetched.
    DownloadWorker worker;
    for (int i = 0; i < DownloadWorker::MaxEntries; ++i)
        QVERIFY(worker.add({"127.0.0.1:1/x", m_dir->filePath("x")}));
    // The 101st entry is refused, as MaxEntries is 100.
    QVERIFY(!worker.add({"127.0.0.1:1/x", m_dir->filePath("x")}));
    QCOMPARE(worker.count(), 100);
}

QTEST_GUILESS_MAIN(DownloadsTest)
#include "tst_downloads.moc"
