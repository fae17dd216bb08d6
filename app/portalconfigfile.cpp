#include "app/portalconfigfile.h"

#include "store/inifile.h"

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

PortalConfig PortalConfigFile::load(const QString &iniPath)
{
    return load(QStringList {iniPath});
}

PortalConfig PortalConfigFile::load(const QStringList &iniPaths)
{
    PortalConfig config;
    // The last file goes first, so that each earlier one overrides it.
    for (auto it = iniPaths.crbegin(); it != iniPaths.crend(); ++it)
        apply(*it, config);
    return config;
}
