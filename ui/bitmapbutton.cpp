/*
 * Drives a button drawn from one horizontal strip of five equal frames: 0 normal, 1 hover, 2
 * pressed, 3 disabled and 4 mask. paint ANDs the mask frame onto the destination, then ORs the
 * chosen face over it. BitmapButtonArray owns up to Capacity buttons and forwards mouse events to
 * them in insertion order. mouseDown and mouseMove stop at the first button that reports a change.
 * mouseUp visits every button, so each clears its pressed state, and returns the last one that
 * completed a click.
 */
#include "ui/bitmapbutton.h"

#include "ui/sound.h"

#include <QFileInfo>
#include <QPainter>

namespace {

constexpr int kMaskFrame = 4;
constexpr int kDisabledFrame = 3;
constexpr int kPressedFrame = 2;

} // namespace

// A missing or unreadable file leaves the image null with width and height 0. Such a button never
// paints and never hits.
BitmapButton::BitmapButton(const QString &imagePath)
{
    if (QFileInfo(imagePath).isFile()) {
        QImage loaded(imagePath);
        // Raster ops need the same pixel layout as the back buffer.
        if (!loaded.isNull())
            m_image = loaded.convertToFormat(QImage::Format_RGB32);
    }
    m_width = m_image.width();
    m_height = m_image.height();
}

void BitmapButton::setPosition(int x, int y)
{
    m_left = x;
    m_top = y;
}

void BitmapButton::setName(const QString &name)
{
    m_name = name;
}

// With left 10 and a 325 px strip, each frame is 65 px, so x from 11 to 74 hits.
bool BitmapButton::inside(int x, int y) const
{
    // Strict on all sides: the frame's first column and row are not the button.
    return m_left < x && x < m_left + m_width / 5 && m_top < y && y < m_top + m_height;
}

int BitmapButton::faceFrame() const
{
    if (!m_enabled)
        return kDisabledFrame;
    // The pressed face shows only while the pointer is still over the button; dragging off shows
    // the hover value instead.
    if (m_pressed && m_hover == 1)
        return kPressedFrame;
    return m_hover;
}

void BitmapButton::paint(QPainter &painter) const
{
    const int frameWidth = m_width / 5;
    if (!m_visible || frameWidth <= 0 || m_height <= 0)
        return;
    const QPoint at(m_left, m_top);
    const QPainter::CompositionMode previous = painter.compositionMode();
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    // The mask frame starts at x = 4 × frameWidth.
    painter.drawImage(at, m_image, QRect(kMaskFrame * frameWidth, 0, frameWidth, m_height));
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.drawImage(at, m_image, QRect(faceFrame() * frameWidth, 0, frameWidth, m_height));
    painter.setCompositionMode(previous);
}

bool BitmapButton::mouseDown(int x, int y)
{
    if (!m_enabled || !m_visible)
        return false;
    if (inside(x, y)) {
        m_pressed = true;
        return true;
    }
    return false;
}

bool BitmapButton::mouseMove(int x, int y)
{
    if (!m_enabled || !m_visible)
        return false;
    if (inside(x, y)) {
        // The hover sound plays only on entering the button, not on every move inside it.
        if (m_hover == 1)
            return false;
        Sound::play(QStringLiteral("Sound\\move.wav"));
        m_hover = 1;
        return true;
    }
    if (m_hover == 0)
        return false;
    m_hover = 0;
    return true;
}

bool BitmapButton::mouseUp(int x, int y)
{
    if (!m_enabled || !m_visible)
        return false;
    // A click needs both the press and the release inside the button; releasing anywhere else
    // cancels the press.
    if (m_pressed && inside(x, y)) {
        m_pressed = false;
        Sound::play(QStringLiteral("Sound\\button.wav"));
        return true;
    }
    m_pressed = false;
    return false;
}

void BitmapButtonArray::add(const QString &imagePath, const QString &name)
{
    // Buttons beyond Capacity are silently dropped. New buttons sit at (0, 0) until moved.
    if (m_count >= Capacity)
        return;
    auto button = std::make_unique<BitmapButton>(imagePath);
    button->setPosition(0, 0);
    button->setName(name);
    m_items[m_count] = std::move(button);
    ++m_count;
}

void BitmapButtonArray::move(int index, int x, int y)
{
    if (BitmapButton *button = item(index))
        button->setPosition(x, y);
}

BitmapButton *BitmapButtonArray::item(int index) const
{
    // Returns null for any index outside the added buttons.
    if (index < 0 || index >= m_count)
        return nullptr;
    return m_items[index].get();
}

void BitmapButtonArray::paint(QPainter &painter) const
{
    for (int i = 0; i < m_count; ++i)
        m_items[i]->paint(painter);
}

int BitmapButtonArray::mouseDown(int x, int y)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i]->mouseDown(x, y))
            return i;
    }
    return -1;
}

int BitmapButtonArray::mouseMove(int x, int y)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i]->mouseMove(x, y))
            return i;
    }
    return -1;
}

int BitmapButtonArray::mouseUp(int x, int y)
{
    int clicked = -1;
    // Every button gets the release, not only the first that matches, so none stays pressed.
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i]->mouseUp(x, y))
            clicked = i;
    }
    return clicked;
}
