#pragma once

#include "protocol/frames.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct PortalData;

// The ServerFrames the portal sends, each exactly 129 bytes; every byte not
// set is zero. Builders taking text refuse text that does not fit its field
// and say why in error.
namespace PortalFrames {

QByteArray bytes(const ServerFrame &frame);

// Type 9, every game as type 6, every room as type 7, then type 10.
QByteArray catalog(const PortalData &data);

// Type 8: sub-code 1 and the user id, or sub-code 0.
QByteArray loginResult(bool success, qint32 userId = 0);

// Type 2; text and link are each at most 59 GBK bytes.
std::optional<QByteArray> notice(const QString &text, const QString &link, QString *error);

// Type 3.
QByteArray messageWindow();

// Type 11; at most 119 GBK bytes.
std::optional<QByteArray> openAddress(const QString &address, QString *error);

// Type 1 with sub-code 2 and the digest of the new client.
std::optional<QByteArray> clientUpdate(const QByteArray &digestHex, QString *error);

// Any frame from its hex text: at most 129 bytes, the rest zero.
std::optional<QByteArray> fromHex(const QByteArray &hex, QString *error);

} // namespace PortalFrames
