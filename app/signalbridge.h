#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns POSIX signals into a Qt signal on the user-interface thread: the
// handler only writes the signal number into a pipe, which the event loop
// reads (the self-pipe pattern). One bridge per process.
class UnixSignalBridge : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalBridge(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~UnixSignalBridge() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_signals;
};
