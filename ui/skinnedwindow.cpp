#include "ui/skinnedwindow.h"

#include <QMouseEvent>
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
    m_background = loadSkinImage(path);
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

void SkinnedWindow::paintSurface(QPainter &painter)
{
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintOver(painter);
}

QImage SkinnedWindow::renderFrame()
{
    QImage frame(size(), QImage::Format_RGB32);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    paintSurface(painter);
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

void SkinnedWindow::paintEvent(QPaintEvent *)
{
    if (m_buffer.size() != size())
        m_buffer = QImage(size(), QImage::Format_RGB32);
    m_buffer.fill(Qt::black);
    QPainter buffer(&m_buffer);
    paintSurface(buffer);
    buffer.end();
    QPainter painter(this);
    painter.drawImage(0, 0, m_buffer);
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
