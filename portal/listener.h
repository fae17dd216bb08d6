#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

// A listening socket that keeps listening. When the process runs out of file
// handles, accept() fails and Qt pauses the listener for good; this one logs
// it, turns the waiting connections away through a handle it keeps in
// reserve (so they are not left hanging), and resumes shortly after.
class Listener : public QTcpServer
{
    Q_OBJECT
public:
    // name goes into the log: "session", "web", "admin".
    explicit Listener(QString name, QObject *parent = nullptr);
    ~Listener() override;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Connections one address may hold at once; 0 for any number.
    void setConnectionsPerAddress(int limit) { m_perAddress = limit; }
    void setResumeDelay(std::chrono::milliseconds delay) { m_resumeDelay = delay; }
    const QString &name() const { return m_name; }

protected:
    void incomingConnection(qintptr handle) override;
    // Every accepted connection passes here before it is handed on.
    virtual void adopt(QTcpSocket *) {}
    // A connection over the per-address limit; it is closed afterwards.
    virtual void turnAway(QTcpSocket *) {}

private:
    void acceptFailed(QAbstractSocket::SocketError error);
    void openReserve();

    QString m_name;
    int m_reserve = -1;
    int m_perAddress = 0;
    QHash<QHostAddress, int> m_connections;
    std::chrono::milliseconds m_resumeDelay{200};
    bool m_starved = false;
    int m_turnedAway = 0;  // while starved
    bool m_resumePending = false;
};
