#include "install/downloadview.h"

#include <algorithm>

void HeadlessDownloadView::begin(const QString &setupPath)
{
    status = QStringLiteral("正在连接下载服务器");
    receivedBytes = totalBytes = 0;
    m_setupPath = setupPath;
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
    m_finished = true;
    if (m_cancel)
        m_cancel();
}

QString downloadStatusText(int64_t received, int64_t total)
{
    if (total < 0)
        return QStringLiteral("已经下载%1字节").arg(received);
    return QStringLiteral("已经下载%1字节(共%2字节)").arg(received).arg(total);
}

int downloadPercentPosition(int64_t received, int64_t total)
{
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
    return int(float(double(percent) * 230.0 * 0.01));
}
