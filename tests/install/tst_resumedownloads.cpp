// Downloads that break off and continue: retries with growing waits, ranges
// asked with the validator of the first answer, answers that do not fit,
// and a part found again after the client was killed.
#include "install/httpdownload.h"
#include "tests/common/cuttingproxy.h"
#include "tests/common/testkit.h"
#include "tests/install/installfixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace InstallFixture;
using TestKit::CuttingProxy;
using TestKit::PortalProcess;

namespace {

// Every byte is drawn at random, so a continuation spliced at the wrong offset cannot match the
// original by chance.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Upper-case hex, the form the tests compare with HttpDownload::digestHex().
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

// The value of a header in a request or answer head; empty when absent.
QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    // Lines are split on '\n' only; trimmed() removes the trailing '\r' of a CRLF head. For
    // example "Range: bytes=500-\r" with name "range" gives "bytes=500-". The first matching line
    // wins, and a line starting with ':' is never taken as a header.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Every header in headers must end in "\r\n". A non-negative length lets Content-Length promise
// more than body holds: answer("200 OK", etag, 500 bytes, 1000) announces 1000 bytes and sends
// 500, so the client sees the answer break off half way.
QByteArray answer(const QByteArray &status, const QByteArray &headers, const QByteArray &body, qint64 length = -1)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: "
        + QByteArray::number(length < 0 ? body.size() : length) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Each test gets a fresh folder from init(), so parts and validators from one test cannot be
// continued by the next.
class ResumeDownloadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answersToARange_data();
    void answersToARange();
    void breakAtHalfFetchesOnlyTheRest();
    void errorPageBetweenTriesIsNotWritten();
    void cancelWhileWaitingToRetry();
    void givesUpAfterTheRetries();
    void otherAddressStartsOver();
    void plantedLinksAreNotWrittenThrough();
    void killedClientResumes();

private:
    PortalProcess m_portal;
    // Replaced in init(), which removes the previous test's folder and everything left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_body;
};

void ResumeDownloadsTest::initTestCase()
{
    QVERIFY(m_portal.start(PortalJson));
    // One million random bytes, published below as down/setup.bin for the proxies in front of the
    // portal.
    m_body = randomBytes(1000000);
    QVERIFY(portalFile(m_portal, "down/setup.bin", m_body));
}

void ResumeDownloadsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Resets the throttle, including the rate killedClientResumes sets, so a test that stopped
    // early does not slow the next one.
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
}

