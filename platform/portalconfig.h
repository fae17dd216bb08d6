#pragma once

#include <QString>

// Host names of the portal, read from "portal.ini" in the program folder,
// section [portal]. Without the file every host is the local portal, so a
// fresh checkout talks to tavrin-portal out of the box.
struct PortalConfig
{
    QString server = QStringLiteral("127.0.0.1"); // session host
    quint16 port = 6000;                          // session port
    // Web hosts, each "host" or "host:port", used behind "http://".
    QString web = QStringLiteral("127.0.0.1:8080");
    QString pay = QStringLiteral("127.0.0.1:8080");
    QString vip = QStringLiteral("127.0.0.1:8080");
    QString bbs = QStringLiteral("127.0.0.1:8080");
    QString reg = QStringLiteral("127.0.0.1:8080");
    QString partner = QStringLiteral("127.0.0.1:8080");
    QString update = QStringLiteral("127.0.0.1:8080");

    // Missing keys keep their defaults; a missing file gives the defaults.
    static PortalConfig load(const QString &iniPath);
    // load() of the program folder's "portal.ini".
    static PortalConfig fromProgramFolder();

    // "http://" + host + path; path starts with "/".
    static QString address(const QString &host, const QString &path);
    QString webAddress(const QString &path) const { return address(web, path); }
};
