#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// What the install flow needs of the download window: its busy flag, the
// setup path, the texts and counters it shows, and its cancel button.
class DownloadView
{
public:
    virtual ~DownloadView() = default;

    // False while a download is under way.
    virtual bool IsFinished() const = 0;
    virtual QString SetupPath() const = 0;
    // Ready for a new download of setupPath: status "正在连接下载服务器",
    // counters at 0, busy, shown.
    virtual void Begin(const QString &setupPath) = 0;
    virtual void SetStatus(const QString &text) = 0;
    // Bytes received so far and the expected total (-1 while unknown).
    virtual void SetProgress(int64_t received, int64_t total) = 0;
    // A wait without a measure (the Windows environment being made): the
    // bar moves on its own until it is switched off or progress comes.
    virtual void SetBusy(bool busy) = 0;
    // Not busy any more, and closed.
    virtual void End() = 0;
    // What the cancel button does besides ending the window.
    virtual void SetCancelAction(std::function<void()> action) = 0;
};

// The view when no window is attached: it keeps the state and shows nothing.
class HeadlessDownloadView : public DownloadView
{
public:
    bool IsFinished() const override { return m_finished; }
    QString SetupPath() const override { return m_setupPath; }
    void Begin(const QString &setupPath) override;
    void SetStatus(const QString &text) override { status = text; }
    void SetProgress(int64_t received, int64_t total) override;
    void SetBusy(bool on) override { busy = on; }
    void End() override { m_finished = true; }
    void SetCancelAction(std::function<void()> action) override { m_cancel = std::move(action); }
    // The cancel button.
    void Cancel();

    QString status;
    int64_t receivedBytes = 0;
    int64_t totalBytes = 0;
    bool busy = false;

private:
    bool m_finished = true;
    QString m_setupPath;
    std::function<void()> m_cancel;
};

// The label during a download: "已经下载R字节(共T字节)", or without the
// total while it is unknown.
QString DownloadStatusText(int64_t received, int64_t total);
// The hidden percentage bar: received / (total / 100) within 0..100; 0 for a
// total under 100 bytes.
int DownloadPercentPosition(int64_t received, int64_t total);
// Width of the painted bar, at most 230 pixels: 0 unless both counters are
// at least 1; percent = received × 100 / total, truncated and at most 100;
// width = percent × 2.3 truncated (115 at 50 %, 75 at 33 %, 2 at 1 %).
int DownloadBarWidth(int64_t received, int64_t total);
