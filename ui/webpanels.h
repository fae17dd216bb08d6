#pragma once

#include "session/portalconfig.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <array>

class Browser;
class QFrame;
class QWidget;

// The five web panels of the main window. Each remote page has a local
// placeholder that stays in front until the remote page has been committed;
// a main page that fails shows the local error page instead.
//
// The panels exist from the start; their browsers, and with them the web
// engine module, only once startBrowsers() is called (after the window's
// first paint). Loads asked for before wait for it, and a hidden panel that only
// shows local pages loads when it is shown.
class WebPanels : public QObject
{
    Q_OBJECT

public:
    enum Panel {
        MainPage,            // the portal's main page
        MainPagePlaceholder, // in front of it; shows the error page
        Banner,              // the portal's top banner
        BannerPlaceholder,   // in front of it
        Account,             // account panel over the login box
        PanelCount
    };

    WebPanels(QWidget *window, const PortalConfig &config, const QString &programFolder);

    QFrame *panel(Panel which) const { return m_panels[which].frame; }
    // The browser's widget (a QWebEngineView); null until the panel's first
    // load, while a panel of local pages is hidden, and without the module.
    QWidget *browser(Panel which) const;
    // The page the panel shows, or will show once its browser exists.
    QUrl address(Panel which) const { return m_panels[which].address; }

    // The remote page's last load did not fail; a failed one is tried
    // again by retryFailedPages() and leaves its placeholder in front.
    bool mainPageReachable() const { return m_mainPageReachable; }
    bool bannerReachable() const { return m_bannerReachable; }

    void startBrowsers();
    bool browsersStarted() const { return m_started; }

    // Every time the main window becomes visible.
    void showStartPages();
    // The portal was reached with a login: pages that failed earlier in the
    // run get another chance to replace their placeholders.
    void retryFailedPages();

    void setAccountPanelVisible(bool visible);
    void loadAccountPanel(const QUrl &address);

    // A local page of the "pages" folder, e.g. "pages/loading.html".
    void navigateLocal(Panel which, const QString &relative);
    void navigate(Panel which, const QUrl &address);
    // The portal web site's address of the path ("/mini/main/").
    QUrl portalAddress(const QString &path) const;

    // Navigation events of the two remote pages.
    void onMainPageCommitted();
    void onMainPageFailed();
    void onBannerCommitted();
    void onBannerFailed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct PanelState
    {
        QFrame *frame = nullptr;
        Browser *browser = nullptr;
        QUrl address;
        bool pending = false;        // address not yet handed to the browser
        bool loadsWhileHidden = false;
        bool swappedThisLoad = false; // remote pages: swapped in by the load still running
    };

    void makePanel(Panel which, QWidget *window, int x, int y, int w, int h, bool visible);
    // False without the web engine module.
    bool makeBrowser(Panel which);
    void loadIfDue(Panel which);
    void releaseBrowser(Panel which);
    // Shows the remote page in place of its placeholder, while the flag allows.
    void swap(Panel remote, Panel placeholder, bool flag);
    void unswap(Panel remote, Panel placeholder);

    std::array<PanelState, PanelCount> m_panels;
    PortalConfig m_config;
    QString m_programFolder;
    bool m_started = false;
    bool m_mainPageReachable = true;
    bool m_bannerReachable = true;
};
