#include "platform/portalconfig.h"

#include "platform/inifile.h"
#include "platform/programfolder.h"

namespace {

// Fills in the keys this file has; the others stay as they are.
void apply(const QString &iniPath, PortalConfig &config)
{
    // The same reader as "set.ini": names match without regard to case, and a
    // value is taken as written (a comma or a semicolon in it is no list).
    IniFile ini(iniPath);
    if (!ini.load())
        return;
    const QByteArray section = "portal";
    auto text = [&](const char *key, QString &field) {
        const QString value = QString::fromUtf8(ini.value(section, key).value_or(QByteArray())).trimmed();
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
    const int port = ini.readInt(section, "port", config.port);
    if (port > 0 && port <= 65535)
        config.port = quint16(port);
}

} // namespace

PortalConfig PortalConfig::load(const QString &iniPath)
{
    return load(QStringList {iniPath});
}

PortalConfig PortalConfig::load(const QStringList &iniPaths)
{
    PortalConfig config;
    // The last file goes first, so that each earlier one overrides it.
    for (auto it = iniPaths.crbegin(); it != iniPaths.crend(); ++it)
        apply(*it, config);
    return config;
}

PortalConfig PortalConfig::fromProgramFolder()
{
    return load(ProgramFolder::current().portalIni);
}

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
