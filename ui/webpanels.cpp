#include "ui/webpanels.h"

#include "ui/panelpage.h"
#include "ui/uilog.h"

#include <QEvent>
#include <QFrame>
#include <QWebEngineView>

WebPanels::WebPanels(QWidget *window, const PortalConfig &config, const QString &programFolder)
    : QObject(window)
    , m_config(config)
    , m_programFolder(programFolder)
{
    MakePanel(MainPage, window, 217, 208, 576, 385, false);
    MakePanel(MainPagePlaceholder, window, 217, 208, 576, 385, true);
    MakePanel(Banner, window, 610, 20, 178, 44, false);
    MakePanel(BannerPlaceholder, window, 610, 20, 178, 44, true);
    MakePanel(Account, window, 216, 111, 576, 90, false);
    // The remote pages load behind their placeholders.
    m_panels[MainPage].loadsWhileHidden = true;
    m_panels[Banner].loadsWhileHidden = true;
}

void WebPanels::MakePanel(Panel which, QWidget *window, int x, int y, int w, int h, bool visible)
{
    auto *panel = new QFrame(window);
    panel->setGeometry(x, y, w, h);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    panel->setVisible(visible);
    panel->installEventFilter(this);
    m_panels[which].frame = panel;
}

void WebPanels::MakeBrowser(Panel which)
{
    PanelState &state = m_panels[which];
    auto *browser = new QWebEngineView(state.frame);
    auto *page = new PanelPage(browser);
    browser->setPage(page);
    browser->setGeometry(1, 1, state.frame->width() - 2, state.frame->height() - 2);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    // The panel's white until the page paints.
    page->setBackgroundColor(Qt::white);
    state.browser = browser;

    switch (which) {
    case MainPage:
        connect(page, &PanelPage::navigationCommitted, this, &WebPanels::OnMainPageCommitted);
        connect(page, &PanelPage::navigationFailed, this, &WebPanels::OnMainPageFailed);
        break;
    case Banner:
        connect(page, &PanelPage::navigationCommitted, this, &WebPanels::OnBannerCommitted);
        connect(page, &PanelPage::navigationFailed, this, &WebPanels::OnBannerFailed);
        break;
    default:
        break;
    }
    connect(page, &PanelPage::loadCompleted, this, [this, which] { m_panels[which].swappedThisLoad = false; });
    browser->show();
}

void WebPanels::StartBrowsers()
{
    if (m_started)
        return;
    m_started = true;
    for (int which = 0; which < PanelCount; ++which)
        LoadIfDue(Panel(which));
}

void WebPanels::LoadIfDue(Panel which)
{
    PanelState &state = m_panels[which];
    if (!m_started || !state.pending || (state.frame->isHidden() && !state.loadsWhileHidden))
        return;
    if (!state.browser)
        MakeBrowser(which);
    state.pending = false;
    state.swappedThisLoad = false;
    state.browser->setUrl(state.address);
}

bool WebPanels::eventFilter(QObject *watched, QEvent *event)
{
    for (int which = 0; which < PanelCount; ++which) {
        if (m_panels[which].frame != watched)
            continue;
        if (event->type() == QEvent::Show)
            LoadIfDue(Panel(which));
        else if (event->type() == QEvent::Hide && m_panels[which].frame->isHidden())
            ReleaseBrowser(Panel(which));
    }
    return QObject::eventFilter(watched, event);
}

void WebPanels::ReleaseBrowser(Panel which)
{
    // A hidden local page is of no use until its panel is shown again, when
    // it loads anew; kept, a page hidden while it was being drawn for the
    // first time left the engine's compositor ticking 60 times a second.
    PanelState &state = m_panels[which];
    if (state.loadsWhileHidden || !state.browser)
        return;
    state.browser->hide();
    state.browser->deleteLater();
    state.browser = nullptr;
    state.pending = !state.address.isEmpty();
}

void WebPanels::ShowStartPages()
{
    Navigate(MainPage, PortalAddress(QStringLiteral("/mini/main/")));
    NavigateLocal(MainPagePlaceholder, QStringLiteral("pages\\blank.html"));
    NavigateLocal(BannerPlaceholder, QStringLiteral("pages\\top.html"));
    NavigateLocal(Account, QStringLiteral("pages\\loading.html"));
    Navigate(Banner, PortalAddress(QStringLiteral("/mini/ad/top.htm")));
}

void WebPanels::RetryFailedPages()
{
    if (!mainPageFlag) {
        mainPageFlag = true;
        Navigate(MainPage, PortalAddress(QStringLiteral("/mini/main/")));
    }
    if (!bannerFlag) {
        bannerFlag = true;
        Navigate(Banner, PortalAddress(QStringLiteral("/mini/ad/top.htm")));
    }
}

void WebPanels::SetAccountPanelVisible(bool visible)
{
    m_panels[Account].frame->setVisible(visible);
}

void WebPanels::LoadAccountPanel(const QUrl &address)
{
    Navigate(Account, address);
}

void WebPanels::NavigateLocal(Panel which, const QString &relative)
{
    QString path = relative;
    path.replace(u'\\', u'/');
    Navigate(which, QUrl::fromLocalFile(m_programFolder + path));
}

void WebPanels::Navigate(Panel which, const QUrl &address)
{
    PanelState &state = m_panels[which];
    state.address = address;
    state.pending = true;
    LoadIfDue(which);
}

QUrl WebPanels::PortalAddress(const QString &path) const
{
    return QUrl(m_config.webAddress(path));
}

void WebPanels::Swap(Panel remote, Panel placeholder, bool flag)
{
    if (m_panels[placeholder].frame->isHidden() || !flag)
        return;
    m_panels[remote].frame->show();
    m_panels[placeholder].frame->hide();
    m_panels[remote].swappedThisLoad = true;
    qCDebug(lcUi) << "remote page in front:" << m_panels[remote].address;
}

void WebPanels::Unswap(Panel remote, Panel placeholder)
{
    // The load that swapped the page in failed after all (an answer of the
    // server that is an error): the placeholder comes back.
    if (!m_panels[remote].swappedThisLoad)
        return;
    m_panels[remote].swappedThisLoad = false;
    m_panels[placeholder].frame->show();
    m_panels[remote].frame->hide();
}

void WebPanels::OnMainPageCommitted()
{
    Swap(MainPage, MainPagePlaceholder, mainPageFlag);
}

void WebPanels::OnMainPageFailed()
{
    NavigateLocal(MainPagePlaceholder, QStringLiteral("pages\\error.html"));
    mainPageFlag = false;
    Unswap(MainPage, MainPagePlaceholder);
}

void WebPanels::OnBannerCommitted()
{
    Swap(Banner, BannerPlaceholder, bannerFlag);
}

void WebPanels::OnBannerFailed()
{
    bannerFlag = false;
    Unswap(Banner, BannerPlaceholder);
}
