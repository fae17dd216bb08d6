/*
 * Shows one pushed notice from building to freeing. The constructor builds the skin and the blue
 * text label, creates two idle timers and plays the sound. Each show puts the window just below
 * the screen and starts the slide-in timer. startClosing swaps that timer for the slide-out one,
 * whose last tick calls close(), and WA_DeleteOnClose then frees the window. Clicks on the text
 * and on the view button both go through openLink.
 */
#include "ui/popupnoticewindow.h"

#include "protocol/messages.h"
#include "ui/sound.h"
#include "ui/uilog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace {

// Falls back to a fixed 1024 x 768 rectangle when Qt reports no primary screen.
QRect primaryScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// Sets the WindowText role, which is the colour textRed reads back.
void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

PopupNoticeWindow::PopupNoticeWindow(const QString &text, const QString &link, const QString &programFolder,
                                     const QRect &screen)
    : SkinnedWindow(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                                 | Qt::X11BypassWindowManagerHint)
    , m_screen(screen.isEmpty() ? primaryScreen() : screen)
    , m_link(link)
{
    // The slide-out ends in close(), which deletes the window; the second attribute keeps the show
    // from taking focus.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("塔凛e站"));
    setFixedSize(Width, Height);
    QFont bold = skinFont();
    bold.setBold(true);
    setFont(bold);

    loadBackground(programFolder + QStringLiteral("img/tt.bmp"));
    m_closeButton = addButton(programFolder + QStringLiteral("img/ttclose.bmp"), 219, 4, QStringLiteral("closeButton"));
    m_viewButton = addButton(programFolder + QStringLiteral("img/view.bmp"), 6, 135, QStringLiteral("viewButton"));
    connect(m_closeButton, &QAbstractButton::clicked, this, &PopupNoticeWindow::startClosing);
    connect(m_viewButton, &QAbstractButton::clicked, this, &PopupNoticeWindow::openLink);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_text->setGeometry(15, 39, 209, 76);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextFormat(Qt::PlainText);
    QFont plain = skinFont();
    plain.setBold(false); // said outright, or the window's bold carries over
    m_text->setFont(plain);
    m_text->setCursor(Qt::PointingHandCursor);
    m_text->setMouseTracking(true);
    m_text->setAttribute(Qt::WA_TranslucentBackground);
    setTextColour(m_text, Qt::blue);
    m_text->installEventFilter(this);
    m_text->setText(text);

    m_slideIn = new QTimer(this);
    m_slideIn->setInterval(StepIntervalMs);
    connect(m_slideIn, &QTimer::timeout, this, &PopupNoticeWindow::slideInStep);
    m_slideOut = new QTimer(this);
    m_slideOut->setInterval(StepIntervalMs);
    connect(m_slideOut, &QTimer::timeout, this, &PopupNoticeWindow::slideOutStep);

    // Just below the bottom edge of the screen, at its right.
    move(m_screen.right() + 1 - Width, m_screen.bottom() + 1);
    Sound::play(programFolder + QStringLiteral("wave/popmsg.wav"));
}

QString PopupNoticeWindow::text() const
{
    return m_text->text();
}

bool PopupNoticeWindow::slidingIn() const
{
    return m_slideIn->isActive();
}

bool PopupNoticeWindow::slidingOut() const
{
    return m_slideOut->isActive();
}

bool PopupNoticeWindow::textRed() const
{
    return m_text->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

void PopupNoticeWindow::showEvent(QShowEvent *event)
{
    SkinnedWindow::showEvent(event);
    // Every show starts over from below the screen, even one that cuts a slide-out short.
    move(m_screen.right() + 1 - Width, m_screen.bottom() + 1);
    m_slideOut->stop();
    m_slideIn->start();
}

void PopupNoticeWindow::slideInStep()
{
    const int screenBottom = m_screen.bottom() + 1;
    // On a 768-pixel screen the window starts at y = 768; after 48 steps of 4 it is at 576 with
    // its bottom at 736, under the 738 limit, so the next tick stops the timer 32 pixels above the
    // edge.
    if (y() + height() < screenBottom - RestMargin) {
        m_slideIn->stop();
        return;
    }
    move(x(), y() - Step);
}

void PopupNoticeWindow::slideOutStep()
{
    const int screenBottom = m_screen.bottom() + 1;
    // The window moves while its top is at or above the screen's bottom. From 576 on a 768-pixel
    // screen it reaches 772 after 49 steps, and only the tick after that closes it.
    if (screenBottom >= y()) {
        move(x(), y() + Step);
        return;
    }
    m_slideOut->stop();
    close();
}

void PopupNoticeWindow::startClosing()
{
    m_slideIn->stop();
    m_slideOut->start();
}

void PopupNoticeWindow::openLink()
{
    // An empty result opens nothing and leaves the notice open.
    const auto address = ServerMessage::addressToOpen(m_link);
    if (!address) {
        qCInfo(lcUi) << "notice link not opened (not an http or https address):" << m_link;
        return;
    }
    // Nothing is reported when no browser starts.
    QDesktopServices::openUrl(*address);
}

void PopupNoticeWindow::backgroundPressed(QMouseEvent *)
{
    // Never dragged: a press on the background dismisses the notice.
    startClosing();
}

bool PopupNoticeWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text) {
        switch (event->type()) {
        // MouseMove arrives without a held button because the constructor turned on mouse
        // tracking; nothing here sets the colour back.
        case QEvent::MouseMove:
        case QEvent::Enter:
            setTextColour(m_text, Qt::red);
            break;
        // The link opens on release, and the press is consumed too, so neither reaches the window
        // behind the label.
        case QEvent::MouseButtonRelease:
            openLink();
            return true;
        case QEvent::MouseButtonPress:
            return true;
        default:
            break;
        }
    }
    return SkinnedWindow::eventFilter(watched, event);
}
