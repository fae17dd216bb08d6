#include "ui/messagewindow.h"

#include "ui/heapreturn.h"
#include "ui/webengine.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QShowEvent>

#include <utility>

MessageWindow::MessageWindow(const PortalConfig &config, const QString &programFolder, QWidget *parent)
    : SkinnedWindow(parent)
    , m_config(config)
{
    setObjectName(QStringLiteral("messageWindow"));
    setWindowTitle(QStringLiteral("塔凛e站"));
    setFixedSize(600, 500);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    loadBackground(programFolder + QStringLiteral("img/msgform.bmp"));
    m_minimiseButton = addButton(programFolder + QStringLiteral("img/mini.bmp"), 562, 9, QStringLiteral("minimiseButton"));
    m_closeButton = addButton(programFolder + QStringLiteral("img/close.bmp"), 580, 9, QStringLiteral("closeButton"));
    connect(m_minimiseButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::hide);
    shapeFromCornerMask(programFolder);
}

QUrl MessageWindow::pageAddress() const
{
    return QUrl(m_config.webAddress(QStringLiteral("/mini/main/pop.htm")));
}

void MessageWindow::showMessage()
{
    const bool open = isVisible();
    if (isMinimized())
        showNormal();
    show();
    raise();
    if (open)
        loadPage();
}

void MessageWindow::showEvent(QShowEvent *event)
{
    SkinnedWindow::showEvent(event);
    // Restoring from the taskbar is no new showing.
    if (!event->spontaneous())
        loadPage();
}

QWidget *MessageWindow::browser() const
{
    return m_browser ? m_browser->widget() : nullptr;
}

void MessageWindow::hideEvent(QHideEvent *event)
{
    SkinnedWindow::hideEvent(event);
    // Closed, the window loads its page anew when it is shown again: until
    // then the page and its pictures would only take memory. Minimised
    // (a spontaneous hide), it keeps them.
    if (!event->spontaneous() && m_browser) {
        QWidget *widget = std::exchange(m_browser, nullptr)->widget();
        widget->hide();
        widget->deleteLater();
    }
}

void MessageWindow::loadPage()
{
    if (!m_browser) {
        // The web engine starts with the first message, not with the client.
        WebEngine *engine = webEngine();
        if (!engine)
            return;
        BrowserEvents events;
        events.receiver = this;
        events.loadCompleted = [] { HeapReturn::instance().workEnded(); };
        m_browser = engine->createBrowser(this, events);
        m_browser->widget()->setGeometry(4, 26, 593, 471);
        m_browser->widget()->show();
    }
    m_browser->load(pageAddress());
}
