// Many clients logging in to one tavrin-portal at the same moment: the time
// until every client has its catalog and login result, and each client's
// time from connecting to its login result. Starts the built portal on free
// loopback ports with its demo data. The reference, measured in the same
// run, is a bare Qt server that answers each request with the portal's own
// answer bytes and checks nothing: logins per second are given as a ratio to
// it. Both servers run in a process of their own (the reference is this
// program started again), and the rounds alternate between them; a round
// starts once both servers have gone quiet, so that neither pays for the
// other's closing of the last round's connections.
//   bench_portallogins [clients] [rounds]

#include "bench/portal/playerlogin.h"
#include "portal/portalports.h"
#include "session/framereceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>


#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Client : FrameSource
{
    QTcpSocket socket;
    FrameReceiver receiver;
    qint64 answeredAt = -1;
    QByteArray answer; // every byte received
    qint64 bytesAvailable() override { return socket.bytesAvailable(); }
    qint64 read(char *data, qint64 max) override
    {
        const qint64 n = socket.read(data, max);
        if (n > 0)
            answer.append(data, n);
        return n;
    }
};

struct Round
{
    int answered = 0;
    double totalMs = 0;
    std::vector<double> latencies; // sorted
    QByteArray firstAnswer;

    double at(double q) const { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; }
    double loginsPerSecond() const { return totalMs > 0 ? answered / (totalMs / 1000) : 0; }
};

Round run(quint16 port, int clients, const QByteArray &login)
{
    std::vector<std::unique_ptr<Client>> all;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    QEventLoop loop;
    for (int i = 0; i < clients; ++i) {
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        QObject::connect(&c->socket, &QTcpSocket::connected, [c, &login] { c->socket.write(login); });
        QObject::connect(&c->socket, &QTcpSocket::readyRead, [c, &clock, &done, &loop, clients] {
            c->receiver.receiveFrames(*c, [&](const ServerFrame &frame) {
                if (frame.type == FrameType::LoginResult && c->answeredAt < 0) {
                    c->answeredAt = clock.nsecsElapsed();
                    if (++done == clients)
                        loop.quit();
                }
            });
        });
        c->socket.connectToHost(QHostAddress::LocalHost, port);
        all.push_back(std::move(client));
    }
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    Round round;
    round.answered = done;
    round.totalMs = double(clock.nsecsElapsed()) / 1e6;
    for (const auto &c : all)
        if (c->answeredAt >= 0)
            round.latencies.push_back(double(c->answeredAt) / 1e6);
    std::sort(round.latencies.begin(), round.latencies.end());
    round.firstAnswer = all.front()->answer;
    return round;
}

// The reference: reads each 128-byte request and writes the answer back.
class BareServer : public QTcpServer
{
public:
    explicit BareServer(QByteArray answer) : m_answer(std::move(answer)) {}

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() < LoginRequestSize)
                return;
            socket->read(LoginRequestSize);
            socket->write(m_answer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray m_answer;
};

void print(const char *who, int roundNumber, const Round &r, int clients)
{
    std::printf("%-9s round %d: %d/%d answered in %.1f ms (%.0f logins/s); answer after start p50 %.1f ms, "
                "p95 %.1f ms, max %.1f ms\n",
                who, roundNumber, r.answered, clients, r.totalMs, r.loginsPerSecond(), r.at(0.5), r.at(0.95), r.at(1.0));
}

// CPU time of a process's threads so far, in milliseconds (the scheduler's
// nanoseconds rather than the ticks of /proc/PID/stat, which are 10 ms).
// With field 1, the time its threads waited for a processor while they could run.
double cpuMs(qint64 pid, int field = 0)
{
    if (pid <= 0)
        return 0;
    double sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            sum += double(stat.readAll().split(' ').value(field).toLongLong()) / 1e6;
    }
    return sum;
}

