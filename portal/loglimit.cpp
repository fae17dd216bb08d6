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

LimitedWarning::LimitedWarning(QString summary, int linesPerWindow, std::chrono::milliseconds window)
    : m_limiter(linesPerWindow, window)
    , m_summary(std::move(summary))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { flush(); });
}

void LimitedWarning::warn(const QString &line)
{
    const auto now = LogLimiter::Clock::now();
    flush();
    if (m_limiter.admit(now)) {
        qCWarning(lcPortal).noquote() << line;
        return;
    }
    if (!m_timer.isActive())
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_limiter.windowEnd() - now));
}

void LimitedWarning::flush()
{
    const int heldBack = m_limiter.takeHeldBack(LogLimiter::Clock::now());
    if (heldBack > 0)
        qCWarning(lcPortal).noquote() << m_summary.arg(heldBack) << "in the last"
                                      << std::chrono::duration_cast<std::chrono::seconds>(m_limiter.window()).count()
                                      << "s, not logged one by one";
}
