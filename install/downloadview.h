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
    virtual bool isFinished() const = 0;
    virtual QString setupPath() const = 0;
    // Ready for a new download of setupPath: status "正在连接下载服务器",
    // counters at 0, busy, shown.
    virtual void begin(const QString &setupPath) = 0;
    virtual void setStatus(const QString &text) = 0;
    // The game being downloaded, shown with the progress; empty shows none.
    virtual void setGameName(const QString &name) = 0;
    // How many installs wait behind this one.
    virtual void setQueued(int waiting) = 0;
    // Bytes received so far and the expected total (-1 while unknown).
    virtual void setProgress(int64_t received, int64_t total) = 0;
    // A wait without a measure (the Windows environment being made): the
    // bar moves on its own until it is switched off or progress comes.
    virtual void setBusy(bool busy) = 0;
    // Not busy any more, and closed.
    virtual void end() = 0;
    // What the cancel button does besides ending the window.
    virtual void setCancelAction(std::function<void()> action) = 0;
};

// The view when no window is attached: it keeps the state and shows nothing.
class HeadlessDownloadView : public DownloadView
{
public:
    bool isFinished() const override { return m_finished; }
    QString setupPath() const override { return m_setupPath; }
    void begin(const QString &setupPath) override;
    void setStatus(const QString &text) override { status = text; }
    void setGameName(const QString &name) override { gameName = name; }
    void setQueued(int count) override { waiting = count; }
    void setProgress(int64_t received, int64_t total) override;
    void setBusy(bool on) override { busy = on; }
    void end() override { m_finished = true; }
    void setCancelAction(std::function<void()> action) override { m_cancel = std::move(action); }
    // The cancel button.
    void cancel();

    QString status;
    QString gameName;
    int waiting = 0;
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
QString downloadStatusText(int64_t received, int64_t total);
// The hidden percentage bar: received / (total / 100) within 0..100; 0 for a
// total under 100 bytes.
int downloadPercentPosition(int64_t received, int64_t total);
// Width of the painted bar, at most 230 pixels: 0 unless both counters are
// at least 1; percent = received × 100 / total, truncated and at most 100;
// width = percent × 2.3 truncated (115 at 50 %, 75 at 33 %, 2 at 1 %).
int downloadBarWidth(int64_t received, int64_t total);

// The rate of a transfer, smoothed so that the speed and the time left do
// not jump with every packet: a new measure at most every SampleMs, mixed
// into the old one. Bytes that were there before the first sample (a part
// continued) do not count as speed.
class TransferRate
{
public:
    static constexpr int64_t SampleMs = 500;
    static constexpr double Weight = 0.3; // of the newest measure

    void reset() { *this = TransferRate(); }
    // received bytes at nowMs (a monotonic clock).
    void add(int64_t received, int64_t nowMs);
    bool isKnown() const { return m_known; }
    double bytesPerSecond() const { return m_rate; }
    // Whole seconds until total at this rate, rounded up; -1 while unknown.
    int64_t secondsLeft(int64_t received, int64_t total) const;

private:
    int64_t m_lastBytes = -1;
    int64_t m_lastMs = 0;
    double m_rate = 0;
    bool m_known = false;
};

// Sizes for people: "512 B", "20.0 KB", "1.5 MB", "123 MB", "2.00 GB"
// (units of 1024; one decimal under 100, two for GB).
QString readableBytes(int64_t bytes);
// "512 KB/s"; empty while unknown (negative).
QString readableRate(double bytesPerSecond);
// "0:05", "12:34", "1:02:03"; "--:--" while unknown (negative).
QString readableDuration(int64_t seconds);
// Percent and sizes: "35%  1.2 MB / 3.4 MB"; the size alone while the
// total is unknown.
QString downloadDetailText(int64_t received, int64_t total);
