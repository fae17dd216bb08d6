#pragma once

#include "portal/loglimit.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QSocketNotifier>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

// What the per-address limits count by: an IPv4 address (also one mapped
// into IPv6), or the /64 network of an IPv6 address, since one subscriber
// is given a whole /64.
QHostAddress addressKey(const QHostAddress &address);

// A listening socket that keeps listening. It accepts by itself: once a
// listening socket has found nothing waiting, Qt takes a later failure for a
// passing one and retries at once without end when the process is out of
// file handles. This one logs it, turns the waiting connections away through
// a handle it keeps in reserve (so they are not left hanging), and tries
// again shortly after.
// Connections beyond its limits, for one address and for the port, are
// accepted only to be turned away.
class Listener : public QTcpServer
{
    Q_OBJECT
signals:
    void pressureChanged(bool underPressure);

public:
    // name goes into the log: "session", "web", "admin".
    explicit Listener(QString name, QObject *parent = nullptr);
    ~Listener() override;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Listens and accepts as above; false when the port cannot be had.
    bool open(const QHostAddress &address, quint16 port);

    // Connections one address may hold at once; 0 for any number.
    void setConnectionsPerAddress(int limit) { m_perAddress = limit; }
    // Connections the port holds at most; 0 for any number.
    void setConnectionLimit(int limit) { m_limit = limit; }
    // The share of the limit kept for addresses that hold no connection yet,
    // so that a crowd from a few addresses cannot keep newcomers out.
    void setNewcomersShare(double share) { m_newcomersShare = share; }
    // Whether the port holds half the connections it may; it is relieved
    // once it is down to a quarter.
    bool underPressure() const { return m_underPressure; }
    int connectionLimit() const { return m_limit; }
    int connectionCount() const { return m_total; }
    void setResumeDelay(std::chrono::milliseconds delay) { m_resumeDelay = delay; }
    const QString &name() const { return m_name; }

protected:
    enum class Refusal
    {
        AddressFull,  // the address holds as many as it may
        PortFull,     // the port holds as many as it may
        KeptForNewcomers, // what the port still has is kept for new addresses
    };

    void incomingConnection(qintptr handle) override;
    // Every accepted connection passes here before it is handed on.
    virtual void adopt(QTcpSocket *) {}
    // A connection over a limit; it is closed afterwards.
    virtual void turnAway(QTcpSocket *, Refusal) {}

private:
    void acceptWaiting();
    void outOfHandles(int error);
    void openReserve();
    void countChanged();

    QString m_name;
    int m_reserve = -1;
    int m_perAddress = 0;
    int m_limit = 0;
    int m_total = 0;
    double m_newcomersShare = 0;
    bool m_underPressure = false;
    QHash<QHostAddress, int> m_connections;
    LimitedLog m_turnedAwayLog;
    std::chrono::milliseconds m_resumeDelay{200};
    bool m_starved = false;
    int m_turnedAway = 0;  // while starved
    QSocketNotifier *m_waiting = nullptr;  // connections waiting to be accepted
};
