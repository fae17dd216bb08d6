#include "ui/messagewindow.h"

#include "platform/programfolder.h"

#include <QGuiApplication>
#include <QScreen>

MessageWindow::MessageWindow(const QString &programFolder, QWidget *parent)
    : SkinnedWindow(parent)
{
    setWindowTitle(QStringLiteral("塔凛e站"));
    setFixedSize(600, 500);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    LoadBackground(programFolder + QStringLiteral("img/msgform.bmp"));
    Buttons().Add(programFolder + QStringLiteral("img/mini.bmp"), QString());
    Buttons().Add(programFolder + QStringLiteral("img/close.bmp"), QString());
    Buttons().Move(0, 562, 9);
    Buttons().Move(1, 580, 9);
    ShapeFromCornerMask(programFolder);
}

void MessageWindow::ButtonClicked(int index)
{
    switch (index) {
    case 0:
        showMinimized();
        break;
    case 1:
        hide();
        break;
    default:
        break;
    }
}
