// The admin endpoints that drive installs and updates: a game's version and
// the download throttle.
#include "portal/portalframes.h"
#include "portal/portallog.h"
#include "portal/portalserver.h"
#include "portal/website.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

using Status = QHttpServerResponse::StatusCode;

// Serializes the object as compact JSON with a trailing newline; the status defaults to 200.
QHttpServerResponse answer(const QJsonObject &object, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
                               QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n', status);
}

// Every refusal is logged and answered as 400 with a JSON object holding the message under
// "error".
QHttpServerResponse refused(const QString &message)
{
    qCWarning(lcPortal).noquote() << "admin: refused -" << message;
    return answer({{QStringLiteral("error"), message}}, Status::BadRequest);
}

// Parameters from the query or a form body.
QString parameter(const QHttpServerRequest &request, const QString &name)
{
    // Looks in a form body first, then a JSON body, then the URL query. '+' is turned into a space
    // before decoding, so form-encoded spaces survive while an encoded "%2B" still gives '+'.
    const QUrlQuery form(QString::fromUtf8(request.body()).replace(u'+', u' '));
    if (form.hasQueryItem(name))
        return form.queryItemValue(name, QUrl::FullyDecoded);
    // A body that is not a JSON object gives an empty object here, so the lookup falls through to
    // the query.
    const QJsonObject object = QJsonDocument::fromJson(request.body()).object();
    if (object.contains(name))
        return object.value(name).toVariant().toString();
    return request.query().queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

std::optional<int> PortalServer::setGameVersion(qint32 id, qint32 version, QString *error)
{
    // With no catalog loaded this returns nullopt without setting error.
    if (!m_data)
        return std::nullopt;
    // The shared catalog is const, so a copy is changed and then swapped in whole.
    PortalData data = *m_data;
    bool found = false;
    // The loop does not stop at the first match, so every entry with this id gets the new version.
    for (GameEntry &game : data.games) {
        if (game.id == id) {
            game.version = version;
            found = true;
        }
    }
    if (!found) {
        if (error)
            *error = QStringLiteral("no game %1 in the catalog").arg(id);
        return std::nullopt;
    }
    // The catalog is pushed only after setData, so it is built from the new data; push's result is
    // what the route reports as the client count.
    setData(std::make_shared<const PortalData>(std::move(data)));
    return push(PortalFrames::catalog(*m_data));
}

void PortalServer::installDownloadRoutes()
{
    using Method = QHttpServerRequest::Method;
    adminRoute("/version", Method::Post, [this](const QHttpServerRequest &request) {
        bool ok = false;
        const qint32 id = parameter(request, QStringLiteral("id")).toInt(&ok);
        if (!ok)
            return refused(QStringLiteral("a game id is needed"));
        // An unknown id leaves current at 0, so the default version would be 1; setGameVersion
        // then refuses the id anyway.
        qint32 current = 0;
        for (const GameEntry &game : m_data->games)
            if (game.id == id)
                current = game.version;
        const QString given = parameter(request, QStringLiteral("version"));
        // With no version given, ok keeps its true value from the id parse, and current 3 becomes
        // 4.
        const qint32 version = given.isEmpty() ? current + 1 : given.toInt(&ok);
        if (!ok)
            return refused(QStringLiteral("the version must be a number"));
        QString error;
        const auto clients = setGameVersion(id, version, &error);
        if (!clients)
            return refused(error);
        qCInfo(lcPortal).noquote() << "admin: game" << id << "now version" << version << "- catalog sent to"
                                   << *clients << "clients";
        return answer({{QStringLiteral("game"), id}, {QStringLiteral("version"), version},
                       {QStringLiteral("clients"), *clients}});
    });
    adminRoute("/throttle", Method::Post, [this](const QHttpServerRequest &request) {
        bool ok = false;
        // The rate must parse as a 64-bit integer and must not be negative; 0 lifts the limit.
        const qint64 rate = parameter(request, QStringLiteral("rate")).toLongLong(&ok);
        if (!ok || rate < 0)
            return refused(QStringLiteral("rate: bytes per second, 0 for no limit"));
        m_site->downloads().setThrottle(rate);
        qCInfo(lcPortal).noquote() << "admin: downloads" << (rate ? QStringLiteral("throttled to %1 bytes/s").arg(rate)
                                                                  : QStringLiteral("unthrottled"));
        return answer({{QStringLiteral("rate"), rate}});
    });
}
