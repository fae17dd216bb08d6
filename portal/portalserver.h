#pragma once

#include "portal/httpguard.h"
#include "portal/loginthrottle.h"
#include "portal/portaldata.h"
#include "portal/portalports.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class SessionServer;
class WebSite;

struct PortalOptions
{
    QString dataFile;                                  // empty: the built-in demo portal
    QString filesDir;                                  // static files of the web site
    QHostAddress listenAddress = QHostAddress::LocalHost; // session port and web site
    QString publicHost;                                // host in addresses handed out; empty: 127.0.0.1
    HttpLimits httpLimits;                             // web site and admin interface
    // Session connections one address may hold: generous, for the players
    // of a whole internet café behind one address; 0 for any number.
    int sessionConnectionsPerAddress = 256;
    LoginLimits loginLimits;                           // how failed logins slow down the next ones
};

// The whole local portal: session server, web site and the admin interface.
// The admin interface only ever listens on loopback and answers only
// requests that name a loopback host, come from no other web origin and
// carry the admin token (Authorization: Bearer TOKEN), so that neither a web
// page in the operator's browser nor DNS rebinding can reach it.
class PortalServer : public QObject
{
    Q_OBJECT
public:
    explicit PortalServer(PortalOptions options, QObject *parent = nullptr);
    ~PortalServer() override;
    PortalServer(const PortalServer &) = delete;
    PortalServer &operator=(const PortalServer &) = delete;

    // Listens on the requested ports (0: any free one) and reads the data.
    // Returns the ports in use, or nothing with errorString() set.
    std::optional<PortalPorts> start(PortalPorts requested = {});
    QString errorString() const { return m_error; }
    PortalPorts ports() const { return m_ports; }

    // A new random token for every run of the portal.
    const QByteArray &adminToken() const { return m_adminToken; }
    // Where tavrin-portal writes the token for the admin port, unless told otherwise.
    static QString defaultAdminTokenFile(quint16 adminPort);

    // "http://host:port" of the web site.
    QString webAddress() const;
    // The client update served as "/down/tavrinhub.exe".
    QString updateFile() const;

    SessionServer *sessions() const { return m_sessions; }
    WebSite *site() const { return m_site; }
    std::shared_ptr<const PortalData> data() const { return m_data; }

    // Frames to every answered client; returns how many got them.
    int push(const QByteArray &frames);
    // Reads the data file again; on success every client gets the new
    // catalog and the count is returned. A bad file changes nothing.
    std::optional<int> reloadCatalog(QString *error);
    // Gives a game a new version (until the data file is read again) and
    // sends every client the new catalog; nothing for an unknown game.
    std::optional<int> setGameVersion(qint32 id, qint32 version, QString *error);

private:
    // Reads the data file and hands it to the session server and the web
    // site together; a bad file changes nothing.
    bool loadData(QString *error);
    void installAdminRoutes();
    void installDownloadRoutes();
    void setData(std::shared_ptr<const PortalData> data);
    // Why a request may not use the admin interface, or nothing when it may.
    std::optional<QHttpServerResponse> adminRefusal(const QHttpServerRequest &request) const;
    // Every admin endpoint goes through adminRefusal first.
    template <typename Handler>
    void adminRoute(const char *path, QHttpServerRequest::Method method, Handler handler)
    {
        m_admin->route(path, method, [this, handler](const QHttpServerRequest &request) {
            if (auto refused = adminRefusal(request))
                return std::move(*refused);
            return handler(request);
        });
    }

    PortalOptions m_options;
    PortalPorts m_ports;
    QString m_error;
    SessionServer *m_sessions;
    WebSite *m_site;
    QHttpServer *m_admin;
    std::shared_ptr<const PortalData> m_data;
    QByteArray m_adminToken;
};
