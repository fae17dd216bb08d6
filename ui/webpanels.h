#pragma once

#include "platform/portalconfig.h"

#include <QObject>
#include <QString>

class QFrame;
class QWebEngineView;
class QWidget;

// The five web panels of the main window. Each remote page has a local
// placeholder that stays in front until the remote page has loaded once; a
// main page that fails shows the local error page instead.
class WebPanels : public QObject
{
    Q_OBJECT

public:
    WebPanels(QWidget *window, const PortalConfig &config, const QString &programFolder);

    QFrame *mainPagePanel = nullptr; // main portal page
    QFrame *bannerPanel = nullptr; // top banner
    QFrame *bannerPlaceholderPanel = nullptr; // placeholder of the banner
    QFrame *mainPagePlaceholderPanel = nullptr; // placeholder of the main page
    QFrame *accountPanel = nullptr; // account panel over the login box
    QWebEngineView *mainPageBrowser = nullptr;
    QWebEngineView *bannerBrowser = nullptr;
    QWebEngineView *bannerPlaceholderBrowser = nullptr;
    QWebEngineView *mainPagePlaceholderBrowser = nullptr;
    QWebEngineView *accountBrowser = nullptr;

    bool mainPageFlag = true;
    bool bannerFlag = true;

    // Every time the main window becomes visible.
    void ShowStartPages();

    // A local page of the "pages" folder, e.g. "pages\\loading.html".
    void NavigateLocal(QWebEngineView *browser, const QString &relative);
    void Navigate(QWebEngineView *browser, const QString &address);
    // The portal web site's address of the path ("/mini/main/").
    QString PortalAddress(const QString &path) const;

    // Navigation events, by browser.
    void OnMainPageLoaded();
    void OnMainPageFailed();
    void OnBannerLoaded();
    void OnBannerFailed();

    // No scroll bars and no border: the page sits in the skin.
    static void TidyPage(QWebEngineView *browser);

private:
    QWebEngineView *MakePanel(QWidget *window, QFrame *&panel, int x, int y, int w, int h, bool visible);

    PortalConfig m_config;
    QString m_programFolder;
};
