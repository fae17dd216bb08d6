/*
 * Keeps five white frames on the window, each of which may hold a browser that is made only when
 * needed. navigate() stores an address as pending, and loadIfDue() loads it only after
 * startBrowsers() has run and only while its frame is visible, unless the panel loads while
 * hidden. An event filter loads a panel when its frame is shown and frees its browser when the
 * frame is hidden. The remote main page and the banner load behind placeholders that cover the
 * same rectangle. Their commit and failure callbacks move a remote page in front of its
 * placeholder or put the placeholder back.
 */
#include "ui/webpanels.h"

#include "ui/heapreturn.h"

#include "ui/uilog.h"
#include "ui/webengine.h"

#include <QEvent>
#include <QFrame>

WebPanels::WebPanels(QWidget *window, const PortalConfig &config, const QString &programFolder)
    : QObject(window)
    , m_config(config)
    , m_programFolder(programFolder)
{
    makePanel(MainPage, window, 217, 208, 576, 385, false);
    // Same rectangle as MainPage and visible from the start, so it shows until a swap puts the
    // remote page in front.
    makePanel(MainPagePlaceholder, window, 217, 208, 576, 385, true);
    makePanel(Banner, window, 610, 20, 178, 44, false);
    makePanel(BannerPlaceholder, window, 610, 20, 178, 44, true);
    makePanel(Account, window, 216, 111, 576, 90, false);
    // The remote pages load behind their placeholders.
    m_panels[MainPage].loadsWhileHidden = true;
    m_panels[Banner].loadsWhileHidden = true;
}

void WebPanels::makePanel(Panel which, QWidget *window, int x, int y, int w, int h, bool visible)
{
    auto *panel = new QFrame(window);
    panel->setGeometry(x, y, w, h);
    // The empty frame paints white until a browser covers it.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    panel->setVisible(visible);
    panel->installEventFilter(this);
    m_panels[which].frame = panel;
}

QWidget *WebPanels::browser(Panel which) const
{
    return m_panels[which].browser ? m_panels[which].browser->widget() : nullptr;
}

bool WebPanels::makeBrowser(Panel which)
{
    WebEngine *engine = webEngine();
    // With no engine, the panel's address stays pending and its frame stays white.
    if (!engine)
        return false;
    BrowserEvents events;
    events.receiver = this;
    switch (which) {
    case MainPage:
        events.navigationCommitted = [this] { onMainPageCommitted(); };
        events.navigationFailed = [this] { onMainPageFailed(); };
        break;
    case Banner:
        events.navigationCommitted = [this] { onBannerCommitted(); };
        events.navigationFailed = [this] { onBannerFailed(); };
        break;
    default:
        break;
    }
    // Once a load has ended, a failure reported later no longer takes the page out of the front.
    events.loadCompleted = [this, which] {
        m_panels[which].swappedThisLoad = false;
        HeapReturn::instance().workEnded();
    };
    PanelState &state = m_panels[which];
    state.browser = engine->createBrowser(state.frame, events);
    QWidget *view = state.browser->widget();
    // A 1-pixel inset: a 576x385 frame holds a 574x383 view at (1, 1), so a white border of the
    // frame stays visible.
    view->setGeometry(1, 1, state.frame->width() - 2, state.frame->height() - 2);
    view->show();
    return true;
}

void WebPanels::startBrowsers()
{
    if (m_started)
        return;
    m_started = true;
    for (int which = 0; which < PanelCount; ++which)
        loadIfDue(Panel(which));
}

void WebPanels::loadIfDue(Panel which)
{
    PanelState &state = m_panels[which];
    // A panel waits when browsers have not started, when nothing is pending, or when its frame is
    // hidden and the panel may not load while hidden.
    if (!m_started || !state.pending || (state.frame->isHidden() && !state.loadsWhileHidden))
        return;
    if (!state.browser && !makeBrowser(which))
        return;
    // pending is cleared only once a browser exists, so a failed makeBrowser() leaves the load
    // queued.
    state.pending = false;
    state.swappedThisLoad = false;
    state.browser->load(state.address);
}

