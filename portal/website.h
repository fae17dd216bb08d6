#pragma once

#include "portal/demodownloads.h"
#include "portal/httpguard.h"
#include "portal/portaldata.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

// The portal's web site: the pages the client embeds, the account page, the
// root pages its buttons open, and static files (setup programs, the client
// update) from a folder.
class WebSite : public QObject
{
    Q_OBJECT
public:
    explicit WebSite(QString filesDir, QObject *parent = nullptr);
    ~WebSite() override;

    // The chosen port, or 0 when the port cannot be had.
    quint16 listen(const QHostAddress &address, quint16 port, const HttpLimits &limits = {});
    // The web port's listener once it listens.
    Listener *listener() const { return m_listener; }

    void setData(std::shared_ptr<const PortalData> data)
    {
        m_downloads.setData(data);
        m_data = std::move(data);
    }
    DemoDownloads &downloads() { return m_downloads; }
    // Text of the message window page.
    void setMessage(const QString &title, const QString &text);

    const QString &filesDir() const { return m_filesDir; }
    // Local file behind a site path, or empty when there is none (or the path
    // would leave the files folder).
    QString localFile(const QString &sitePath) const;

private:
    QHttpServerResponse accountPage(const QHttpServerRequest &request) const;
    QHttpServerResponse fileOrMissing(const QHttpServerRequest &request) const;
    QString mainPage() const;
    QString homePage(bool partner) const;

    QHttpServer *m_http;
    Listener *m_listener = nullptr;
    QString m_filesDir;
    DemoDownloads m_downloads;
    std::shared_ptr<const PortalData> m_data;
    QString m_messageTitle;
    QString m_messageText;
};
