#include "ui/skinbutton.h"

#include "ui/sound.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int MaskFrame = 4;

// QAbstractButton acts on the left button only; the skin's buttons take any.
QMouseEvent asLeftButton(const QMouseEvent *event)
{
    const Qt::MouseButton button = event->button() == Qt::NoButton ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = event->buttons() == Qt::NoButton ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    return QMouseEvent(event->type(), event->position(), event->scenePosition(), event->globalPosition(), button, held,
                       event->modifiers(), event->pointingDevice());
}

} // namespace

ButtonStrip::ButtonStrip(const QString &imagePath)
{
    if (QFileInfo(imagePath).isFile()) {
        QImage loaded(imagePath);
        // Raster ops need the same pixel layout as the window's surface.
        if (!loaded.isNull())
            m_image = loaded.convertToFormat(QImage::Format_RGB32);
    }
}

void ButtonStrip::paint(QPainter &painter, QPoint at, Face face) const
{
    const int width = frameWidth();
    if (width <= 0 || height() <= 0)
        return;
    const QPainter::CompositionMode previous = painter.compositionMode();
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    painter.drawImage(at, m_image, QRect(MaskFrame * width, 0, width, height()));
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.drawImage(at, m_image, QRect(int(face) * width, 0, width, height()));
    painter.setCompositionMode(previous);
}

SkinButton::SkinButton(const QString &stripPath, QWidget *parent)
    : QAbstractButton(parent)
    , m_strip(stripPath)
{
    // A click must not take the focus from the login box.
    setFocusPolicy(Qt::NoFocus);
    // Hover follows moves without a pressed mouse button.
    setMouseTracking(true);
    resize(m_strip.frameSize());
}

ButtonStrip::Face SkinButton::face() const
{
    if (!isEnabled())
        return ButtonStrip::Face::Disabled;
    if (isDown())
        return ButtonStrip::Face::Pressed;
    return m_hovered ? ButtonStrip::Face::Hover : ButtonStrip::Face::Normal;
}

void SkinButton::paintFace(QPainter &painter, QPoint at) const
{
    m_strip.paint(painter, at, face());
}

bool SkinButton::hitButton(const QPoint &pos) const
{
    return pos.x() > 0 && pos.y() > 0 && pos.x() < width() && pos.y() < height();
}

bool SkinButton::event(QEvent *event)
{
    // Unlike other disabled buttons, a disabled skin button is part of the
    // window's surface: its presses go on to the window, which drags.
    if (!isEnabled()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return QWidget::event(event);
        default:
            break;
        }
    }
    return QAbstractButton::event(event);
}

void SkinButton::paintEvent(QPaintEvent *)
{
    // The window has painted its surface here already: the button is not opaque.
    QPainter painter(this);
    paintFace(painter, QPoint(0, 0));
}

void SkinButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    if (hovered && isEnabled())
        Sound::play(QStringLiteral("Sound\\move.wav"));
    update();
}

void SkinButton::followPointer(const QMouseEvent *event)
{
    // A press elsewhere (a drag of the window) holds the mouse: nothing lights.
    if (event->buttons() != Qt::NoButton && !m_held)
        return;
    setHovered(hitButton(event->position().toPoint()));
}

void SkinButton::mousePressEvent(QMouseEvent *event)
{
    QMouseEvent left = asLeftButton(event);
    QAbstractButton::mousePressEvent(&left);
    event->setAccepted(left.isAccepted());
    if (left.isAccepted())
        m_held = true;
}

void SkinButton::mouseMoveEvent(QMouseEvent *event)
{
    followPointer(event);
    QMouseEvent left = asLeftButton(event);
    QAbstractButton::mouseMoveEvent(&left);
    event->setAccepted(left.isAccepted());
}

void SkinButton::mouseReleaseEvent(QMouseEvent *event)
{
    QMouseEvent left = asLeftButton(event);
    if (event->buttons() == Qt::NoButton)
        m_held = false;
    if (isDown() && hitButton(left.position().toPoint()))
        Sound::play(QStringLiteral("Sound\\button.wav"));
    QAbstractButton::mouseReleaseEvent(&left);
    event->setAccepted(left.isAccepted());
}

void SkinButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovered(hitButton(event->position().toPoint()));
}

void SkinButton::changeEvent(QEvent *event)
{
    // Disabled, the button lets go of a press: its release goes elsewhere.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_held = false;
    QAbstractButton::changeEvent(event);
}

void SkinButton::hideEvent(QHideEvent *event)
{
    m_held = false;
    setHovered(false);
    QAbstractButton::hideEvent(event);
}

void SkinButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}
