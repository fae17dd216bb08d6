/*
 * Builds the older skinned download window: fixed at 304×154, with its background, one cancel
 * button at (104, 110) and a status label. Cancelling sets Finished and closes the window.
 */
#include "install/Down.h"

#include "platform/programfolder.h"

#include <QLabel>

TDownForm::TDownForm(const QString &programFolder, QWidget *parent)
    : SkinnedWindow(parent, Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("游戏下载"));
    setFixedSize(304, 154);
    setFont(SkinFont());

    LoadBackground(programFolder + QStringLiteral("img/download.bmp"));
    Buttons().Add(programFolder + QStringLiteral("img/cancle.bmp"), QString());
    Buttons().Move(0, 104, 110);

    Label1 = new QLabel(QStringLiteral("正在获取文件信息"), this);
    Label1->move(32, 40);
    Label1->adjustSize();
}

void TDownForm::Button1Click()
{
    Finished = true;
    close();
}

void TDownForm::ButtonClicked(int index)
{
    // The constructor adds only the cancel button, so index 0 is treated as that button and every
    // other index is ignored.
    if (index == 0)
        Button1Click();
}
