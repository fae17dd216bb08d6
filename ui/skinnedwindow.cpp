#include "ui/skinnedwindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <limits>

SkinnedWindow::SkinnedWindow(QWidget *parent, Qt::WindowFlags extraFlags)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | extraFlags)
{
    // Hover needs moves without a pressed mouse button.
    setMouseTracking(true);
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

const QImage &SkinnedWindow::renderFrame()
{
    if (m_buffer.size() != size())
        m_buffer = QImage(size(), QImage::Format_RGB32);
    m_buffer.fill(Qt::black);
    QPainter painter(&m_buffer);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_buttons.paint(painter);
    paintOver(painter);
    painter.end();
    return m_buffer;
}

void SkinnedWindow::buttonClicked(int)
{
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
    renderFrame();
    QPainter painter(this);
    painter.drawImage(0, 0, m_buffer);
}

void SkinnedWindow::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (m_buttons.mouseDown(p.x(), p.y()) >= 0) {
        repaint();
        return;
    }
    backgroundPressed(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
        return;
    }
    const QPoint p = event->position().toPoint();
    if (m_buttons.mouseMove(p.x(), p.y()) >= 0)
        repaint();
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // A drag ends the way a moved caption does: no click for the buttons.
        m_dragging = false;
        return;
    }
    const QPoint p = event->position().toPoint();
    const int index = m_buttons.mouseUp(p.x(), p.y());
    if (index < 0)
        return;
    repaint();
    buttonClicked(index);
}

void SkinnedWindow::leaveEvent(QEvent *)
{
    // The pointer left the window: no button stays lit.
    constexpr int away = std::numeric_limits<int>::min();
    bool changed = false;
    while (m_buttons.mouseMove(away, away) >= 0)
        changed = true;
    if (changed)
        repaint();
}