// The first answer breaks off half way; the next tries get these answers.
void ResumeDownloadsTest::answersToARange_data()
{
    QTest::addColumn<QByteArray>("validators"); // of the first answer
    QTest::addColumn<QList<QByteArray>>("later");
    // When empty, the second request must carry neither Range nor If-Range.
    QTest::addColumn<QByteArray>("ifRange");    // sent with the second request; empty: no range asked
    // Total requests the server counts, the breaking one included.
    QTest::addColumn<int>("requests");

    // Two halves of different bytes, so a rest placed at the wrong offset shows in the comparison.
    const QByteArray body = QByteArray(500, 'a') + QByteArray(500, 'b');
    const QByteArray etag = "ETag: \"v1\"\r\n";
    const QByteArray whole = answer("200 OK", etag, body);
    const QByteArray rest = answer("206 Partial Content", etag + "Content-Range: bytes 500-999/1000\r\n", body.mid(500));
    // The strong ETag goes into If-Range and the 206 completes the file in two requests.
    QTest::newRow("206 with the rest") << etag << QList<QByteArray>{rest} << QByteArray("\"v1\"") << 2;
    // A 200 to a ranged request holds the whole body: the 500 kept bytes are dropped and the file
    // still takes two requests.
    QTest::newRow("200: ranges ignored") << etag << QList<QByteArray>{whole} << QByteArray("\"v1\"") << 2;
    // The 416 is not written; a third request without Range fetches the whole body.
    QTest::newRow("416, then whole") << etag << QList<QByteArray>{answer("416 Range Not Satisfiable", "Content-Range: bytes */1000\r\n", ""), whole}
                                     << QByteArray("\"v1\"") << 3;
    // The rest starts at 400, not at the 500 bytes kept, so the client starts over with a third
    // request.
    QTest::newRow("206 from another byte") << etag
                                           << QList<QByteArray>{answer("206 Partial Content", etag + "Content-Range: bytes 400-999/1000\r\n", body.mid(400)), whole}
                                           << QByteArray("\"v1\"") << 3;
    // The total of 2000 differs from the 1000 first announced, so the rest belongs to another file
    // and the client starts over.
    QTest::newRow("206 of another length") << etag
                                           << QList<QByteArray>{answer("206 Partial Content", etag + "Content-Range: bytes 500-1999/2000\r\n", QByteArray(1500, 'c')), whole}
                                           << QByteArray("\"v1\"") << 3;
    // Without Content-Range the rest cannot be placed, so the client starts over.
    QTest::newRow("206 without Content-Range") << etag
                                               << QList<QByteArray>{answer("206 Partial Content", etag, body.mid(500)), whole}
                                               << QByteArray("\"v1\"") << 3;
    // With only a date, the date itself goes into If-Range.
    const QByteArray modified = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n";
    QTest::newRow("Last-Modified only") << modified
                                        << QList<QByteArray>{answer("206 Partial Content", modified + "Content-Range: bytes 500-999/1000\r\n", body.mid(500))}
                                        << QByteArray("Tue, 01 Dec 2026 10:00:00 GMT") << 2;
    // The weak tag is not sent; If-Range carries the date.
    QTest::newRow("weak ETag and a date") << "ETag: W/\"v1\"\r\n" + modified
                                          << QList<QByteArray>{answer("206 Partial Content", modified + "Content-Range: bytes 500-999/1000\r\n", body.mid(500))}
                                          << QByteArray("Tue, 01 Dec 2026 10:00:00 GMT") << 2;
    // With no validator nothing is continued: the second request asks for everything and the retry
    // reports 0 bytes kept.
    QTest::newRow("no validator: from the start") << QByteArray() << QList<QByteArray>{answer("200 OK", "", body)} << QByteArray() << 2;
    QTest::newRow("weak ETag alone: from the start") << QByteArray("ETag: W/\"v1\"\r\n")
                                                     << QList<QByteArray>{answer("200 OK", "", body)} << QByteArray() << 2;
}

void ResumeDownloadsTest::answersToARange()
{
    QFETCH(QByteArray, validators);
    QFETCH(QList<QByteArray>, later);
    QFETCH(QByteArray, ifRange);
    QFETCH(int, requests);
    const QByteArray body = QByteArray(500, 'a') + QByteArray(500, 'b');
    CannedHttpServer server;
    // The first answer announces 1000 bytes and sends 500, then the later answers are served in
    // order.
    server.answers = QList<QByteArray>{answer("200 OK", validators, body.left(500), 1000)} + later;
    server.response = answer("500 Internal Server Error", "", "too many requests");
    QVERIFY(server.listen());
    HttpDownload download;
    // answersToARange needs at most two retries, so three short delays never run out.
    download.setRetryDelays({50, 50, 50});
    // Needed for digestHex() to hold the MD5 of the bytes taken.
    download.setDigesting(true);
    QSignalSpy retrying(&download, &HttpDownload::retrying);
    const QString file = m_dir->filePath("setup.exe");
    QCOMPARE(download.get(server.address(), file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), body);
    // Taken as the bytes arrived, whether continued or started over.
    QCOMPARE(download.digestHex(), md5Hex(body));
    QCOMPARE(server.requests, requests);
    QCOMPARE(retrying.count(), 1);
    // The retrying signal's third argument is the number of bytes kept: 500 when a range is asked,
    // 0 when starting over.
    QCOMPARE(retrying[0][2].toLongLong(), ifRange.isEmpty() ? 0 : 500);
    QCOMPARE(headerOf(server.heads[0], "Range"), QByteArray());
    QCOMPARE(headerOf(server.heads[1], "Range"), ifRange.isEmpty() ? QByteArray() : QByteArray("bytes=500-"));
    QCOMPARE(headerOf(server.heads[1], "If-Range"), ifRange);
    // Starting over asks for everything.
    if (requests > 2)
        QCOMPARE(headerOf(server.heads[2], "Range"), QByteArray());
    QVERIFY(!QFile::exists(HttpDownload::partFile(file)));
    QVERIFY(!QFile::exists(HttpDownload::resumeFile(file)));
}

