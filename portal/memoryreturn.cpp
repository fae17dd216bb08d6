#include "portal/memoryreturn.h"

#include "portal/portallog.h"

#include <algorithm>
#include <malloc.h>

MemoryReturn &MemoryReturn::instance()
{
    // Never deleted: ports may close their connections while the process ends.
    static MemoryReturn *const one = new MemoryReturn;
    return *one;
}

MemoryReturn::MemoryReturn()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MemoryReturn::giveBack);
}

void MemoryReturn::connectionOpened()
{
    m_peak = std::max(m_peak, ++m_open);
    // A new crowd is coming: its memory goes back once it has gone.
    if (m_open > m_peak / 4)
        m_timer.stop();
}

void MemoryReturn::connectionClosed()
{
    m_open = std::max(0, m_open - 1);
    if (m_peak < CrowdSize || m_open > m_peak / 4 || m_timer.isActive())
        return;
    auto wait = Quiet;
    if (m_lastReturn.isValid())
        wait = std::max(wait, Between - std::chrono::milliseconds(m_lastReturn.elapsed()));
    m_timer.start(wait);
}

void MemoryReturn::giveBack()
{
    QElapsedTimer took;
    took.start();
    malloc_trim(0);
    ++m_returns;
    m_lastReturn.start();
    qCDebug(lcPortal).noquote() << "memory of a crowd of" << m_peak << "connections given back in"
                                << took.nsecsElapsed() / 1000 << "us";
    m_peak = m_open;
}
