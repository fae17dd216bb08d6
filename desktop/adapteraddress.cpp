#include "desktop/adapteraddress.h"

#include <QNetworkInterface>

std::optional<AdapterAddressSource::Address> SystemAdapterAddress::firstAdapterAddress() const
{
    // The first entry is often a virtual device that is down; skip to the
    // first one that can carry traffic.
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if ((flags & wanted) != wanted || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const QStringList parts = iface.hardwareAddress().split(QLatin1Char(':'));
        if (parts.size() != 6)
            continue;
        Address address;
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            const uint value = parts[i].toUInt(&ok, 16);
            ok = ok && parts[i].size() == 2 && value <= 0xFF;
            address[size_t(i)] = uint8_t(value);
        }
        if (ok)
            return address;
    }
    return std::nullopt;
}
