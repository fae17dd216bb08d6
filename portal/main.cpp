// tavrin-portal: the local portal (session server, web site, admin interface).

#include "files/savefile.h"
#include "portal/handles.h"
#include "portal/portallog.h"
#include "portal/portalserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>

#include <cstdio>

namespace {

// Leaves port untouched when the option is absent, so the value already in it stays. Returns false
// only after printing why. 0 passes, and the help text says it picks a free port.
bool portOption(const QCommandLineParser &parser, const QString &name, quint16 &port)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    // toUInt fails on signs and letters, and the range check turns away 65536 and above, so the
    // cast below cannot wrap.
    if (!ok || value > 65535) {
        std::fprintf(stderr, "tavrin-portal: --%s needs a port from 0 to 65535, not \"%s\"\n",
                     qPrintable(name), qPrintable(parser.value(name)));
        return false;
    }
    port = quint16(value);
    return true;
}

// Lines wait here until the event loop comes round again, and then go out
// in one write: a crowd of logins writes a line each.
QMutex logLock;
// Lines written by any thread, guarded by logLock, waiting for flushLog.
QByteArray pendingLog;
// Set while a flushLog call is queued, so a burst of lines queues only one.
bool flushQueued = false;

// Takes the whole buffer under the lock and writes it outside the lock, so other threads can keep
// adding lines while stderr is busy.
void flushLog()
{
    QByteArray lines;
    {
        const QMutexLocker locker(&logLock);
        lines.swap(pendingLog);
        flushQueued = false;
    }
    if (!lines.isEmpty()) {
        std::fwrite(lines.constData(), 1, std::size_t(lines.size()), stderr);
        std::fflush(stderr);
    }
}

