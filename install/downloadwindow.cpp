#include "install/downloadwindow.h"

#include "platform/programfolder.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

namespace {

constexpr QPoint BarPlace(35, 77);

} // namespace

DownloadWindow::DownloadWindow(const QString &programFolder, QWidget *parent)
    : SkinnedWindow(parent, Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("游戏下载"));
    setFixedSize(304, 154);
    setFont(SkinFont());

    LoadBackground(programFolder + QStringLiteral("img/download.bmp"));
    m_bar = LoadSkinImage(programFolder + QStringLiteral("img/jindu.bmp"));
    Buttons().Add(programFolder + QStringLiteral("img/cancle.bmp"), QString());
    Buttons().Move(0, 104, 110);

    statusLabel = new QLabel(QStringLiteral("正在获取文件信息"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->move(32, 40);
    statusLabel->adjustSize();

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(32, 96, 233, 17);
    progressBar->setRange(0, 100);
    progressBar->hide();
}

void DownloadWindow::Begin(const QString &setupPath)
{
    SetStatus(QStringLiteral("正在连接下载服务器"));
    progressBar->setValue(0);
    TotalBytes = ReceivedBytes = 0;
    setWindowTitle(QStringLiteral("游戏下载"));
    Finished = false;
    m_setupPath = setupPath;
    PlaceCentred();
    show();
    raise();
}

void DownloadWindow::SetStatus(const QString &text)
{
    statusLabel->setText(text);
    statusLabel->adjustSize();
}

void DownloadWindow::SetProgress(int64_t received, int64_t total)
{
    SetStatus(DownloadStatusText(received, total));
    progressBar->setValue(DownloadPercentPosition(received, total));
    ReceivedBytes = received;
    TotalBytes = total;
    repaint();
}

void DownloadWindow::End()
{
    Finished = true;
    close();
}

void DownloadWindow::Cancel()
{
    Finished = true;
    if (m_cancelAction)
        m_cancelAction();
    close();
}

void DownloadWindow::ButtonClicked(int index)
{
    if (index == 0)
        Cancel();
}

void DownloadWindow::PaintOver(QPainter &painter)
{
    const int width = DownloadBarWidth(ReceivedBytes, TotalBytes);
    if (width <= 0)
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(BarPlace, m_bar, QRect(0, 0, std::min(width, int(m_bar.width())), m_bar.height()));
    painter.restore();
}

void DownloadWindow::closeEvent(QCloseEvent *event)
{
    if (!Finished) {
        event->ignore();
        return;
    }
    SkinnedWindow::closeEvent(event);
}

void DownloadWindow::PlaceCentred()
{
    QRect area;
    if (m_centreOn && m_centreOn->isVisible())
        area = m_centreOn->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - rect().center());
}
