/*
 * Accepts TCP connections itself, through a socket notifier on the listening socket, so that it
 * can bound how many it takes per wakeup and back off when the process runs out of file handles.
 * open() listens, pauses QTcpServer's own accepting and hands readiness to acceptWaiting(), which
 * passes each accepted descriptor to incomingConnection(). That method counts connections per
 * address key and in total, turns away those over a limit, and ties the decrement to the socket's
 * destruction, so the counts follow the sockets' lifetimes. countChanged() reports when the total
 * crosses the pressure marks.
 */
#include "portal/listener.h"

#include "portal/memoryreturn.h"
#include "portal/portallog.h"

#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// At most this many waiting connections are taken, or turned away, at a
// time, so that a flood cannot keep the event loop here.
constexpr int MaxAcceptedAtOnce = 64;

} // namespace

// An address that converts to IPv4 (a mapped one too) becomes plain IPv4; another non-IPv6 address
// is returned as is; an IPv6 address keeps its first 8 bytes and has the last 8 zeroed, so all
// addresses of one /64 share a key.
QHostAddress addressKey(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes);
}

Listener::Listener(QString name, QObject *parent)
    : QTcpServer(parent)
    , m_name(std::move(name))
    , m_turnedAwayLog(QtWarningMsg, m_name + QStringLiteral(": %1 more connections turned away"))
{
    // Held from the start so that outOfHandles() has a descriptor to give up.
    openReserve();
}

Listener::~Listener()
{
    if (m_reserve >= 0)
        ::close(m_reserve);
}

bool Listener::open(const QHostAddress &address, quint16 port)
{
    if (!listen(address, port))
        return false;
    // Without this, QTcpServer's own notifier would accept from the same socket beside m_waiting.
    pauseAccepting();
    m_waiting = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_waiting, &QSocketNotifier::activated, this, &Listener::acceptWaiting);
    return true;
}

void Listener::acceptWaiting()
{
    for (int taken = 0; taken < MaxAcceptedAtOnce; ++taken) {
        const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // EINTR and ECONNABORTED concern only this call or one dropped connection, so the next is
        // tried; lack of handles or memory goes to outOfHandles(); anything else, such as an empty
        // queue, ends the round.
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                outOfHandles(errno);
            break;
        }
        incomingConnection(fd);
    }
    // Sockets queued by incomingConnection() during the round are announced by one signal.
    if (hasPendingConnections())
        emit newConnection();
}

void Listener::openReserve()
{
    // Opens only when none is held, so repeated calls leak nothing.
    if (m_reserve < 0)
        m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Listener::incomingConnection(qintptr handle)
{
    // The first connection accepted after starvation ends it and logs how many were lost
    // meanwhile.
    if (m_starved) {
        qCWarning(lcPortal).noquote() << m_name + u':' << "accepting connections again;" << m_turnedAway
                                      << "were turned away meanwhile";
        m_starved = false;
        m_turnedAway = 0;
    }
    // Reopening the reserve may have failed in outOfHandles(); each accepted connection tries
    // again.
    openReserve();
    auto *socket = new QTcpSocket(this);
    // No socket owns the descriptor then, so it is closed here.
    if (!socket->setSocketDescriptor(handle)) {
        ::close(int(handle));
        delete socket;
        return;
    }
    const QHostAddress peer = addressKey(socket->peerAddress());
    const int held = m_connections.value(peer);
    std::optional<Refusal> refusal;
    // Order: port full, then the address's own limit, then the newcomers' share. With limit 100
    // and share 0.25, int(25) places are kept: an address already holding one is refused from a
    // total of 75, while a new address may still take places 76 to 100.
    if (m_limit > 0 && m_total >= m_limit)
        refusal = Refusal::PortFull;
    else if (m_perAddress > 0 && held >= m_perAddress)
        refusal = Refusal::AddressFull;
    else if (held > 0 && m_limit > 0 && m_total >= m_limit - int(m_limit * m_newcomersShare))
        refusal = Refusal::KeptForNewcomers;
    if (refusal) {
        QString why;
        switch (*refusal) {
        case Refusal::PortFull:
            why = QStringLiteral("the port holds its %1 connections").arg(m_limit);
            break;
        case Refusal::AddressFull:
            why = QStringLiteral("it already has %1 connections").arg(m_perAddress);
            break;
        case Refusal::KeptForNewcomers:
            why = QStringLiteral("it has %1 connections and the port's last places are kept for new addresses").arg(held);
            break;
        }
        m_turnedAwayLog.write(m_name + QStringLiteral(": turned away ") + socket->peerAddress().toString() + " - " + why);
        turnAway(socket, *refusal);
        // The disconnect comes after turnAway(), so whatever it wrote is sent first; a socket
        // still connected is deleted on disconnect or aborted after 2 s.
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        } else {
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            // One that does not read its answer is not waited for.
            QTimer::singleShot(2000, socket, [socket] { socket->abort(); socket->deleteLater(); });
        }
        return;
    }
    ++m_total;
    ++m_connections[peer];
    MemoryReturn::instance().connectionOpened();
    // peer is captured by value, so destruction undoes exactly this connection's counts; an
    // address dropping to zero is erased, so the hash holds only addresses with connections.
    connect(socket, &QObject::destroyed, this, [this, peer] {
        --m_total;
        const auto found = m_connections.find(peer);
        if (found != m_connections.end() && --found.value() <= 0)
            m_connections.erase(found);
        countChanged();
        MemoryReturn::instance().connectionClosed();
    });
    countChanged();
    adopt(socket);
    addPendingConnection(socket);
}

void Listener::countChanged()
{
    // With no port limit the port is never under pressure.
    if (m_limit <= 0)
        return;
    // Apart, so that a port near the mark does not flip with every connection.
    const bool pressed = m_underPressure ? m_total > m_limit / 4 : m_total >= m_limit / 2;
    if (pressed == m_underPressure)
        return;
    m_underPressure = pressed;
    qCInfo(lcPortal).noquote() << m_name + u':' << m_total << "of" << m_limit << "connections;"
                               << (pressed ? "under pressure" : "no longer under pressure");
    emit pressureChanged(pressed);
}

void Listener::outOfHandles(int error)
{
    // The reserve handle lets the waiting connections be taken and closed:
    // their clients hear at once that they should try later.
    int turnedAway = 0;
    // Closing the reserve frees one descriptor, so accept4() can succeed; each connection taken is
    // closed at once, at most MaxAcceptedAtOnce, and the reserve is then taken back.
    if (m_reserve >= 0) {
        ::close(m_reserve);
        m_reserve = -1;
        while (turnedAway < MaxAcceptedAtOnce) {
            const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            ::close(fd);
            ++turnedAway;
        }
        openReserve();
    }
    // Logged once per starved period; later rounds only add to m_turnedAway.
    if (!m_starved) {
        qCWarning(lcPortal).noquote() << m_name + u':' << "cannot accept connections:" << qt_error_string(error)
                                      << "- turning them away and trying again every"
                                      << m_resumeDelay.count() << "ms";
        m_starved = true;
    }
    m_turnedAway += turnedAway;
    // The waiting connections keep the socket readable, so without this the notifier would fire
    // again at once.
    m_waiting->setEnabled(false);
    QTimer::singleShot(m_resumeDelay, this, [this] {
        if (isListening())
            m_waiting->setEnabled(true);
    });
}
