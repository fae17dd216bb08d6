#include "catalog/installed.h"

#include "platform/registry.h"

namespace {

// A value of another kind than text reads as missing, for every value.
QString textValue(const Registry &registry, const QString &key, const QString &name)
{
    const RegistryValue value = registry.value(key, name);
    return value.kind == RegistryValue::String ? value.text : QString();
}

void readVersion(const Registry &registry, const QString &key, int32_t &version)
{
    int32_t read = 0;
    if (ParseInstalledVersion(textValue(registry, key, QStringLiteral("Version")), read))
        version = read;
}

} // namespace

QString InstalledGameKey(int32_t id)
{
    return QStringLiteral("Software\\Tavrn\\InstalledGame\\") + QString::number(id);
}

bool ParseInstalledVersion(const QString &text, int32_t &version)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok)
        version = value;
    return ok;
}

QString LookupInstalledGame(const Registry &registry, int32_t id, int32_t &installedVersion)
{
    const QString key = InstalledGameKey(id);
    if (!registry.keyExists(key))
        return QString();
    readVersion(registry, key, installedVersion);
    return textValue(registry, key, QStringLiteral("GamePath"));
}

InstalledIcon ReadInstalledIcon(const Registry &registry, int32_t id)
{
    InstalledIcon icon;
    const QString key = InstalledGameKey(id);
    if (!registry.keyExists(key))
        return icon;
    icon.keyOpened = true;
    icon.gameIcon = textValue(registry, key, QStringLiteral("GameIcon"));
    readVersion(registry, key, icon.installedVersion);
    return icon;
}
