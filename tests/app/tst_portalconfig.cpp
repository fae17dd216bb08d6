#include "app/portalconfigfile.h"
#include "tests/common/testkit.h"

#include <QTemporaryDir>
#include <QTest>

class PortalConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesTheLocalPortal()
    {
        const PortalConfig config = PortalConfigFile::load(QStringLiteral("/nonexistent/portal.ini"));
        QCOMPARE(config.server, QStringLiteral("127.0.0.1"));
        QCOMPARE(config.port, quint16(6000));
        QCOMPARE(config.webAddress(QStringLiteral("/mini/main/")), QStringLiteral("http://127.0.0.1:8080/mini/main/"));
        QCOMPARE(config.partner, QStringLiteral("127.0.0.1:8080"));
        QCOMPARE(PortalConfig::pageAddress(config.pay), QStringLiteral("http://127.0.0.1:8080/pay/"));
        QCOMPARE(PortalConfig::pageAddress(config.vip), QStringLiteral("http://127.0.0.1:8080/vip/"));
        QCOMPARE(PortalConfig::pageAddress(config.bbs), QStringLiteral("http://127.0.0.1:8080/bbs/"));
        QCOMPARE(PortalConfig::pageAddress(config.reg), QStringLiteral("http://127.0.0.1:8080/reg/"));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("mainPage");
        QTest::newRow("host") << "bbs.example" << "http://bbs.example/" << "http://bbs.example/mini/main/";
        QTest::newRow("host and port") << "a.example:81" << "http://a.example:81/" << "http://a.example:81/mini/main/";
        QTest::newRow("with a path") << "a.example/pay/" << "http://a.example/pay/" << "http://a.example/pay/mini/main/";
        QTest::newRow("path without slash") << "a.example:81/vip" << "http://a.example:81/vip"
                                            << "http://a.example:81/vip/mini/main/";
    }

    void addresses()
    {
        QFETCH(QString, site);
        QTEST(PortalConfig::pageAddress(site), "page");
        QTEST(PortalConfig::address(site, QStringLiteral("/mini/main/")), "mainPage");
        // A suffix is appended to the page address unchanged.
        QCOMPARE(PortalConfig::pageAddress(site, QStringLiteral("?ez")), PortalConfig::pageAddress(site) + "?ez");
    }

    void readsTheFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("bbs");

        // Windows line ends are read like plain newlines.
        QTest::newRow("every key") << QByteArray("[portal]\r\nserver=portal.example\r\nport=6100\r\n"
                                                 "web=www.example:81\r\nbbs=bbs.example\r\n")
                                   << "portal.example" << 6100 << "www.example:81" << "bbs.example";
        QTest::newRow("names in any case") << QByteArray("[Portal]\nSERVER=a.example\nPort=7000\n")
                                           << "a.example" << 7000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
        // Lines starting with ";" are skipped, and blanks around the key and the value are
        // trimmed.
        QTest::newRow("comment lines and blanks") << QByteArray("; hosts\n[portal]\n; server\n  server = b.example  \n")
                                                  << "b.example" << 6000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
        QTest::newRow("empty values keep defaults") << QByteArray("[portal]\nserver=\nweb=\nport=\n")
                                                    << "127.0.0.1" << 6000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
        // The value is kept whole rather than split at the comma.
        QTest::newRow("a comma is part of the value") << QByteArray("[portal]\nweb=a,b\n")
                                                      << "127.0.0.1" << 6000 << "a,b" << "127.0.0.1:8080/bbs/";
        QTest::newRow("port 0 keeps the default") << QByteArray("[portal]\nport=0\n")
                                                  << "127.0.0.1" << 6000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
        QTest::newRow("port above 65535") << QByteArray("[portal]\nport=70000\n")
                                          << "127.0.0.1" << 6000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
        QTest::newRow("port not a number") << QByteArray("[portal]\nport=abc\n")
                                           << "127.0.0.1" << 6000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
        // Keys outside the portal section are ignored even when their names match.
        QTest::newRow("other section only") << QByteArray("[other]\nserver=c.example\n")
                                            << "127.0.0.1" << 6000 << "127.0.0.1:8080" << "127.0.0.1:8080/bbs/";
    }

    void readsTheFile()
    {
        QFETCH(QByteArray, ini);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("portal.ini"));
        // Each row writes its bytes to a fresh folder, so nothing carries over between rows.
        QVERIFY(TestKit::writeFile(path, ini));
        const PortalConfig config = PortalConfigFile::load(path);
        QTEST(config.server, "server");
        QTEST(int(config.port), "port");
        QTEST(config.web, "web");
        QTEST(config.bbs, "bbs");
    }

    // An installed client: the player's file, then the installation's.
    void eachKeyFromTheFirstFileThatHasIt()
    {
        QTemporaryDir dir;
        const QString player = dir.filePath(QStringLiteral("player.ini"));
        const QString shared = dir.filePath(QStringLiteral("shared.ini"));
        QVERIFY(TestKit::writeFile(player, "[portal]\nserver=mine.example\nweb=\n"));
        // The player's web is empty, so web falls through to the shared file, as does port, which
        // the player's file lacks; server comes from the player's file.
        QVERIFY(TestKit::writeFile(shared, "[portal]\nserver=shared.example\nport=7000\nweb=www.example\n"));

        const PortalConfig both = PortalConfigFile::load(QStringList {player, shared});
        QCOMPARE(both.server, QStringLiteral("mine.example"));
        QCOMPARE(both.port, quint16(7000));
        QCOMPARE(both.web, QStringLiteral("www.example"));
        QCOMPARE(both.bbs, QStringLiteral("127.0.0.1:8080/bbs/"));

        // A missing first file is skipped, and the keys come from the next one.
        const PortalConfig sharedOnly = PortalConfigFile::load(QStringList {dir.filePath(QStringLiteral("none.ini")), shared});
        QCOMPARE(sharedOnly.server, QStringLiteral("shared.example"));
    }
};

QTEST_GUILESS_MAIN(PortalConfigTest)
#include "tst_portalconfig.moc"
