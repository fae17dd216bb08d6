/*
 * Runs malloc_trim on one never-deleted, process-wide single-shot timer that each ended load
 * restarts, so the trim comes only once Quiet passes with no further load, and counts each trim.
 */
#include "ui/heapreturn.h"

#include "ui/uilog.h"

#include <QElapsedTimer>

#include <malloc.h>

HeapReturn &HeapReturn::instance()
{
    // Never deleted: pages may end their loads while the process ends.
    static HeapReturn *const one = new HeapReturn;
    return *one;
}

HeapReturn::HeapReturn()
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(Quiet);
    connect(&m_timer, &QTimer::timeout, this, &HeapReturn::giveBack);
}

void HeapReturn::workEnded()
{
    // Starting an active timer again pushes the trim back by a full Quiet.
    m_timer.start();
}

void HeapReturn::giveBack()
{
    QElapsedTimer took;
    took.start();
    malloc_trim(0);
    ++m_returns;
    qCDebug(lcUi) << "free heap memory given back in" << took.nsecsElapsed() / 1000 << "us";
}
