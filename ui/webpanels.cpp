#include "ui/webpanels.h"

#include <QFrame>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

WebPanels::WebPanels(QWidget *window, const PortalConfig &config, const QString &programFolder)
    : QObject(window)
    , m_config(config)
    , m_programFolder(programFolder)
{
    mainPageBrowser = MakePanel(window, mainPagePanel, 217, 208, 576, 385, false);
    mainPagePlaceholderBrowser = MakePanel(window, mainPagePlaceholderPanel, 217, 208, 576, 385, true);
    bannerBrowser = MakePanel(window, bannerPanel, 610, 20, 178, 44, false);
    bannerPlaceholderBrowser = MakePanel(window, bannerPlaceholderPanel, 610, 20, 178, 44, true);
    accountBrowser = MakePanel(window, accountPanel, 216, 111, 576, 90, false);

    connect(mainPageBrowser, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            OnMainPageLoaded();
        else
            OnMainPageFailed();
    });
    connect(bannerBrowser, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            OnBannerLoaded();
        else
            OnBannerFailed();
    });
    for (QWebEngineView *browser : {mainPageBrowser, bannerBrowser, bannerPlaceholderBrowser, mainPagePlaceholderBrowser, accountBrowser}) {
        connect(browser, &QWebEngineView::loadFinished, this, [browser](bool ok) {
            if (ok)
                TidyPage(browser);
        });
    }
}

QWebEngineView *WebPanels::MakePanel(QWidget *window, QFrame *&panel, int x, int y, int w, int h, bool visible)
{
    panel = new QFrame(window);
    panel->setGeometry(x, y, w, h);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    auto *browser = new QWebEngineView(panel);
    browser->setGeometry(1, 1, w - 2, h - 2);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    // The browser keeps the page's own white until the first paint.
    browser->page()->setBackgroundColor(Qt::white);
    panel->setVisible(visible);
    return browser;
}

void WebPanels::ShowStartPages()
{
    Navigate(mainPageBrowser, PortalAddress(QStringLiteral("/mini/main/")));
    NavigateLocal(mainPagePlaceholderBrowser, QStringLiteral("pages\\blank.html"));
    NavigateLocal(bannerPlaceholderBrowser, QStringLiteral("pages\\top.html"));
    NavigateLocal(accountBrowser, QStringLiteral("pages\\loading.html"));
    Navigate(bannerBrowser, PortalAddress(QStringLiteral("/mini/ad/top.htm")));
}

void WebPanels::NavigateLocal(QWebEngineView *browser, const QString &relative)
{
    QString path = relative;
    path.replace(u'\\', u'/');
    browser->setUrl(QUrl::fromLocalFile(m_programFolder + path));
}

void WebPanels::Navigate(QWebEngineView *browser, const QString &address)
{
    browser->setUrl(QUrl(address));
}

QString WebPanels::PortalAddress(const QString &path) const
{
    return m_config.webAddress(path);
}

void WebPanels::OnMainPageLoaded()
{
    if (!mainPagePlaceholderPanel->isHidden() && mainPageFlag) {
        mainPagePanel->show();
        mainPagePlaceholderPanel->hide();
    }
}

void WebPanels::OnMainPageFailed()
{
    NavigateLocal(mainPagePlaceholderBrowser, QStringLiteral("pages\\error.html"));
    mainPageFlag = false;
}

void WebPanels::OnBannerLoaded()
{
    if (!bannerPlaceholderPanel->isHidden() && bannerFlag) {
        bannerPanel->show();
        bannerPlaceholderPanel->hide();
    }
}

void WebPanels::OnBannerFailed()
{
    bannerFlag = false;
}

void WebPanels::TidyPage(QWebEngineView *browser)
{
    browser->page()->runJavaScript(QStringLiteral(
        "(function () {"
        "  var body = document.body;"
        "  if (!body) return;"
        "  body.setAttribute('scroll', 'no');"
        "  body.style.overflow = 'hidden';"
        "  body.style.border = 'none';"
        "})();"));
}
