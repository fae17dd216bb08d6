#pragma once

#include <QString>

// Where the portal is: its session host and its web sites (read from
// "portal.ini" by the application). The defaults are the local portal, so a
// fresh checkout talks to tavrin-portal out of the box.
struct PortalConfig
{
    QString server = QStringLiteral("127.0.0.1"); // session host
    quint16 port = 6000;                          // session port
    // Web sites, each "host" or "host:port", either followed by a path, used
    // behind "http://". The local portal has a page for each button.
    QString web = QStringLiteral("127.0.0.1:8080");
    QString pay = QStringLiteral("127.0.0.1:8080/pay/");
    QString vip = QStringLiteral("127.0.0.1:8080/vip/");
    QString bbs = QStringLiteral("127.0.0.1:8080/bbs/");
    QString reg = QStringLiteral("127.0.0.1:8080/reg/");
    QString partner = QStringLiteral("127.0.0.1:8080");
    QString update = QStringLiteral("127.0.0.1:8080");

    // "http://" + site + path; path starts with "/", and a site that ends in
    // "/" does not double it.
    static QString address(const QString &site, const QString &path);
    // The page a button opens: the site as written, or its root when it
    // names no path; query ("?ez") follows.
    static QString pageAddress(const QString &site, const QString &query = QString());
    QString webAddress(const QString &path) const { return address(web, path); }
};
