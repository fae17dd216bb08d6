#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// What a later start asks of the running client. The numbers are those the
// Windows client's instances sent each other.
enum class InstanceMessage : int { ShowWindow = 1027, Quit = 1028 };

// One running client per user: a later start hands its request to the
// running instance over a local socket and waits until it was handled.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Socket name from the window title and the user, so two users never meet.
    static QString socketName(const QString &title = QStringLiteral("塔凛e站"));

    explicit SingleInstance(QString serverName = socketName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Starts answering later starts. A stale socket of a crashed instance is
    // removed; false when another instance answers on the name or listening
    // fails.
    bool listen();

    // Hands message to a running instance and waits for its acknowledgement,
    // which it sends after its handler returned. False when no instance runs
    // (or none acknowledged in time).
    static bool send(InstanceMessage message, const QString &serverName = socketName(), int timeoutMs = 10000);

    QString serverName() const { return m_serverName; }

signals:
    // Emitted (direct) before the acknowledgement goes back.
    void messageReceived(InstanceMessage message);

private:
    void accept();
    void readRequest(QLocalSocket *client);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};
