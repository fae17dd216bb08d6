/*
 * Lays five white-framed web views over the window. Pairs share a place: a local placeholder stays
 * shown until its remote page first loads, and a failed load leaves the placeholder up for good.
 * Every finished load also hides the page's scroll bars and border.
 */
#include "app/webpanels.h"

#include <QFrame>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

WebPanels::WebPanels(QWidget *window, const PortalConfig &config, const QString &programFolder)
    : QObject(window)
    , m_config(config)
    , m_programFolder(programFolder)
{
    // Panels 1 and 4 cover the same area, with 4 visible first; 2 and 3 likewise, with 3 visible;
    // panel 5 starts hidden.
    CppWebBrowser1 = MakePanel(window, Panel1, 217, 208, 576, 385, false);
    CppWebBrowser4 = MakePanel(window, Panel4, 217, 208, 576, 385, true);
    CppWebBrowser2 = MakePanel(window, Panel2, 610, 20, 178, 44, false);
    CppWebBrowser3 = MakePanel(window, Panel3, 610, 20, 178, 44, true);
    CppWebBrowser5 = MakePanel(window, Panel5, 216, 111, 576, 90, false);

    connect(CppWebBrowser1, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            CppWebBrowser1NavigateComplete2();
        else
            CppWebBrowser1NavigateError();
    });
    connect(CppWebBrowser2, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            CppWebBrowser2NavigateComplete2();
        else
            CppWebBrowser2NavigateError();
    });
    // Connected after the handlers above, so for browsers 1 and 2 the panel swap runs before the
    // page is tidied.
    for (QWebEngineView *browser : {CppWebBrowser1, CppWebBrowser2, CppWebBrowser3, CppWebBrowser4, CppWebBrowser5}) {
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
    // Inset by one pixel on each side so the white panel shows as a border: a 576 by 385 panel
    // holds a 574 by 383 view.
    browser->setGeometry(1, 1, w - 2, h - 2);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    // The browser keeps the page's own white until the first paint.
    browser->page()->setBackgroundColor(Qt::white);
    panel->setVisible(visible);
    return browser;
}

void WebPanels::ShowStartPages()
{
    // The remote pages load while the local placeholders in panels 4 and 3 are on show.
    Navigate(CppWebBrowser1, PortalAddress(QStringLiteral("/mini/main/")));
    NavigateLocal(CppWebBrowser4, QStringLiteral("pages\\blank.html"));
    NavigateLocal(CppWebBrowser3, QStringLiteral("pages\\top.html"));
    NavigateLocal(CppWebBrowser5, QStringLiteral("pages\\loading.html"));
    Navigate(CppWebBrowser2, PortalAddress(QStringLiteral("/mini/ad/top.htm")));
}

void WebPanels::NavigateLocal(QWebEngineView *browser, const QString &relative)
{
    QString path = relative;
    // The program folder is joined without a separator, so it must end in one; "pages\\top.html"
    // becomes "pages/top.html".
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

void WebPanels::CppWebBrowser1NavigateComplete2()
{
    // Panel 4 is hidden after the first swap, so later loads change nothing; a cleared flag keeps
    // panel 4 up.
    if (!Panel4->isHidden() && mainPageFlag) {
        Panel1->show();
        Panel4->hide();
    }
}

void WebPanels::CppWebBrowser1NavigateError()
{
    // Seen only while panel 4 is still shown; after a swap, panel 1 stays up.
    NavigateLocal(CppWebBrowser4, QStringLiteral("pages\\error.html"));
    mainPageFlag = false;
}

void WebPanels::CppWebBrowser2NavigateComplete2()
{
    if (!Panel3->isHidden() && bannerFlag) {
        Panel2->show();
        Panel3->hide();
    }
}

void WebPanels::CppWebBrowser2NavigateError()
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
