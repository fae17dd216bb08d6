/*
 * LogLimiter decides for each line whether its window's budget still has room and counts the lines
 * it turns away. LimitedLog writes admitted lines to lcPortal at warning or info level. flush
 * writes one summary of the held-back count once that window has ended. A single-shot timer set to
 * the window's end makes the summary go out even when no further line arrives.
 */
#include "portal/loglimit.h"

#include "portal/portallog.h"

#include <utility>

bool LogLimiter::admit(Clock::time_point now)
{
    if (!m_open || now >= windowEnd()) {
        // What an ended window held back stays counted until it is taken.
        m_open = true;
        m_start = now;
        m_lines = 0;
    }
    if (m_lines < m_budget) {
        ++m_lines;
        return true;
    }
    ++m_heldBack;
    return false;
}

int LogLimiter::takeHeldBack(Clock::time_point now)
{
    if (m_heldBack == 0 || (m_open && now < windowEnd()))
        return 0;
    return std::exchange(m_heldBack, 0);
}

LimitedLog::LimitedLog(QtMsgType type, QString summary, int linesPerWindow, std::chrono::milliseconds window)
    : m_type(type)
    , m_limiter(linesPerWindow, window)
    , m_summary(std::move(summary))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { flush(); });
}

void LimitedLog::log(const QString &line) const
{
    if (m_type == QtWarningMsg)
        qCWarning(lcPortal).noquote() << line;
    else
        qCInfo(lcPortal).noquote() << line;
}

void LimitedLog::write(const QString &line)
{
    const auto now = LogLimiter::Clock::now();
    // Flushing before admit puts the summary of an ended window ahead of the line that opens the
    // next one.
    flush();
    if (m_limiter.admit(now)) {
        log(line);
        return;
    }
    // The delay is rounded up so the timer never fires before windowEnd; if it fired earlier,
    // takeHeldBack would still return 0 and the summary would wait for the next write.
    if (!m_timer.isActive())
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_limiter.windowEnd() - now));
}

void LimitedLog::flush()
{
    const int heldBack = m_limiter.takeHeldBack(LogLimiter::Clock::now());
    if (heldBack > 0)
        log(m_summary.arg(heldBack)
            + QStringLiteral(" in the last %1 s, not logged one by one")
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(m_limiter.window()).count()));
}
