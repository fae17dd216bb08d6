// Setup downloads from a web server nobody here wrote: Debian's nginx,
// started by the test on a loopback port with a configuration of its own.
#include "install/httpdownload.h"
#include "tests/common/cuttingproxy.h"
#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class NginxDownloadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void redirectChains_data();
    void redirectChains();
    void breakAtHalfContinues_data();
    void breakAtHalfContinues();

private:
    QString address(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    // The paths requested since the last call, from nginx's access log.
    QStringList requested();
    // The same rows: status and body bytes sent.
    QStringList requested(QList<int> &statuses, QList<qint64> &bytes);

    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_port = 0;
    QByteArray m_body;
    qint64 m_logRead = 0;
};

void NginxDownloadsTest::initTestCase()
{
    QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (nginx.isEmpty())
        QSKIP("nginx is not installed; ./test.sh installs it");
    QVERIFY(m_dir.isValid());
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
    }
    QVERIFY(QDir().mkpath(m_dir.filePath("www")) && QDir().mkpath(m_dir.filePath("logs")));
    m_body.resize(300000);
    for (char &c : m_body)
        c = char(QRandomGenerator::global()->bounded(256));
    QVERIFY(TestKit::writeFile(m_dir.filePath("www/setup.exe"), m_body));
    // /hopN/K: K more redirects, each of another kind, then the setup.
    QByteArray config = "daemon off;\nerror_log " + m_dir.filePath("logs/error.log").toUtf8() + ";\npid "
        + m_dir.filePath("nginx.pid").toUtf8() + ";\nevents {}\nhttp {\n  access_log "
        + m_dir.filePath("logs/access.log").toUtf8() + ";\n";
    for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config += "  " + QByteArray(temp) + "_temp_path " + m_dir.path().toUtf8() + ";\n";
    config += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_port) + ";\n    root "
        + m_dir.filePath("www").toUtf8() + ";\n";
    // The same files from a server that ignores ranges.
    config += "    location /whole/ { alias " + m_dir.filePath("www").toUtf8() + "/; max_ranges 0; }\n";
    const char *codes[] = {"302", "301", "307", "308", "303", "302"};
    for (int left = 1; left <= 6; ++left)
        config += "    location = /hop/" + QByteArray::number(left) + " { return " + codes[left - 1] + " "
            + (left == 1 ? QByteArray("/setup.exe") : "/hop/" + QByteArray::number(left - 1)) + "; }\n";
    config += "  }\n}\n";
    QVERIFY(TestKit::writeFile(m_dir.filePath("nginx.conf"), config));
    m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    m_nginx.start(nginx, {"-c", m_dir.filePath("nginx.conf"), "-p", m_dir.path()});
    QVERIFY(m_nginx.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("nginx.pid")), 10000);
}

void NginxDownloadsTest::cleanupTestCase()
{
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(5000)) {
            m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
    }
}

QStringList NginxDownloadsTest::requested()
{
    QList<int> statuses;
    QList<qint64> bytes;
    return requested(statuses, bytes);
}

QStringList NginxDownloadsTest::requested(QList<int> &statuses, QList<qint64> &bytes)
{
    QFile log(m_dir.filePath("logs/access.log"));
    QStringList paths;
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logRead))
        return paths;
    const QByteArray text = log.readAll();
    m_logRead += text.size();
    // The combined format: ... "GET /path HTTP/1.1" status bytes ...
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 9) {
            paths << QString::fromLatin1(fields[6]);
            statuses << fields[8].toInt();
            bytes << fields[9].toLongLong();
        }
    }
    return paths;
}

// Chains of one to five redirects of every kind arrive, one request a hop;
// a sixth is one too many and leaves nothing behind.
void NginxDownloadsTest::redirectChains_data()
{
    QTest::addColumn<int>("hops");
    for (int hops = 1; hops <= 6; ++hops)
        QTest::addRow("%d hops", hops) << hops;
}

void NginxDownloadsTest::redirectChains()
{
    QFETCH(int, hops);
    const QString file = m_dir.filePath(QStringLiteral("setup-%1.exe").arg(hops));
    HttpDownload download;
    QSignalSpy redirected(&download, &HttpDownload::redirected);
    // nginx logs a request once it has sent the answer: the last row's may come late.
    QTest::qWait(200);
    requested();
    const HttpDownload::Result result = download.get(address(QStringLiteral("/hop/%1").arg(hops)), file);
    const int expectedRequests = std::min(hops, HttpDownload::MaxRedirects) + 1;
    QStringList paths;
    QTRY_VERIFY_WITH_TIMEOUT((paths += requested()).size() >= expectedRequests, 5000);
    QTest::qWait(200);
    paths += requested();
    if (hops > HttpDownload::MaxRedirects) {
        QCOMPARE(result, HttpDownload::Result::Failed);
        QVERIFY2(download.errorString().contains("redirect"), qPrintable(download.errorString()));
        QVERIFY(!QFile::exists(file) && !QFile::exists(file + ".part"));
        QCOMPARE(paths.size(), HttpDownload::MaxRedirects + 1);
        return;
    }
    QCOMPARE(result, HttpDownload::Result::Succeeded);
    QCOMPARE(TestKit::readFile(file), m_body);
    QCOMPARE(redirected.count(), hops);
    QStringList expected;
    for (int left = hops; left >= 1; --left)
        expected << QStringLiteral("/hop/%1").arg(left);
    expected << QStringLiteral("/setup.exe");
    QCOMPARE(paths.join(" "), expected.join(" "));
}

// The connection breaks at half the body: the next try asks nginx for the
// rest and gets only that (206), or, where it serves no ranges, the whole
// file again (200); the file is right either way.
void NginxDownloadsTest::breakAtHalfContinues_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("ranges") << "/setup.exe" << 206;
    QTest::newRow("no ranges") << "/whole/setup.exe" << 200;
}

void NginxDownloadsTest::breakAtHalfContinues()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    TestKit::CuttingProxy proxy;
    proxy.cutAfter = m_body.size() / 2;
    QVERIFY(proxy.listen(m_port));
    const QString file = m_dir.filePath(QStringLiteral("resumed-%1.exe").arg(status));
    HttpDownload download;
    download.setRetryDelays({100});
    QSignalSpy retrying(&download, &HttpDownload::retrying);
    QTest::qWait(200);
    requested();
    QCOMPARE(download.get(proxy.address(path), file), HttpDownload::Result::Succeeded);
    QCOMPARE(TestKit::readFile(file), m_body);
    QCOMPARE(retrying.count(), 1);
    const qint64 kept = retrying[0][2].toLongLong();
    QVERIFY(kept > 0 && kept < m_body.size());
    QList<int> statuses;
    QList<qint64> bytes;
    QStringList paths;
    QTRY_VERIFY_WITH_TIMEOUT((paths += requested(statuses, bytes)).size() >= 2, 5000);
    QCOMPARE(paths, QStringList({path, path}));
    QCOMPARE(statuses[1], status);
    QCOMPARE(bytes[1], status == 206 ? m_body.size() - kept : m_body.size());
    QVERIFY(!QFile::exists(HttpDownload::partFile(file)) && !QFile::exists(HttpDownload::resumeFile(file)));
}

QTEST_GUILESS_MAIN(NginxDownloadsTest)
#include "tst_nginxdownloads.moc"
