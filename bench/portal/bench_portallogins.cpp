// Many clients logging in to one tavrin-portal at the same moment: the time
// until every client has its catalog and login result, and each client's
// time from connecting to its login result. Starts the built portal on free
// loopback ports with its demo data.
//   bench_portallogins [clients] [rounds]

#include "platform/adapteraddress.h"
#include "platform/gbk.h"
#include "portal/portalports.h"
#include "session/framereceiver.h"
#include "protocol/loginrequest.h"
#include "store/md5.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class NoAdapter : public AdapterAddressSource
{
public:
    std::optional<Address> FirstAdapterAddress() const override { return std::nullopt; }
};

QByteArray request()
{
    char userName[20] {};
    char digestText[33] {};
    Gbk::setField(userName, sizeof userName, "player");
    uint8_t digest[Md5Size];
    Md5Digest(digest, "tavrin123", 9);
    HexUpper(digestText, digest, Md5Size);
    const LoginRequest built = BuildLoginRequest(NoAdapter(), false, true, userName, digestText);
    return QByteArray(reinterpret_cast<const char *>(&built), LoginRequestSize);
}

struct Client : FrameSource
{
    QTcpSocket socket;
    FrameReceiver receiver;
    qint64 answeredAt = -1;
    int frames = 0;
    qint64 BytesAvailable() override { return socket.bytesAvailable(); }
    qint64 Read(char *data, qint64 max) override { return socket.read(data, max); }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QProcess portal;
    portal.setProgram(QStringLiteral(TAVRIN_PORTAL_EXE));
    portal.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--web-port"),
                         QStringLiteral("0"), QStringLiteral("--admin-port"), QStringLiteral("0")});
    portal.setStandardErrorFile(QProcess::nullDevice()); // one log line per login
    portal.start();
    quint16 port = 0;
    QByteArray output;
    while (port == 0 && portal.waitForReadyRead(10000)) {
        output += portal.readAllStandardOutput();
        if (const auto ports = ParseListeningLine(QString::fromUtf8(output)))
            port = ports->session;
    }
    if (port == 0) {
        std::fprintf(stderr, "tavrin-portal did not start\n");
        return 1;
    }
    const QByteArray login = request();

    std::printf("%d clients, %d rounds\n", clients, rounds);
    for (int round = 0; round < rounds; ++round) {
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
                c->receiver.ReceiveFrames(*c, [&](const ServerFrame &frame) {
                    ++c->frames;
                    if (frame.type == ftLoginResult && c->answeredAt < 0) {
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
        const double total = double(clock.nsecsElapsed()) / 1e6;
        std::vector<double> latencies;
        for (const auto &c : all)
            if (c->answeredAt >= 0)
                latencies.push_back(double(c->answeredAt) / 1e6);
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; };
        std::printf("round %d: %d/%d answered in %.1f ms; answer after start p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                    round + 1, done, clients, total, at(0.5), at(0.95), at(1.0));
    }
    portal.kill();
    portal.waitForFinished();
    return 0;
}