// The portal breaks off at half; the next request takes only the rest.
void ResumeDownloadsTest::breakAtHalfFetchesOnlyTheRest()
{
    // The proxy forwards to the portal and cuts the first answer after 500000 bytes.
    CuttingProxy proxy;
    proxy.cutAfter = m_body.size() / 2;
    QVERIFY(proxy.listen(m_portal.webPort));
    HttpDownload download;
    download.setRetryDelays({100, 200});
    QSignalSpy retrying(&download, &HttpDownload::retrying);
    // The last progress report wins; it must count the kept bytes together with the rest.
    qint64 lastReceived = 0, lastTotal = 0;
    connect(&download, &HttpDownload::packetReceived, this, [&](qint64 received, qint64 total) {
        lastReceived = received;
        lastTotal = total;
    });
    const QString file = m_dir->filePath("setup.exe");
    QCOMPARE(download.get(proxy.address("/down/setup.bin"), file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), m_body);
    QCOMPARE(retrying.count(), 1);
    const qint64 kept = retrying[0][2].toLongLong();
    // The client may keep fewer bytes than the proxy let through, but never more than half.
    QVERIFY2(kept > 0 && kept <= m_body.size() / 2, qPrintable(QString::number(kept)));
    QCOMPARE(proxy.requests.size(), 2);
    QCOMPARE(headerOf(proxy.requests[1], "Range"), "bytes=" + QByteArray::number(kept) + "-");
    // The validator sent is the ETag the first answer carried.
    QCOMPARE(headerOf(proxy.requests[1], "If-Range"), headerOf(proxy.heads[0], "ETag"));
    QVERIFY(proxy.heads[1].startsWith("HTTP/1.1 206"));
    // Only the missing bytes travel again; with 500000 kept, 500000 more.
    QCOMPARE(proxy.bodyBytes[1], m_body.size() - kept);
    // The final report covers the whole file, not only the second answer's share.
    QCOMPARE(lastReceived, qint64(m_body.size()));
    QCOMPARE(lastTotal, qint64(m_body.size()));
}

// A server too busy for the second try: its error page stays out of the part,
// and the third try asks for the rest from where the file really ends.
void ResumeDownloadsTest::errorPageBetweenTriesIsNotWritten()
{
    // The first 500 bytes arrive, a 503 error page follows, then a 206 with the rest.
    const QByteArray body = QByteArray(500, 'a') + QByteArray(500, 'b');
    const QByteArray etag = "ETag: \"v1\"\r\n";
    CannedHttpServer server;
    server.answers = {answer("200 OK", etag, body.left(500), 1000),
                      answer("503 Service Unavailable", "", "too many requests"),
                      answer("206 Partial Content", etag + "Content-Range: bytes 500-999/1000\r\n", body.mid(500))};
    QVERIFY(server.listen());
    HttpDownload download;
    download.setRetryDelays({50, 50, 50});
    const QString file = m_dir->filePath("setup.exe");
    QCOMPARE(download.get(server.address(), file), HttpDownload::Result::Succeeded);
    QCOMPARE(server.requests, 3);
    // Still 500: had the 17 bytes of "too many requests" been appended, the third request would
    // have asked for bytes=517-.
    QCOMPARE(headerOf(server.heads[2], "Range"), QByteArray("bytes=500-"));
    QCOMPARE(readFile(file), body);
}

