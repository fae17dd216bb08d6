#pragma once

#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

// A five-frame strip with a solid face per frame and a known mask: opaque
// (black) inside a 1-pixel margin, see-through (white) on the margin, and a
// grey mask pixel at (0, 0) under a dim face pixel to show the bitwise ops.
namespace SkinFixture {

constexpr int FrameW = 8;
constexpr int FrameH = 6;
constexpr QRgb Faces[4] = {0xff1020a0, 0xff20c040, 0xffd03030, 0xff808080};
constexpr QRgb GreyMask = 0xff808080;
constexpr QRgb DimFace = 0xff030201;

inline QImage strip()
{
    QImage img(FrameW * 5, FrameH, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (int f = 0; f < 4; ++f) {
        for (int y = 1; y < FrameH - 1; ++y)
            for (int x = 1; x < FrameW - 1; ++x)
                img.setPixel(f * FrameW + x, y, Faces[f]);
        img.setPixel(f * FrameW, 0, DimFace);
    }
    for (int y = 0; y < FrameH; ++y)
        for (int x = 0; x < FrameW; ++x) {
            const bool margin = x == 0 || y == 0 || x == FrameW - 1 || y == FrameH - 1;
            img.setPixel(4 * FrameW + x, y, margin ? 0xffffffff : 0xff000000);
        }
    img.setPixel(4 * FrameW, 0, GreyMask);
    return img;
}

inline QString writeStrip(const QString &dir, const QString &name)
{
    const QString path = dir + '/' + name;
    strip().save(path, "BMP");
    return path;
}

// The mouse over one window, delivered as the window system delivers it: a
// press goes to the topmost widget under it, which holds the mouse until the
// release; what a widget does not take goes on to its parent; moving from one
// widget to another leaves the one and enters the other. Positions are in
// the window's coordinates.
class Pointer
{
public:
    explicit Pointer(QWidget &window)
        : m_window(&window)
    {
    }

    void move(QPoint at)
    {
        QWidget *target = m_holder ? m_holder.data() : widgetAt(at);
        if (!m_holder && target != m_under) {
            leave();
            QEnterEvent enter(QPointF(target->mapFrom(m_window, at)), QPointF(at), QPointF(m_window->mapToGlobal(at)));
            QApplication::sendEvent(target, &enter);
            m_under = target;
        }
        send(target, QEvent::MouseMove, at, Qt::NoButton);
    }
    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        m_buttons |= button;
        if (!m_holder)
            m_holder = widgetAt(at);
        send(m_holder, QEvent::MouseButtonPress, at, button);
    }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        m_buttons &= ~Qt::MouseButtons(button);
        QWidget *target = m_holder ? m_holder.data() : widgetAt(at);
        if (m_buttons == Qt::NoButton)
            m_holder = nullptr;
        send(target, QEvent::MouseButtonRelease, at, button);
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        press(at, button);
        release(at, button);
    }
    // The pointer leaves the window.
    void leave()
    {
        if (!m_under)
            return;
        QEvent leaving(QEvent::Leave);
        QApplication::sendEvent(m_under, &leaving);
        m_under = nullptr;
    }

private:
    QWidget *widgetAt(QPoint at) const
    {
        QWidget *child = m_window->childAt(at);
        return child ? child : m_window;
    }
    void send(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button)
    {
        if (!target)
            return;
        const QPoint local = target->mapFrom(m_window, at);
        QMouseEvent event(type, QPointF(local), QPointF(at), QPointF(m_window->mapToGlobal(at)), button, m_buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    QWidget *m_window;
    QPointer<QWidget> m_holder;
    QPointer<QWidget> m_under;
    Qt::MouseButtons m_buttons;
};

} // namespace SkinFixture
