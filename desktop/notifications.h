#pragma once

#include <QDBusConnection>
#include <QString>

// Tells the player something through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for news that must
// reach a player whose window is in the tray.
class DesktopNotifications
{
public:
    explicit DesktopNotifications(const QDBusConnection &bus = QDBusConnection::sessionBus());

    // False when no service is there to show it; the call does not wait for
    // the service's answer.
    bool notify(const QString &summary, const QString &body);

private:
    QDBusConnection m_bus;
};