void ResumeDownloadsTest::cancelWhileWaitingToRetry()
{
    CuttingProxy proxy;
    // The first answer breaks off after 100000 bytes, and the retry then waits 60 seconds.
    proxy.cutAfter = 100000;
    QVERIFY(proxy.listen(m_portal.webPort));
    HttpDownload download;
    download.setRetryDelays({60000});
    // The abort comes 100 ms into the wait, long before the delay runs out.
    connect(&download, &HttpDownload::retrying, &download, [&] {
        QTimer::singleShot(100, &download, &HttpDownload::abort);
    });
    QElapsedTimer clock;
    clock.start();
    const QString file = m_dir->filePath("setup.exe");
    QCOMPARE(download.get(proxy.address("/down/setup.bin"), file), HttpDownload::Result::Aborted);
    // Well under the 60-second delay, so the abort ends the wait instead of waiting for it to
    // pass.
    QVERIFY(clock.elapsed() < 30000);
    // An abort during the wait sends no further request.
    QCOMPARE(proxy.requests.size(), 1);
    // Unlike a failure, an abort removes the part and its validator as well as the file.
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(HttpDownload::partFile(file)));
    QVERIFY(!QFile::exists(HttpDownload::resumeFile(file)));
}

// Every try breaks off: the failure comes after the last, and the part
// waits with its validator for the next attempt at the same address.
void ResumeDownloadsTest::givesUpAfterTheRetries()
{
    CuttingProxy proxy;
    proxy.cutAfter = 100000;
    // The first three connections break off; the fourth request later completes, as the second get
    // shows.
    proxy.cutConnections = 3;
    QVERIFY(proxy.listen(m_portal.webPort));
    HttpDownload download;
    // Two delays give three tries in all.
    download.setRetryDelays({50, 100});
    QSignalSpy retrying(&download, &HttpDownload::retrying);
    QSignalSpy failed(&download, &HttpDownload::failed);
    const QString file = m_dir->filePath("setup.exe");
    const QString address = proxy.address("/down/setup.bin");
    QCOMPARE(download.get(address, file), HttpDownload::Result::Failed);
    QCOMPARE(proxy.requests.size(), 3);
    QCOMPARE(retrying.count(), 2);
    // The second argument of retrying is the delay; the second retry waits the second delay, 100
    // ms.
    QCOMPARE(retrying[1][1].toInt(), 100);
    QCOMPARE(failed.count(), 1);
    QVERIFY(!QFile::exists(file));
    const qint64 kept = QFileInfo(HttpDownload::partFile(file)).size();
    // The third try added to the part after the second retry reported what was kept.
    QVERIFY(kept > retrying[1][2].toLongLong());
    QVERIFY(QFile::exists(HttpDownload::resumeFile(file)));

    // The same address finds the kept part and validator and asks only for what is missing.
    QCOMPARE(download.get(address, file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), m_body);
    // The fourth request overall, the first of this get.
    QCOMPARE(headerOf(proxy.requests[3], "Range"), "bytes=" + QByteArray::number(kept) + "-");
    QCOMPARE(proxy.bodyBytes[3], m_body.size() - kept);
}

// A part kept for one address is not continued with another's body.
void ResumeDownloadsTest::otherAddressStartsOver()
{
    const QString file = m_dir->filePath("setup.exe");
    // A correct 1000-byte part, but its record names another address, so only the address can
    // reject it.
    QVERIFY(TestKit::writeFile(HttpDownload::partFile(file), m_body.left(1000)));
    const QByteArray elsewhere = "{\"address\":\"http://elsewhere.example/setup.bin\",\"etag\":\"\\\"x\\\"\","
                                 "\"lastModified\":\"\",\"length\":1000000}";
    QVERIFY(TestKit::writeFile(HttpDownload::resumeFile(file), elsewhere));
    CuttingProxy proxy;
    QVERIFY(proxy.listen(m_portal.webPort));
    HttpDownload download;
    QCOMPARE(download.get(proxy.address("/down/setup.bin"), file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), m_body);
    // The record does not match, so the first request asks for everything.
    QCOMPARE(headerOf(proxy.requests[0], "Range"), QByteArray());
}

