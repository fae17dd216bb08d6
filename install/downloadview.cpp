/*
 * Holds the state of a download for a view that shows nothing, and provides the pure helpers that
 * turn byte counters into status texts, bar positions, sizes, speeds and durations. TransferRate
 * keeps a smoothed bytes-per-second figure from (bytes, time) samples and derives the time left
 * from it.
 */
#include "install/downloadview.h"

#include <algorithm>
#include <cmath>

void HeadlessDownloadView::begin(const QString &setupPath)
{
    status = QStringLiteral("正在连接下载服务器");
    // Zeroed so the counters of the previous download do not linger into this one.
    receivedBytes = totalBytes = 0;
    m_setupPath = setupPath;
    // Marks the view busy until end() or cancel() sets the flag again.
    m_finished = false;
}

void HeadlessDownloadView::setProgress(int64_t received, int64_t total)
{
    status = downloadStatusText(received, total);
    receivedBytes = received;
    totalBytes = total;
}

void HeadlessDownloadView::cancel()
{
    // Set before the action runs, so the action already sees the view as ended.
    m_finished = true;
    if (m_cancel)
        m_cancel();
}

QString downloadStatusText(int64_t received, int64_t total)
{
    // A negative total (-1 while unknown) gives the text without the total.
    if (total < 0)
        return QStringLiteral("已经下载%1字节").arg(received);
    return QStringLiteral("已经下载%1字节(共%2字节)").arg(received).arg(total);
}

int downloadPercentPosition(int64_t received, int64_t total)
{
    // Guards against the division below: for a total under 100, total / 100 is 0. Example: 5000 of
    // 10000 gives 5000 / 100 = 50; 150 of 199 gives 150 / 1 = 150, capped at 100.
    if (total < 100 || received <= 0)
        return 0;
    return int(std::min<int64_t>(received / (total / 100), 100));
}

int downloadBarWidth(int64_t received, int64_t total)
{
    if (total < 1 || received < 1)
        return 0;
    // received × 100 would overflow only past 92 petabytes.
    const int64_t percent = std::min<int64_t>(received * 100 / total, 100);
    // Example: 50 % gives 50 × 230 × 0.01 = 115.0, so 115; 33 % gives 75.9, truncated to 75.
    return int(float(double(percent) * 230.0 * 0.01));
}

void TransferRate::add(int64_t received, int64_t nowMs)
{
    // Only the baseline is set: no rate can come from a single point, and a counter that went
    // backwards would give a negative speed.
    if (m_lastBytes < 0 || received < m_lastBytes) {
        // The first sample, or the transfer began again from the start.
        m_lastBytes = received;
        m_lastMs = nowMs;
        return;
    }
    const int64_t elapsed = nowMs - m_lastMs;
    // A sample closer than SampleMs is dropped without moving the baseline, so its bytes count
    // toward the next measure.
    if (elapsed < SampleMs)
        return;
    const double measured = double(received - m_lastBytes) * 1000.0 / double(elapsed);
    // Exponential smoothing. Example: old rate 1000 B/s and a measure of 2000 B/s give 0.3 × 2000
    // + 0.7 × 1000 = 1300 B/s; the first measure is taken as it is.
    m_rate = m_known ? Weight * measured + (1 - Weight) * m_rate : measured;
    m_known = true;
    m_lastBytes = received;
    m_lastMs = nowMs;
}

int64_t TransferRate::secondsLeft(int64_t received, int64_t total) const
{
    if (!m_known || total < 0)
        return -1;
    if (received >= total)
        return 0;
    // A rate under 1 B/s counts as unknown, so the division below never yields a huge time.
    if (m_rate < 1)
        return -1;
    // Example: 1000 bytes left at 300 B/s gives 3.33, rounded up to 4 seconds.
    return int64_t(std::ceil(double(total - received) / m_rate));
}

QString readableBytes(int64_t bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(std::max<int64_t>(bytes, 0));
    const char *units[] = {"KB", "MB", "GB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // Scaling stops at GB, so larger sizes stay in GB with a large number.
    while (unit < 2 && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    // Example: 1536 bytes gives 1.5 KB with one decimal; 150 × 1024 × 1024 gives 150 MB with none.
    const int decimals = unit == 2 ? 2 : (value < 100 ? 1 : 0);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

QString readableRate(double bytesPerSecond)
{
    if (bytesPerSecond < 0)
        return QString();
    return readableBytes(int64_t(bytesPerSecond)) + QStringLiteral("/s");
}

QString readableDuration(int64_t seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 % 60;
    // Minutes are padded to two digits only when hours are shown. Example: 3723 gives 1, 2 and 3,
    // so "1:02:03"; 65 gives "1:05".
    const QString rest = QStringLiteral("%1:%2").arg(minutes, hours ? 2 : 1, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QStringLiteral("%1:").arg(hours) + rest : rest;
}

QString downloadDetailText(int64_t received, int64_t total)
{
    if (total <= 0)
        return readableBytes(received);
    // The clamp keeps the percent in 0..100 when received exceeds the total or is negative.
    const int64_t percent = std::clamp<int64_t>(received * 100 / total, 0, 100);
    return QStringLiteral("%1%  %2 / %3").arg(percent).arg(readableBytes(received), readableBytes(total));
}
