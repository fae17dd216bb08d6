#include "platform/portalconfig.h"

#include "platform/programfolder.h"

#include <QSettings>

PortalConfig PortalConfig::load(const QString &iniPath)
{
    PortalConfig config;
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("portal"));
    auto text = [&ini](const char *key, QString &field) {
        const QString value = ini.value(QLatin1String(key)).toString().trimmed();
        if (!value.isEmpty())
            field = value;
    };
    text("server", config.server);
    text("web", config.web);
    text("pay", config.pay);
    text("vip", config.vip);
    text("bbs", config.bbs);
    text("reg", config.reg);
    text("partner", config.partner);
    text("update", config.update);
    bool ok = false;
    const uint port = ini.value(QStringLiteral("port")).toUInt(&ok);
    if (ok && port > 0 && port <= 65535)
        config.port = quint16(port);
    return config;
}

PortalConfig PortalConfig::fromProgramFolder()
{
    return load(ProgramFolder::file(QStringLiteral("portal.ini")));
}

QString PortalConfig::address(const QString &host, const QString &path)
{
    return QStringLiteral("http://") + host + path;
}
