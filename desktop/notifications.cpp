/*
 * Shows desktop notifications by sending a Notify call on the D-Bus bus without waiting for a
 * reply, once the notification service is found registered on that bus.
 */
#include "desktop/notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// Left to the service's default.
constexpr int DefaultTimeout = -1;
} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus) : m_bus(bus) {}

bool DesktopNotifications::notify(const QString &summary, const QString &body)
{
    // Checking for the service first lets a desktop without one give false at once.
    if (!m_bus.isConnected() || !m_bus.interface() || !m_bus.interface()->isServiceRegistered(Service))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon
    // name, summary, body, no actions, no hints, timeout.
    call << QStringLiteral("tavrinhub") << uint(0) << QStringLiteral("tavrinhub") << summary << body << QStringList()
         << QVariantMap() << DefaultTimeout;
    return m_bus.send(call);
}
