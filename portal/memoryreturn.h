#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

// Hands the memory a crowd of connections left behind back to the system.
// What the connections of a burst freed stays in the C library's heap,
// scattered between what is still in use, and the portal's resident size
// grows from burst to burst; once most of a crowd has gone, the free pages
// are returned (malloc_trim), at most once in a while.
class MemoryReturn : public QObject
{
    Q_OBJECT
public:
    // The one of the process, for the ports of its main thread.
    static MemoryReturn &instance();

    void connectionOpened();
    void connectionClosed();
    // Times the memory was returned so far.
    int returns() const { return m_returns; }

    // A crowd counts from this many connections at once.
    static constexpr int CrowdSize = 64;
    // The wait after a crowd has gone, and the least time between two returns.
    static constexpr std::chrono::milliseconds Quiet{1000};
    static constexpr std::chrono::milliseconds Between{3000};

private:
    MemoryReturn();
    void giveBack();

    int m_open = 0;
    int m_peak = 0;  // since the last return
    int m_returns = 0;
    QTimer m_timer;
    QElapsedTimer m_lastReturn;
};
