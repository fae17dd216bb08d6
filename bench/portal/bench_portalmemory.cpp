// The portal's memory after crowds of clients came and went: rounds of many
// clients at once, from eight loopback addresses, each logging in, reading
// its answer and leaving. After each round (and a few quiet seconds) the
// portal's resident set and its private dirty pages; the reference is the same
// portal's before the first client, measured in the same run.
//   bench_portalmemory [clients] [rounds]

#include "bench/portal/playerlogin.h"
#include "tests/common/portalprocess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

struct Memory
{
    long rssKb = 0;
    long dirtyKb = 0; // private pages written to: the heap and the stacks, not the program's shared pages
};

Memory memoryOf(qint64 pid)
{
    Memory m;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "Rss:")
            m.rssKb = parts[1].toLong();
        else if (parts[0] == "Private_Dirty:")
            m.dirtyKb += parts[1].toLong();
    }
    return m;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Clients that log in at once; returns how many got an answer.
int crowd(quint16 port, int clients, const QByteArray &login)
{
    std::vector<std::unique_ptr<QTcpSocket>> all;
    int answered = 0;
    QEventLoop loop;
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        s->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(1 + i % 8)));
        QObject::connect(s, &QTcpSocket::connected, [s, &login] { s->write(login); });
        // The catalog, then the login result: one frame of 129 bytes each.
        QObject::connect(s, &QTcpSocket::readyRead, [s, &answered, &loop, clients] {
            if (s->property("answered").toBool() || s->bytesAvailable() < 129 * 2)
                return;
            s->setProperty("answered", true);
            if (++answered == clients)
                loop.quit();
        });
        s->connectToHost(QHostAddress::LocalHost, port);
        all.push_back(std::move(socket));
    }
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return answered; // and all leave
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    struct rlimit handles;
    if (getrlimit(RLIMIT_NOFILE, &handles) == 0) {
        handles.rlim_cur = handles.rlim_max;
        setrlimit(RLIMIT_NOFILE, &handles);
    }

    TestKit::PortalProcess portal;
    const QByteArray data = R"({ "accounts": [ { "name": "player", "password": "tavrin123", "id": 10001 } ],
        "games": [ { "id": 1, "version": 3, "name": "斗地主", "downloadAddress": "/down/setup/1.sh", "kind": 3 } ],
        "rooms": [ { "gameId": 1, "launchNumber": 101, "name": "新手房", "launchText": "127.0.0.1:7101" } ] })";
    if (!portal.start(data)) {
        std::fprintf(stderr, "tavrin-portal did not start\n");
        return 1;
    }
    const QByteArray login = BenchKit::playerLoginRequest();
    wait(1000);
    const Memory before = memoryOf(portal.processId());
    std::printf("%d clients a round, %d rounds; before: RSS %.1f MB, private dirty %.1f MB\n", clients, rounds,
                before.rssKb / 1024.0, before.dirtyKb / 1024.0);
    Memory after;
    for (int round = 0; round < rounds; ++round) {
        const int answered = crowd(portal.sessionPort, clients, login);
        wait(3000);
        after = memoryOf(portal.processId());
        std::printf("round %d: %d/%d answered; after: RSS %.1f MB, private dirty %.1f MB\n", round + 1, answered, clients,
                    after.rssKb / 1024.0, after.dirtyKb / 1024.0);
    }
    std::printf("ratio  RSS %.2f, private dirty %.2f (after the last round / before the first)\n",
                before.rssKb ? double(after.rssKb) / double(before.rssKb) : 0.0,
                before.dirtyKb ? double(after.dirtyKb) / double(before.dirtyKb) : 0.0);
    return 0;
}
