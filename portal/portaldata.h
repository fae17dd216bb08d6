#pragma once

#include "protocol/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One account of the portal. The password itself is not kept: the client
// only ever sends its digest.
struct PortalAccount
{
    QString name;        // as written in the data file
    QByteArray nameGbk;  // as the client sends it
    QByteArray digest;   // MD5 of the password's GBK bytes, 32 upper-case hex digits
    qint32 id = 0;
};

// Accounts and catalog of the portal, read from one JSON file:
//   { "accounts": [ { "name", "password" | "passwordDigest", "id" } ],
//     "games":    [ { "id", "version", "name", "downloadAddress", "kind" } ],
//     "rooms":    [ { "gameId", "launchNumber", "name", "launchText" } ] }
// Everything is checked on reading, so that what the server sends always
// fits the client's records.
struct PortalData
{
    QList<PortalAccount> accounts;
    QList<GameEntry> games;   // in catalog order, download addresses complete
    QList<RoomEntry> rooms;

    // webPrefix ("http://127.0.0.1:8080") goes in front of download addresses
    // that start with "/", so the data file need not know the web port.
    static std::optional<PortalData> fromJson(const QByteArray &json, const QString &webPrefix,
                                              QString *error);
    static std::optional<PortalData> fromFile(const QString &path, const QString &webPrefix,
                                              QString *error);
    // The demo portal compiled into the program.
    static QByteArray builtInJson();

    // 32 upper-case hex digits of the MD5 of the password's bytes.
    static QByteArray passwordDigest(const QByteArray &passwordBytes);

    const PortalAccount *accountByName(const QByteArray &nameGbk) const;
    const PortalAccount *accountById(qint32 id) const;
};
