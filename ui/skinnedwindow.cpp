#include "ui/skinnedwindow.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

SkinnedWindow::SkinnedWindow(QWidget *parent, Qt::WindowFlags extraFlags)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | extraFlags)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void SkinnedWindow::loadBackground(const QString &path)
{
    // The pixels move into the pixmap: the window keeps one copy of its skin.
    m_background = QPixmap::fromImage(loadSkinImage(path));
}

void SkinnedWindow::shapeFromCornerMask(const QString &programFolder)
{
    const QImage mask = buildCornerMask(size(), programFolder);
    applyMaskRegion(mask, this);
}

SkinButton *SkinnedWindow::addButton(const QString &stripPath, int x, int y, const QString &objectName)
{
    QList<SkinButton *> earlier = findChildren<SkinButton *>(Qt::FindDirectChildrenOnly);
    auto *button = new SkinButton(stripPath, this);
    button->setObjectName(objectName);
    button->move(x, y);
    // The buttons were drawn on the surface itself: every other control lies over them.
    button->lower();
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it)
        (*it)->lower();
    return button;
}

void SkinnedWindow::paintSurface(QPainter &painter, const QRegion &exposed)
{
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect skin = m_background.rect();
    for (const QRect &part : exposed) {
        const QRect onSkin = part & skin;
        if (!onSkin.isEmpty())
            painter.drawPixmap(onSkin.topLeft(), m_background, onSkin);
        for (const QRect &beyond : QRegion(part).subtracted(skin))
            painter.fillRect(beyond, Qt::black);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintOver(painter);
}

QImage SkinnedWindow::renderFrame()
{
    QImage frame(size(), QImage::Format_RGB32);
    QPainter painter(&frame);
    paintSurface(painter, rect());
    // In stacking order, as they lie on the screen.
    for (QObject *child : children()) {
        auto *button = qobject_cast<SkinButton *>(child);
        if (button && !button->isHidden())
            button->paintFace(painter, button->pos());
    }
    painter.end();
    return frame;
}

void SkinnedWindow::backgroundPressed(QMouseEvent *event)
{
    startDrag(event);
}

void SkinnedWindow::paintOver(QPainter &)
{
}

void SkinnedWindow::startDrag(QMouseEvent *event)
{
    QWidget *top = window();
    if (QWindow *handle = top->windowHandle()) {
        if (handle->startSystemMove())
            return;
    }
    // No window manager support: follow the pointer ourselves.
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - top->pos();
}

void SkinnedWindow::paintEvent(QPaintEvent *event)
{
    // Straight onto the window's backing store, clipped to what needs it.
    QPainter painter(this);
    paintSurface(painter, event->region());
}

void SkinnedWindow::mousePressEvent(QMouseEvent *event)
{
    backgroundPressed(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent *)
{
    // A drag ends the way a moved caption does: no click for the buttons.
    m_dragging = false;
}
