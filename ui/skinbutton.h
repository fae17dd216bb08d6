#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

class QPainter;

// A strip of five equal frames: normal, hover, pressed, disabled, mask. The
// mask is ANDed onto what lies under the button, then the face is ORed over
// it, so face frames are black where the button is see-through.
class ButtonStrip
{
public:
    enum class Face { Normal, Hover, Pressed, Disabled };

    // A missing or unreadable file gives an empty strip, which draws nothing.
    explicit ButtonStrip(const QString &imagePath);

    // Raster ops make the result exact on an RGB32 target.
    void paint(QPainter &painter, QPoint at, Face face) const;

    const QImage &image() const { return m_image; }
    // The columns past five whole frames belong to no frame.
    int frameWidth() const { return m_image.width() / 5; }
    int height() const { return m_image.height(); }
    QSize frameSize() const { return QSize(frameWidth(), height()); }

private:
    QImage m_image;
};

// A button of the skin: a child of its window, as large as one frame of its
// strip, drawn over whatever the window shows beneath it. Any mouse button
// clicks it; it takes no keyboard focus.
class SkinButton : public QAbstractButton
{
    Q_OBJECT

public:
    SkinButton(const QString &stripPath, QWidget *parent);

    const ButtonStrip &strip() const { return m_strip; }
    // The frame it shows now.
    ButtonStrip::Face face() const;
    // The pointer is over it and no other press holds the mouse.
    bool isHovered() const { return m_hovered; }

    // Draws the current face at `at` of a painter on what lies beneath.
    void paintFace(QPainter &painter, QPoint at) const;

protected:
    bool event(QEvent *event) override;
    // Strict on the top and left: the frame's first column and row are not the button.
    bool hitButton(const QPoint &pos) const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovered(bool hovered);
    void followPointer(const QMouseEvent *event);

    ButtonStrip m_strip;
    bool m_hovered = false;
    bool m_held = false;
};
