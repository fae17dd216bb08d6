/*
 * The skinned download window, which implements DownloadView. begin() resets every text and
 * counter and shows the window centred. setProgress() updates the labels, the hidden progress bar,
 * the smoothed rate and the painted bar. end() and cancel() mark the download finished and close
 * the window. paintOver() draws the bar image over the background: either a width proportional to
 * the counters, or, while busy, a piece that a timer slides along the bar. closeEvent refuses to
 * close the window while a download is marked unfinished.
 */
#include "install/downloadwindow.h"


#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

namespace {

// Where the bar image is drawn on the background; BarWidth matches the 230-pixel maximum of
// downloadBarWidth.
constexpr QPoint BarPlace(35, 77);
constexpr int BarWidth = 230;
// A piece of the bar slides along it while the window waits without a measure.
constexpr int BusyPiece = 60;
// The offset runs over the track plus the piece, so the piece slides in from the left edge and
// fully out past the right edge before it wraps.
constexpr int BusyTrack = BarWidth;

} // namespace

DownloadWindow::DownloadWindow(const QString &programFolder, QWidget *parent)
    : SkinnedWindow(parent, Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("游戏下载"));
    setFixedSize(304, 154);
    setFont(skinFont());

    loadBackground(programFolder + QStringLiteral("img/download.bmp"));
    // The filled-bar image; paintOver draws only its left part, or a slice of it while busy.
    m_bar = loadSkinImage(programFolder + QStringLiteral("img/jindu.bmp"));
    m_cancelButton = addButton(programFolder + QStringLiteral("img/cancle.bmp"), 104, 110, QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QAbstractButton::clicked, this, &DownloadWindow::cancel);

    statusLabel = new QLabel(QStringLiteral("正在获取文件信息"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->move(32, 40);
    statusLabel->adjustSize();

    const auto smallLabel = [this](const char *name, QPoint at) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->move(at);
        return label;
    };
    nameLabel = smallLabel("nameLabel", {96, 7});
    // The name and queue labels sit on the title bar of the skin, so their text is white.
    QPalette onTitleBar = nameLabel->palette();
    onTitleBar.setColor(QPalette::WindowText, Qt::white);
    nameLabel->setPalette(onTitleBar);
    queueLabel = smallLabel("queueLabel", {0, 7});
    queueLabel->setPalette(onTitleBar);
    detailLabel = smallLabel("detailLabel", {32, 58});
    speedLabel = smallLabel("speedLabel", {12, 112});
    timeLeftLabel = smallLabel("timeLeftLabel", {12, 127});
    m_clock.start();
    // The default clock is milliseconds since construction; setClock replaces it.
    m_nowMs = [this] { return m_clock.elapsed(); };

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // Kept hidden but still given its value by setProgress.
    progressBar->setGeometry(32, 96, 233, 17);
    progressBar->setRange(0, 100);
    progressBar->hide();

    m_busyTimer = new QTimer(this);
    m_busyTimer->setObjectName(QStringLiteral("busyTimer"));
    // Smooth enough for a sliding bar, and it only runs while the window waits.
    m_busyTimer->setInterval(50);
    connect(m_busyTimer, &QTimer::timeout, this, [this] {
        // The offset advances 6 pixels each tick and wraps at 230 + 60 = 290, so a full pass takes
        // about 49 ticks, roughly 2.4 seconds at 50 ms.
        m_busyOffset = (m_busyOffset + 6) % (BusyTrack + BusyPiece);
        // Only the bar's rectangle is repainted, not the whole window.
        update(QRect(BarPlace, QSize(BarWidth, m_bar.height())));
    });
}

void DownloadWindow::setBusy(bool busy)
{
    // Returns early when nothing changes, so the setBusy(false) in every setProgress neither
    // resets the offset nor repaints.
    if (busy == m_busyTimer->isActive())
        return;
    m_busyOffset = 0;
    if (busy) {
        // A wait without a measure has no speed.
        setLabel(speedLabel, QString());
        setLabel(timeLeftLabel, QString());
    }
    if (busy)
        m_busyTimer->start();
    else
        m_busyTimer->stop();
    // A full repaint starts the sliding piece or replaces it with the proportional bar.
    update();
}

bool DownloadWindow::isBusy() const
{
    return m_busyTimer->isActive();
}

void DownloadWindow::begin(const QString &setupPath)
{
    setStatus(QStringLiteral("正在连接下载服务器"));
    setLabel(detailLabel, QString());
    setLabel(speedLabel, QString());
    setLabel(timeLeftLabel, QString());
    // The rate and the show time are reset, so the speed of the previous download does not mix
    // into this one.
    m_rate.reset();
    m_shownAt = -1;
    progressBar->setValue(0);
    m_totalBytes = m_receivedBytes = 0;
    setWindowTitle(QStringLiteral("游戏下载"));
    m_finished = false;
    m_setupPath = setupPath;
    // The window is placed before it is shown, so it does not first appear at its old position.
    placeCentred();
    show();
    raise();
}

