// tavrin-portal's login reader and HTTP endpoints, over loopback as a client
// reaches them. The first byte picks the port (session, web site, admin);
// "@TOKEN@" in the rest stands for the admin token, so that inputs get past
// the admin interface's door.

#include "fuzz/fuzzkit.h"
#include "portal/portalserver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <sys/socket.h>

namespace {

PortalServer *portal = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tavrin.portal=false\nqt.*=false"));
    PortalOptions options;
    options.filesDir = FuzzKit::scratch().path();
    FuzzKit::writeFile(FuzzKit::scratchFile("index.html"), "<p>portal</p>");
    options.httpLimits.requestTimeout = std::chrono::milliseconds(200);
    options.httpLimits.idleTimeout = std::chrono::milliseconds(200);
    // Every login is checked at once, so that each input reaches the answer.
    options.loginLimits.freeAddressFailures = options.loginLimits.freeAccountFailures = 1 << 30;
    portal = new PortalServer(options);
    FUZZ_CHECK(portal->start({0, 0, 0}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const quint16 ports[] = {portal->ports().session, portal->ports().web, portal->ports().admin};
    QByteArray bytes = FuzzKit::bytes(data + 1, size - 1);
    bytes.replace("@TOKEN@", portal->adminToken());

    // Send everything, then end the sending side; wait for the portal to
    // answer and close, or to fall quiet.
    QTcpSocket socket;
    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write(bytes);
        socket.flush();
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        quiet.start(100);
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        socket.readAll();
        quiet.start(100);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, ports[data[0] % 3]);
    loop.exec();
    socket.abort();
    // The portal's own clean-up of the connection runs before the next input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
