#include "ui/bitmapbutton.h"

#include "ui/sound.h"

#include <QFileInfo>
#include <QPainter>

namespace {

constexpr int kMaskFrame = 4;
constexpr int kDisabledFrame = 3;
constexpr int kPressedFrame = 2;

} // namespace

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

void BitmapButton::SetPosition(int x, int y)
{
    m_left = x;
    m_top = y;
}

void BitmapButton::SetName(const QString &name)
{
    m_name = name;
}

bool BitmapButton::Inside(int x, int y) const
{
    // Strict on all sides: the frame's first column and row are not the button.
    return m_left < x && x < m_left + m_width / 5 && m_top < y && y < m_top + m_height;
}

int BitmapButton::FaceFrame() const
{
    if (!m_enabled)
        return kDisabledFrame;
    if (m_pressed && m_hover == 1)
        return kPressedFrame;
    return m_hover;
}

void BitmapButton::Paint(QPainter &painter) const
{
    const int frameWidth = m_width / 5;
    if (!m_visible || frameWidth <= 0 || m_height <= 0)
        return;
    const QPoint at(m_left, m_top);
    const QPainter::CompositionMode previous = painter.compositionMode();
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    painter.drawImage(at, m_image, QRect(kMaskFrame * frameWidth, 0, frameWidth, m_height));
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.drawImage(at, m_image, QRect(FaceFrame() * frameWidth, 0, frameWidth, m_height));
    painter.setCompositionMode(previous);
}

bool BitmapButton::MouseDown(int x, int y)
{
    if (!m_enabled || !m_visible)
        return false;
    if (Inside(x, y)) {
        m_pressed = true;
        return true;
    }
    return false;
}

bool BitmapButton::MouseMove(int x, int y)
{
    if (!m_enabled || !m_visible)
        return false;
    if (Inside(x, y)) {
        if (m_hover == 1)
            return false;
        Sound::Play(QStringLiteral("Sound\\move.wav"));
        m_hover = 1;
        return true;
    }
    if (m_hover == 0)
        return false;
    m_hover = 0;
    return true;
}

bool BitmapButton::MouseUp(int x, int y)
{
    if (!m_enabled || !m_visible)
        return false;
    if (m_pressed && Inside(x, y)) {
        m_pressed = false;
        Sound::Play(QStringLiteral("Sound\\button.wav"));
        return true;
    }
    m_pressed = false;
    return false;
}

void BitmapButtonArray::Add(const QString &imagePath, const QString &name)
{
    if (m_count >= Capacity)
        return;
    auto button = std::make_unique<BitmapButton>(imagePath);
    button->SetPosition(0, 0);
    button->SetName(name);
    m_items[m_count] = std::move(button);
    ++m_count;
}

void BitmapButtonArray::Move(int index, int x, int y)
{
    if (BitmapButton *button = Item(index))
        button->SetPosition(x, y);
}

BitmapButton *BitmapButtonArray::Item(int index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return m_items[index].get();
}

void BitmapButtonArray::Paint(QPainter &painter) const
{
    for (int i = 0; i < m_count; ++i)
        m_items[i]->Paint(painter);
}

int BitmapButtonArray::MouseDown(int x, int y)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i]->MouseDown(x, y))
            return i;
    }
    return -1;
}

int BitmapButtonArray::MouseMove(int x, int y)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i]->MouseMove(x, y))
            return i;
    }
    return -1;
}

int BitmapButtonArray::MouseUp(int x, int y)
{
    int clicked = -1;
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i]->MouseUp(x, y))
            clicked = i;
    }
    return clicked;
}