bool WebPanels::eventFilter(QObject *watched, QEvent *event)
{
    for (int which = 0; which < PanelCount; ++which) {
        if (m_panels[which].frame != watched)
            continue;
        // isHidden() is true only when the frame itself was hidden, so hiding the whole window
        // keeps its browsers.
        if (event->type() == QEvent::Show)
            loadIfDue(Panel(which));
        else if (event->type() == QEvent::Hide && m_panels[which].frame->isHidden())
            releaseBrowser(Panel(which));
    }
    return QObject::eventFilter(watched, event);
}

void WebPanels::releaseBrowser(Panel which)
{
    // A hidden local page is of no use until its panel is shown again, when
    // it loads anew; kept, a page hidden while it was being drawn for the
    // first time left the engine's compositor ticking 60 times a second.
    PanelState &state = m_panels[which];
    if (state.loadsWhileHidden || !state.browser)
        return;
    QWidget *view = state.browser->widget();
    view->hide();
    view->deleteLater();
    state.browser = nullptr;
    // The address is queued again, so the next Show reloads it. An empty address leaves nothing to
    // reload.
    state.pending = !state.address.isEmpty();
}

void WebPanels::showStartPages()
{
    navigate(MainPage, portalAddress(QStringLiteral("/mini/main/")));
    navigateLocal(MainPagePlaceholder, QStringLiteral("pages/blank.html"));
    navigateLocal(BannerPlaceholder, QStringLiteral("pages/top.html"));
    navigateLocal(Account, QStringLiteral("pages/loading.html"));
    navigate(Banner, portalAddress(QStringLiteral("/mini/ad/top.htm")));
}

void WebPanels::retryFailedPages()
{
    // The flag is set before navigating, so the commit of the new attempt is allowed to swap.
    if (!m_mainPageReachable) {
        m_mainPageReachable = true;
        navigate(MainPage, portalAddress(QStringLiteral("/mini/main/")));
    }
    if (!m_bannerReachable) {
        m_bannerReachable = true;
        navigate(Banner, portalAddress(QStringLiteral("/mini/ad/top.htm")));
    }
}

void WebPanels::setAccountPanelVisible(bool visible)
{
    m_panels[Account].frame->setVisible(visible);
}

void WebPanels::loadAccountPanel(const QUrl &address)
{
    navigate(Account, address);
}

void WebPanels::navigateLocal(Panel which, const QString &relative)
{
    // The folder is joined with no separator, so it must end with one.
    navigate(which, QUrl::fromLocalFile(m_programFolder + relative));
}

void WebPanels::navigate(Panel which, const QUrl &address)
{
    PanelState &state = m_panels[which];
    state.address = address;
    state.pending = true;
    loadIfDue(which);
}

QUrl WebPanels::portalAddress(const QString &path) const
{
    return QUrl(m_config.webAddress(path));
}

void WebPanels::swap(Panel remote, Panel placeholder, bool flag)
{
    // This does nothing while the remote page is already in front, or after a failure until
    // retryFailedPages() resets the flag.
    if (m_panels[placeholder].frame->isHidden() || !flag)
        return;
    m_panels[remote].frame->show();
    m_panels[placeholder].frame->hide();
    m_panels[remote].swappedThisLoad = true;
    qCDebug(lcUi) << "remote page in front:" << m_panels[remote].address;
}

void WebPanels::unswap(Panel remote, Panel placeholder)
{
    // The load that swapped the page in failed after all (an answer of the
    // server that is an error): the placeholder comes back.
    if (!m_panels[remote].swappedThisLoad)
        return;
    m_panels[remote].swappedThisLoad = false;
    m_panels[placeholder].frame->show();
    m_panels[remote].frame->hide();
}

void WebPanels::onMainPageCommitted()
{
    swap(MainPage, MainPagePlaceholder, m_mainPageReachable);
}

void WebPanels::onMainPageFailed()
{
    // The error page goes into the placeholder. A false flag keeps later commits from swapping
    // until a retry.
    navigateLocal(MainPagePlaceholder, QStringLiteral("pages/error.html"));
    m_mainPageReachable = false;
    unswap(MainPage, MainPagePlaceholder);
}

void WebPanels::onBannerCommitted()
{
    swap(Banner, BannerPlaceholder, m_bannerReachable);
}

void WebPanels::onBannerFailed()
{
    // The banner's placeholder keeps showing top.html.
    m_bannerReachable = false;
    unswap(Banner, BannerPlaceholder);
}
