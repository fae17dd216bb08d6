#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <optional>

struct PortalPorts
{
    quint16 session = 6000;
    quint16 web = 8080;
    quint16 admin = 8081;
};

// The line tavrin-portal prints once it listens, for whoever started it on
// ports of its own choosing: "tavrin-portal listening: session=N web=N admin=N".
inline QByteArray listeningLine(const PortalPorts &ports)
{
    return QStringLiteral("tavrin-portal listening: session=%1 web=%2 admin=%3")
        .arg(ports.session)
        .arg(ports.web)
        .arg(ports.admin)
        .toLatin1();
}

// The ports of the first listening line in text.
inline std::optional<PortalPorts> parseListeningLine(const QString &text)
{
    static const QRegularExpression listening(
        QStringLiteral("tavrin-portal listening: session=(\\d+) web=(\\d+) admin=(\\d+)"));
    const QRegularExpressionMatch match = listening.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return PortalPorts{quint16(match.captured(1).toUInt()), quint16(match.captured(2).toUInt()),
                       quint16(match.captured(3).toUInt())};
}