// Links planted where the part and its validator go: neither is written
// through, and a part behind a link is never continued.
void ResumeDownloadsTest::plantedLinksAreNotWrittenThrough()
{
    const QString file = m_dir->filePath("setup.exe");
    const QString victim = m_dir->filePath("victim");
    QVERIFY(TestKit::writeFile(victim, m_body.left(1000)));
    // The validator's place is a link to a file outside the download's names.
    QVERIFY(QFile::link(victim, HttpDownload::resumeFile(file)));
    const QString victimPart = m_dir->filePath("victim-part");
    // The linked part holds the right first 2000 bytes, so continuing from it would still give a
    // correct file; only the missing Range shows it was not used.
    QVERIFY(TestKit::writeFile(victimPart, m_body.left(2000)));
    QVERIFY(QFile::link(victimPart, HttpDownload::partFile(file)));
    CuttingProxy proxy;
    proxy.cutAfter = m_body.size() / 2;
    QVERIFY(proxy.listen(m_portal.webPort));
    HttpDownload download;
    download.setRetryDelays({50});
    QCOMPARE(download.get(proxy.address("/down/setup.bin"), file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), m_body);
    // The part behind the link is not continued.
    QCOMPARE(headerOf(proxy.requests[0], "Range"), QByteArray());
    // Both link targets keep their own content.
    QCOMPARE(readFile(victim), m_body.left(1000));
    QCOMPARE(readFile(victimPart), m_body.left(2000));
}

// The client is killed half way; the next run finds the part and its
// validator and fetches only the rest.
void ResumeDownloadsTest::killedClientResumes()
{
    // Throttled so the child is still downloading when the part reaches half.
    QVERIFY(admin(m_portal, "/throttle", "rate=400000"));
    CuttingProxy proxy;
    QVERIFY(proxy.listen(m_portal.webPort));
    const QString file = m_dir->filePath("setup.exe");
    const QString address = proxy.address("/down/setup.bin");
    QProcess child;
    // This same program, started in its --fetch mode by main().
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--fetch"), address, file});
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start();
    QVERIFY(child.waitForStarted());
    // Waits until the part on disk holds at least half the body.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(HttpDownload::partFile(file)).size() >= m_body.size() / 2, 20000);
    // A kill leaves the child no chance to clean up, so the part and its validator stay.
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    // Unthrottled, the second run finishes quickly.
    QVERIFY(admin(m_portal, "/throttle", "rate=0"));
    const qint64 kept = QFileInfo(HttpDownload::partFile(file)).size();
    QVERIFY(kept < m_body.size());
    QVERIFY(QFile::exists(HttpDownload::resumeFile(file)));

    HttpDownload download;
    download.setDigesting(true);
    QCOMPARE(download.get(address, file), HttpDownload::Result::Succeeded);
    QCOMPARE(readFile(file), m_body);
    // The killed run's bytes are read once to begin it.
    QCOMPARE(download.digestHex(), md5Hex(m_body));
    // Two requests in all: the killed run's and this run's ranged one.
    QCOMPARE(proxy.requests.size(), 2);
    QCOMPARE(headerOf(proxy.requests[1], "Range"), "bytes=" + QByteArray::number(kept) + "-");
    QCOMPARE(proxy.bodyBytes[1], m_body.size() - kept);
}

// A hand-written main so the test binary can also act as the fetching child.
int main(int argc, char **argv)
{
    // The run that killedClientResumes kills.
    if (argc == 4 && QByteArray(argv[1]) == "--fetch") {
        // The child exits with 0 on success and 1 on any other result.
        QCoreApplication app(argc, argv);
        HttpDownload download;
        return download.get(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))
                == HttpDownload::Result::Succeeded
            ? 0
            : 1;
    }
    QCoreApplication app(argc, argv);
    ResumeDownloadsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resumedownloads.moc"