// The log's lines: the local time to the second, "warning: " before a
// warning, the message. The time is put into words once a second rather
// than for every line.
void writeLogLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Kept per thread, so no lock is needed to reuse the formatted second; only a thread whose
    // second has changed formats it again.
    thread_local qint64 second = -1;
    thread_local QByteArray stamp;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        stamp = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")).toLocal8Bit();
    }
    QByteArray line = stamp;
    if (type == QtWarningMsg)
        line += "warning: ";
    line += message.toLocal8Bit();
    line += '\n';
    // Critical and fatal lines go out before returning. Without an application object there is no
    // event loop to run a queued flush.
    bool atOnce = type == QtCriticalMsg || type == QtFatalMsg || !QCoreApplication::instance();
    {
        const QMutexLocker locker(&logLock);
        pendingLog += line;
        // Past 64 KiB the buffer is written at once rather than left growing until the loop comes
        // round.
        atOnce = atOnce || pendingLog.size() > 64 * 1024;
        if (!atOnce && !flushQueued) {
            flushQueued = true;
            // A queued call runs flushLog on the application object's thread the next time its
            // event loop gets to it.
            QMetaObject::invokeMethod(QCoreApplication::instance(), flushLog, Qt::QueuedConnection);
        }
    }
    if (atOnce)
        flushLog();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-portal"));
    // Installed before parsing, so every line logged from here on takes the timestamped, batched
    // path.
    qInstallMessageHandler(writeLogLine);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The local Tavrin portal: session server, portal web site and a loopback admin interface.\n"
        "Port 0 picks a free port; the ports in use are printed as\n"
        "\"tavrin-portal listening: session=N web=N admin=N\"."));
    parser.addHelpOption();
    // The demo data and web files are beside the program in the build tree
    // and in share/tavrin-portal once installed.
    QString dir = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(dir + QStringLiteral("/../share/tavrin-portal"));
    // The installed folder is used only when the program's own folder lacks demo-portal.json and
    // the installed one has it; otherwise dir stays the program's folder.
    if (!QFileInfo::exists(QDir(dir).filePath(QStringLiteral("demo-portal.json")))
        && QFileInfo::exists(installed + QStringLiteral("/demo-portal.json")))
        dir = installed;
    const QString shippedData = QDir(dir).filePath(QStringLiteral("demo-portal.json"));
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Session port (default 6000)."), QStringLiteral("port")},
        {QStringLiteral("web-port"), QStringLiteral("Web site port (default 8080)."), QStringLiteral("port")},
        {QStringLiteral("admin-port"), QStringLiteral("Admin port, loopback only (default 8081)."), QStringLiteral("port")},
        {QStringLiteral("data"), QStringLiteral("Accounts and catalog (JSON). Default: demo-portal.json beside the "
                                                "program or in ../share/tavrin-portal, else the built-in demo."), QStringLiteral("file")},
        {QStringLiteral("files"), QStringLiteral("Folder of static web files (default portal-files beside the demo data)."),
         QStringLiteral("folder")},
        {QStringLiteral("listen"), QStringLiteral("Address of the session port and web site (default 127.0.0.1)."),
         QStringLiteral("address")},
        {QStringLiteral("host"), QStringLiteral("Host name put into download addresses (default 127.0.0.1)."),
         QStringLiteral("host")},
        {QStringLiteral("admin-token"), QStringLiteral("File the admin token is written to, readable by this user only "
                                                       "(default ~/.config/tavrin-portal/admin-PORT.token)."),
         QStringLiteral("file")},
        {QStringLiteral("session-per-address"),
         QStringLiteral("Session connections one address may hold at once (default 256; 0: any number)."),
         QStringLiteral("count")},
        {QStringLiteral("verbose"), QStringLiteral("Log every connection and file request.")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tavrin-portal: unexpected argument \"%s\"; see --help\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }
    // Without --verbose, the debug lines of the tavrin.portal category are filtered out, so only
    // info and above are logged.
    if (!parser.isSet(QStringLiteral("verbose")))
        QLoggingCategory::setFilterRules(QStringLiteral("tavrin.portal.debug=false"));

    PortalPorts ports;
    // The || chain stops at the first bad port, so only that one is reported before exit code 2.
    if (!portOption(parser, QStringLiteral("port"), ports.session)
        || !portOption(parser, QStringLiteral("web-port"), ports.web)
        || !portOption(parser, QStringLiteral("admin-port"), ports.admin))
        return 2;

    PortalOptions options;
    // An explicit --data wins; otherwise the shipped file is used only if it exists, and dataFile
    // is left as PortalOptions made it.
    if (parser.isSet(QStringLiteral("data")))
        options.dataFile = parser.value(QStringLiteral("data"));
    else if (QFileInfo::exists(shippedData))
        options.dataFile = shippedData;
    options.filesDir = parser.isSet(QStringLiteral("files")) ? parser.value(QStringLiteral("files"))
                                                             : QDir(dir).filePath(QStringLiteral("portal-files"));
    if (parser.isSet(QStringLiteral("listen"))) {
        // setAddress fails on anything that is not an IP address, including host names.
        if (!options.listenAddress.setAddress(parser.value(QStringLiteral("listen")))) {
            std::fprintf(stderr, "tavrin-portal: --listen needs an IP address, not \"%s\"\n",
                         qPrintable(parser.value(QStringLiteral("listen"))));
            return 2;
        }
    }
    // value() gives an empty string when --host is not set.
    options.publicHost = parser.value(QStringLiteral("host"));
    if (parser.isSet(QStringLiteral("session-per-address"))) {
        bool ok = false;
        // Negative counts and non-numbers are refused; 0 is accepted and, per the help text, means
        // any number.
        options.sessionConnectionsPerAddress = parser.value(QStringLiteral("session-per-address")).toInt(&ok);
        if (!ok || options.sessionConnectionsPerAddress < 0) {
            std::fprintf(stderr, "tavrin-portal: --session-per-address needs a count, not \"%s\"\n",
                         qPrintable(parser.value(QStringLiteral("session-per-address"))));
            return 2;
        }
    }
    // The soft limit is low for programs that still use select(); Qt polls.
    raiseHandleLimit(65536);

    PortalServer portal(options);
    // start reports the ports actually bound, with any 0 replaced by the port picked;
    // chosen->admin names the default token file.
    const auto chosen = portal.start(ports);
    if (!chosen) {
        std::fprintf(stderr, "tavrin-portal: %s\n", qPrintable(portal.errorString()));
        return 1;
    }
    // The token is in place before anyone is told the ports.
    const QString tokenFile = parser.isSet(QStringLiteral("admin-token"))
                                  ? parser.value(QStringLiteral("admin-token"))
                                  : PortalServer::defaultAdminTokenFile(chosen->admin);
    const QString tokenFolder = QFileInfo(tokenFile).absolutePath();
    QString error;
    // A folder made here is limited to its owner. One that already exists keeps its permissions as
    // they are.
    if (!QDir(tokenFolder).exists()) {
        if (QDir().mkpath(tokenFolder))
            QFile::setPermissions(tokenFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else
            error = QStringLiteral("%1: cannot create the folder").arg(tokenFolder);
    }
    if (error.isEmpty())
        saveWholeFile(tokenFile, portal.adminToken() + '\n', &error, SaveAccess::OwnerOnly);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "tavrin-portal: the admin token cannot be written: %s\n", qPrintable(error));
        return 1;
    }
    qCInfo(lcPortal).noquote() << "portal: admin token in" << tokenFile;
    // Printed on stdout and flushed at once, after the token file exists, so a program reading
    // this line can use the token straight away.
    std::printf("%s\n", listeningLine(*chosen).constData());
    std::fflush(stdout);
    const int status = app.exec();
    // Lines logged after the event loop stopped would otherwise stay in pendingLog unwritten.
    flushLog();
    return status;
}
