#pragma once

#include "ui/skin.h"
#include "ui/skinbutton.h"

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <utility>

// Base of every skinned window: a frameless surface showing a background
// image with the skin's buttons over it, dragged by its background.
//
// A derived constructor calls loadBackground() (and shapeFromCornerMask() for
// shaped windows); both throw SkinError when an image is missing, which ends
// the window's creation. Create windows in event handlers through
// createSkinnedWindow(), which turns that into null and a message.
class SkinnedWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SkinnedWindow(QWidget *parent = nullptr, Qt::WindowFlags extraFlags = {});

    const QPixmap &background() const { return m_background; }

    // What the window shows under its other controls, as an RGB32 image: the
    // background, paintOver() and the buttons that are not hidden. Made on
    // demand; the window keeps no copy of its surface.
    QImage renderFrame();

protected:
    // Throws SkinError naming the file when it cannot be loaded.
    void loadBackground(const QString &path);
    // Cuts the window to the corner mask of the program folder; throws SkinError.
    void shapeFromCornerMask(const QString &programFolder);

    // A button at (x, y) showing the strip; later buttons lie over earlier
    // ones, and every button under the window's other controls.
    SkinButton *addButton(const QString &stripPath, int x, int y, const QString &objectName);

    // A press that no button took; the default drags the window.
    virtual void backgroundPressed(QMouseEvent *event);
    // Drawn over the background, under the buttons, for windows with more on their surface.
    virtual void paintOver(QPainter &painter);

    // Moves the window with the pointer until the button is released.
    void startDrag(QMouseEvent *event);
    bool dragging() const { return m_dragging; }

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Only the exposed part: the skin where it lies, black beyond it.
    void paintSurface(QPainter &painter, const QRegion &exposed);

    QPixmap m_background;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

// Builds a skinned window; on a missing skin image returns null and puts the
// message for the user into *error.
template <class Window, class... Args>
Window *createSkinnedWindow(QString *error, Args &&...args)
{
    try {
        return new Window(std::forward<Args>(args)...);
    } catch (const SkinError &e) {
        if (error)
            *error = e.userMessage();
        return nullptr;
    }
}
