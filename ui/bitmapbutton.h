#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class QPainter;

// A bitmap button cut from a strip of five equal frames: normal, hover,
// pressed, disabled, mask. The mask is ANDed onto the target, then the face
// is ORed over it, so face frames are black where the button is see-through.
class BitmapButton
{
public:
    explicit BitmapButton(const QString &imagePath);
    BitmapButton(const BitmapButton &) = delete;
    BitmapButton &operator=(const BitmapButton &) = delete;

    void setPosition(int x, int y);
    void setName(const QString &name);

    // Draws into a painter on an RGB32 target; raster ops make the result exact.
    void paint(QPainter &painter) const;

    // Each returns true when it reports something: a press, a change of
    // hover, a click. Disabled or invisible buttons report nothing.
    bool mouseDown(int x, int y);
    bool mouseMove(int x, int y);
    bool mouseUp(int x, int y);

    bool inside(int x, int y) const;
    // Frame index the next paint() will draw (3 when disabled).
    int faceFrame() const;

    const QImage &image() const { return m_image; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int frameWidth() const { return m_width / 5; }
    int left() const { return m_left; }
    int top() const { return m_top; }
    int hover() const { return m_hover; }
    bool isPressed() const { return m_pressed; }
    const QString &name() const { return m_name; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

private:
    QImage m_image;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_left = 0;
    std::int32_t m_top = 0;
    std::int8_t m_hover = 0;
    bool m_pressed = false;
    QString m_name;
    bool m_enabled = true;
    bool m_visible = true;
};

// The buttons of one window, addressed by the order they were added in.
class BitmapButtonArray
{
public:
    static constexpr int Capacity = 50;

    BitmapButtonArray() = default;
    BitmapButtonArray(const BitmapButtonArray &) = delete;
    BitmapButtonArray &operator=(const BitmapButtonArray &) = delete;

    // Ignored once the array is full.
    void add(const QString &imagePath, const QString &name);
    // Out-of-range indexes are ignored.
    void move(int index, int x, int y);
    // Null for an index outside 0..count()-1.
    BitmapButton *item(int index) const;
    int count() const { return m_count; }

    // Index 0 first, so later buttons cover earlier ones.
    void paint(QPainter &painter) const;

    // Index of the first button that takes the press, or -1.
    int mouseDown(int x, int y);
    // Index of the first button whose hover changed, or -1; stops there.
    int mouseMove(int x, int y);
    // Visits every button so each press is cleared; highest clicked index or -1.
    int mouseUp(int x, int y);

private:
    std::int32_t m_count = 0;
    std::array<std::unique_ptr<BitmapButton>, Capacity> m_items;
};
