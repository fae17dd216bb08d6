#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// What the start-up and the pages' loads freed stays in the C library's heap,
// scattered between what is still in use; once the loads are over and a
// moment has passed without another, the free pages go back to the system
// (malloc_trim). Nothing runs while nothing loads.
class HeapReturn : public QObject
{
    Q_OBJECT

public:
    // The one of the process, on the user-interface thread.
    static HeapReturn &instance();

    // A burst of work (a page's load) has ended.
    void workEnded();
    // Times the memory was given back so far.
    int returns() const { return m_returns; }
    bool pending() const { return m_timer.isActive(); }

    static constexpr std::chrono::milliseconds Quiet{3000};

private:
    HeapReturn();
    void giveBack();

    QTimer m_timer;
    int m_returns = 0;
};