// Waits until the servers' CPU time stops moving (at most two seconds).
void settle(const std::vector<qint64> &pids)
{
    auto total = [&] {
        double sum = 0;
        for (qint64 pid : pids)
            sum += cpuMs(pid);
        return sum;
    };
    double last = total();
    for (int i = 0; i < 40; ++i) {
        QEventLoop wait;
        QTimer::singleShot(50, &wait, &QEventLoop::quit);
        wait.exec();
        const double now = total();
        if (now - last < 0.5)
            return;
        last = now;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

// The reference server: answers with the bytes of the file named, prints its port.
int referenceServer(const QString &answerFile)
{
    QFile file(answerFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    BareServer bare(file.readAll());
    bare.setListenBacklogSize(512);
    if (!bare.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", int(bare.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--reference-server") == 0)
        return referenceServer(QString::fromLocal8Bit(argv[2]));
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir dir;
    QProcess portal;
    portal.setProgram(QStringLiteral(TAVRIN_PORTAL_EXE));
    portal.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--web-port"),
                         QStringLiteral("0"), QStringLiteral("--admin-port"), QStringLiteral("0"),
                         QStringLiteral("--admin-token"), dir.filePath(QStringLiteral("admin.token"))});
    portal.setStandardErrorFile(QProcess::nullDevice()); // one log line per login
    portal.start();
    quint16 port = 0;
    QByteArray output;
    while (port == 0 && portal.waitForReadyRead(10000)) {
        output += portal.readAllStandardOutput();
        if (const auto ports = parseListeningLine(QString::fromUtf8(output)))
            port = ports->session;
    }
    if (port == 0) {
        std::fprintf(stderr, "tavrin-portal did not start\n");
        return 1;
    }
    const QByteArray login = BenchKit::playerLoginRequest();

    std::printf("%d clients, %d rounds\n", clients, rounds);
    // Alternate the two so that frequency changes hit both alike.
    std::vector<double> portalRates, bareRates, portalP95, bareP95, portalCpu, bareCpu, portalWait, bareWait;
    QProcess reference;
    quint16 barePort = 0;
    // A first portal round, not counted, gives the reference its answer bytes.
    {
        const Round first = run(port, clients, login);
        const QString answerFile = dir.filePath(QStringLiteral("answer"));
        QFile answer(answerFile);
        if (!answer.open(QIODevice::WriteOnly) || answer.write(first.firstAnswer) != first.firstAnswer.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(answerFile));
            return 1;
        }
        answer.close();
        reference.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--reference-server"), answerFile});
        if (!reference.waitForReadyRead(10000) || (barePort = reference.readLine().trimmed().toUShort()) == 0) {
            std::fprintf(stderr, "the reference server did not start\n");
            return 1;
        }
        run(barePort, clients, login); // and one of the reference
    }
    auto measure = [&](bool ours, int round) {
        QProcess &server = ours ? portal : reference;
        settle({portal.processId(), reference.processId()});
        const double before = cpuMs(server.processId());
        const double waitedBefore = cpuMs(server.processId(), 1);
        const Round r = run(ours ? port : barePort, clients, login);
        const double waited = cpuMs(server.processId(), 1) - waitedBefore;
        settle({portal.processId(), reference.processId()});
        (ours ? portalCpu : bareCpu).push_back(cpuMs(server.processId()) - before);
        (ours ? portalWait : bareWait).push_back(waited);
        print(ours ? "portal" : "reference", round + 1, r, clients);
        (ours ? portalRates : bareRates).push_back(r.loginsPerSecond());
        (ours ? portalP95 : bareP95).push_back(r.at(0.95));
    };
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round.
        measure(round % 2 == 0, round);
        measure(round % 2 != 0, round);
    }
    const double portalMedian = median(portalRates);
    const double bareMedian = median(bareRates);
    std::vector<double> pairRatios;
    for (size_t i = 0; i < portalRates.size(); ++i)
        pairRatios.push_back(bareRates[i] > 0 ? portalRates[i] / bareRates[i] : 0.0);
    std::printf("logins/s    portal %.0f, reference %.0f (medians)\n", portalMedian, bareMedian);
    std::printf("ratio       %.3f (portal / reference, median of the rounds' ratios; %.3f of the medians)\n",
                median(pairRatios), bareMedian > 0 ? portalMedian / bareMedian : 0.0);
    const double portalLate = median(portalP95);
    const double bareLate = median(bareP95);
    std::printf("answer p95  portal %.1f ms, reference %.1f ms (medians); ratio %.3f (portal / reference)\n",
                portalLate, bareLate, bareLate > 0 ? portalLate / bareLate : 0.0);
    const double portalCpuMedian = median(portalCpu);
    const double bareCpuMedian = median(bareCpu);
    std::printf("server CPU  portal %.1f ms, reference %.1f ms per round of %d logins, with closing (medians); "
                "ratio %.3f (portal / reference)\n",
                portalCpuMedian, bareCpuMedian, clients, bareCpuMedian > 0 ? portalCpuMedian / bareCpuMedian : 0.0);
    std::printf("waiting     portal %.1f ms, reference %.1f ms per round for a processor while it could run (medians)\n",
                median(portalWait), median(bareWait));
    reference.kill();
    reference.waitForFinished();
    portal.kill();
    portal.waitForFinished();
    return 0;
}
