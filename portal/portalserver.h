#pragma once

#include "portal/portaldata.h"
#include "portal/portalports.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QHttpServer;
class SessionServer;
class WebSite;

struct PortalOptions
{
    QString dataFile;                                  // empty: the built-in demo portal
    QString filesDir;                                  // static files of the web site
    QHostAddress listenAddress = QHostAddress::LocalHost; // session port and web site
    QString publicHost;                                // host in addresses handed out; empty: 127.0.0.1
};

// The whole local portal: session server, web site and the admin interface,
// which only ever listens on loopback.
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

    PortalOptions m_options;
    PortalPorts m_ports;
    QString m_error;
    SessionServer *m_sessions;
    WebSite *m_site;
    QHttpServer *m_admin;
    std::shared_ptr<const PortalData> m_data;
};
