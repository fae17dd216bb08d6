#pragma once

#include <QString>
#include <QTimer>

#include <chrono>

// Counts lines against a budget per window of time: the first ones of each
// window may be written, the rest are only counted, and their number is
// handed out once the window is over.
class LogLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    LogLimiter(int linesPerWindow, std::chrono::milliseconds window)
        : m_budget(linesPerWindow), m_window(window) {}

    // Whether a line may be written at now; one that may not is counted.
    bool admit(Clock::time_point now);
    // Lines held back in a window that has ended by now, counted only once;
    // 0 while the window lasts.
    int takeHeldBack(Clock::time_point now);
    int heldBack() const { return m_heldBack; }
    Clock::time_point windowEnd() const { return m_start + m_window; }
    std::chrono::milliseconds window() const { return m_window; }

private:
    int m_budget;
    std::chrono::milliseconds m_window;
    Clock::time_point m_start{};
    bool m_open = false;
    int m_lines = 0;
    int m_heldBack = 0;
};

// A line that a flood may repeat without end (a refused login, a turned
// away connection): written as it comes up to a budget a minute, then
// summed up once a minute, so that the log cannot fill the disk.
class LimitedLog
{
public:
    // summary gets the count of the lines held back as %1, e.g.
    // "session: %1 more connections turned away".
    explicit LimitedLog(QtMsgType type, QString summary, int linesPerWindow = 20,
                        std::chrono::milliseconds window = std::chrono::minutes(1));
    LimitedLog(const LimitedLog &) = delete;
    LimitedLog &operator=(const LimitedLog &) = delete;

    void write(const QString &line);
    // Writes the summary of an ended window, if it held anything back.
    void flush();

private:
    void log(const QString &line) const;

    QtMsgType m_type;
    LogLimiter m_limiter;
    QString m_summary;
    QTimer m_timer;
};
