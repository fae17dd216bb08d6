#include "install/downloadwindow.h"

#include "platform/programfolder.h"

#include <QLabel>

DownloadWindow::DownloadWindow(const QString &programFolder, QWidget *parent)
    : SkinnedWindow(parent, Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("游戏下载"));
    setFixedSize(304, 154);
    setFont(SkinFont());

    LoadBackground(programFolder + QStringLiteral("img/download.bmp"));
    Buttons().Add(programFolder + QStringLiteral("img/cancle.bmp"), QString());
    Buttons().Move(0, 104, 110);

    statusLabel = new QLabel(QStringLiteral("正在获取文件信息"), this);
    statusLabel->move(32, 40);
    statusLabel->adjustSize();
}

void DownloadWindow::Cancel()
{
    Finished = true;
    close();
}

void DownloadWindow::ButtonClicked(int index)
{
    if (index == 0)
        Cancel();
}
