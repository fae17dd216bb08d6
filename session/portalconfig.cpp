#include "session/portalconfig.h"

QString PortalConfig::address(const QString &site, const QString &path)
{
    QString base = site;
    while (base.endsWith(u'/'))
        base.chop(1);
    return QStringLiteral("http://") + base + path;
}

QString PortalConfig::pageAddress(const QString &site, const QString &query)
{
    const QString page = site.contains(u'/') ? site : site + u'/';
    return QStringLiteral("http://") + page + query;
}