void DownloadWindow::setStatus(const QString &text)
{
    statusLabel->setText(text);
    statusLabel->adjustSize();
}

void DownloadWindow::setGameName(const QString &name)
{
    setLabel(nameLabel, name);
}

void DownloadWindow::setQueued(int waiting)
{
    setLabel(queueLabel, waiting > 0 ? QStringLiteral("等待 %1").arg(waiting) : QString());
    // Moved after adjustSize, so the label's right edge stays 8 pixels from the window's right
    // edge whatever the width of its text.
    queueLabel->move(width() - 8 - queueLabel->width(), queueLabel->y());
}

void DownloadWindow::setLabel(QLabel *label, const QString &text)
{
    // Skipping identical text avoids a resize and repaint on every packet.
    if (label->text() == text)
        return;
    label->setText(text);
    label->adjustSize();
}

void DownloadWindow::setProgress(int64_t received, int64_t total)
{
    // Real progress ends the sliding busy bar.
    setBusy(false);
    setStatus(downloadStatusText(received, total));
    setLabel(detailLabel, downloadDetailText(received, total));
    progressBar->setValue(downloadPercentPosition(received, total));
    // Compared before the stored counters are replaced, so the bar is repainted only when its
    // pixel width changes.
    const bool barChanged = downloadBarWidth(received, total) != downloadBarWidth(m_receivedBytes, m_totalBytes);
    m_receivedBytes = received;
    m_totalBytes = total;
    // Speed and time left change twice a second at most, so that they can be read.
    const int64_t now = m_nowMs();
    m_rate.add(received, now);
    // The first known rate is shown at once (m_shownAt is -1); after that, at most every SampleMs.
    if (m_rate.isKnown() && (m_shownAt < 0 || now - m_shownAt >= TransferRate::SampleMs)) {
        m_shownAt = now;
        setLabel(speedLabel, readableRate(m_rate.bytesPerSecond()));
        setLabel(timeLeftLabel, QStringLiteral("剩余 ") + readableDuration(m_rate.secondsLeft(received, total)));
    }
    // Only the bar is painted again, and only when it grew.
    if (barChanged)
        update(QRect(BarPlace, QSize(BarWidth, m_bar.height())));
}

void DownloadWindow::end()
{
    setBusy(false);
    m_finished = true;
    close();
}

void DownloadWindow::cancel()
{
    setBusy(false);
    m_finished = true;
    // The action runs before close(), and close() succeeds because m_finished is already set when
    // closeEvent checks it.
    if (m_cancelAction)
        m_cancelAction();
    close();
}

void DownloadWindow::paintOver(QPainter &painter)
{
    if (m_busyTimer->isActive()) {
        // The visible part of the piece: offset 30 gives 0..30, offset 200 gives 140..200, and
        // offset 280 gives 220..230, as the piece leaves the track.
        const int from = std::max(0, m_busyOffset - BusyPiece);
        const int to = std::min(BarWidth, m_busyOffset);
        // The slice is clipped to the image, in case the image is narrower than the bar.
        if (to > from && from < m_bar.width()) {
            painter.save();
            // Source mode copies the image's pixels, alpha included, over the background instead
            // of blending with it.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(BarPlace + QPoint(from, 0), m_bar,
                              QRect(from, 0, std::min(to, int(m_bar.width())) - from, m_bar.height()));
            painter.restore();
        }
        return;
    }
    // The proportional bar: the same width function that setProgress compares.
    const int width = downloadBarWidth(m_receivedBytes, m_totalBytes);
    if (width <= 0)
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(BarPlace, m_bar, QRect(0, 0, std::min(width, int(m_bar.width())), m_bar.height()));
    painter.restore();
}

void DownloadWindow::closeEvent(QCloseEvent *event)
{
    // Closing by the window frame or by the system is refused while a download runs; end() and
    // cancel() set m_finished first, so their own close() goes through.
    if (!m_finished) {
        event->ignore();
        return;
    }
    SkinnedWindow::closeEvent(event);
}

void DownloadWindow::placeCentred()
{
    QRect area;
    // The window is centred on the given window only while that window still exists and is visible
    // (the QPointer becomes null when it is destroyed); otherwise on the primary screen's
    // available area; with neither, it stays where it was.
    if (m_centreOn && m_centreOn->isVisible())
        area = m_centreOn->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - rect().center());
}
