/*
 * Runs the local portal by owning a session server, a web site and a loopback admin HTTP server,
 * and wiring them to one shared data set. start() opens the three ports in that order, shares file
 * handles among them, then reads the data, because download addresses name the web port.
 * loadData() and setData() hand one immutable PortalData to the session server and the web site
 * together. Every admin route passes adminRefusal() first (host, origin, bearer token, body type)
 * before its handler builds frames with PortalFrames and pushes them to the logged-in clients
 * through push().
 */
#include "portal/portalserver.h"

#include "portal/handles.h"
#include "portal/portalframes.h"
#include "portal/portallog.h"
#include "portal/sessionserver.h"
#include "portal/website.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

using Status = QHttpServerResponse::StatusCode;

// Every admin answer is compact JSON ending in a newline, e.g. {"clients":3}, so a shell prints it
// on a line of its own.
QHttpServerResponse json(const QJsonObject &object, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
                               QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n', status);
}

// Logs each refusal as a warning and answers {"error": message}, with 400 unless the caller passes
// another status.
QHttpServerResponse refusal(const QString &message, Status status = Status::BadRequest)
{
    qCWarning(lcPortal).noquote() << "admin: refused -" << message;
    return json({{QStringLiteral("error"), message}}, status);
}

// A successful push answers with the number of clients reached, e.g. {"clients":0} when nobody is
// logged in.
QHttpServerResponse sent(const char *what, int clients)
{
    qCInfo(lcPortal).noquote() << "admin:" << what << "sent to" << clients << "clients";
    return json({{QStringLiteral("clients"), clients}});
}

// Parameters from the query and from a form or JSON body; the body wins.
QHash<QString, QString> parameters(const QHttpServerRequest &request)
{
    QHash<QString, QString> out;
    // Query items go in first so that a body key of the same name overwrites them below.
    for (const auto &[key, value] : request.query().queryItems(QUrl::FullyDecoded))
        out.insert(key, value);
    // Header names are matched case-insensitively; if several Content-Type headers arrive, the
    // last one counts.
    QByteArray contentType;
    for (const auto &[name, value] : request.headers())
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            contentType = value.toLower();
    const QByteArray body = request.body();
    // Body that is not valid JSON yields an empty object, which leaves only the query parameters.
    if (contentType.startsWith("application/json")) {
        // Non-string JSON values are turned into text through QVariant, e.g. a number 3 becomes
        // "3".
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), it.value().isString() ? it.value().toString()
                                                       : it.value().toVariant().toString());
    } else if (!body.isEmpty()) {
        // Forms encode blanks as "+"; a literal "+" arrives as "%2B".
        const QUrlQuery form(QString::fromUtf8(body).replace(u'+', u' '));
        // Any non-JSON body is parsed as a form, whatever its Content-Type; adminRefusal has
        // already refused other media types.
        for (const auto &[key, value] : form.queryItems(QUrl::FullyDecoded))
            out.insert(key, value);
    }
    return out;
}

// One header's value; empty when it is missing, and set in count.
QByteArray header(const QHttpServerRequest &request, const char *name, int *count = nullptr)
{
    QByteArray value;
    int found = 0;
    // Scans every header rather than stopping at the first, so the count tells a caller such as
    // adminRefusal whether a header came more than once; the value kept is the last match.
    for (const auto &[key, text] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            value = text;
            ++found;
        }
    }
    if (count)
        *count = found;
    return value;
}

// "localhost", "127.0.0.1:8081", "[::1]:8081" and the like.
bool isLoopbackHost(const QByteArray &hostAndPort)
{
    QByteArray host = hostAndPort.trimmed();
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        // An opening bracket with no closing one is never treated as loopback.
        if (close < 0)
            return false;
        host = host.mid(1, close - 1);
    } else if (host.count(':') == 1) {
        host = host.left(host.indexOf(':'));
    }
    // A fully qualified "localhost." is treated the same as "localhost".
    if (host.endsWith('.'))
        host.chop(1);
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    // Anything that is not "localhost" must parse as an IP address and be a loopback one; other
    // names such as "example.test" fail here.
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host)) && address.isLoopback();
}

// Compares every byte without stopping at the first difference, so the time taken for equal-length
// inputs does not show where a token guess goes wrong; only a length difference returns early.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Listed to the caller in the error text of the missing-route handler.
const char *const Endpoints =
    "POST /notice (text, link), POST /message (title, text), POST /address (address), "
    "POST /update, POST /reload, POST /frame (hex), POST /version (id, version), POST /throttle (rate), "
    "GET /status";

} // namespace

// The admin token is two 64-bit random numbers from the system generator in hex, each left-padded
// with zeros to 16 digits, giving 32 hex characters; e.g. 0xabc becomes "0000000000000abc".
PortalServer::PortalServer(PortalOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_sessions(new SessionServer(this))
    , m_site(new WebSite(m_options.filesDir, this))
    , m_admin(new QHttpServer(this))
    , m_adminToken(QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
                   + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0'))
{
    // Addresses handed out to clients need a host, so an empty one falls back to 127.0.0.1.
    if (m_options.publicHost.isEmpty())
        m_options.publicHost = QStringLiteral("127.0.0.1");
    installAdminRoutes();
}

PortalServer::~PortalServer() = default;

std::optional<PortalPorts> PortalServer::start(PortalPorts requested)
{
    // A requested port of 0 lets the system pick one; the real port is read back from the listener
    // just below.
    if (!m_sessions->listen(m_options.listenAddress, requested.session)) {
        m_error = QStringLiteral("session port %1: %2").arg(requested.session).arg(m_sessions->errorString());
        return std::nullopt;
    }
    m_ports.session = m_sessions->port();
    m_ports.web = m_site->listen(m_options.listenAddress, requested.web, m_options.httpLimits);
    if (m_ports.web == 0) {
        m_error = QStringLiteral("web port %1 cannot be opened").arg(requested.web);
        return std::nullopt;
    }
    // The admin server is bound to LocalHost whatever listenAddress says; the web site and session
    // port use listenAddress.
    Listener *admin = listenHttp(*m_admin, QStringLiteral("admin"), QHostAddress::LocalHost, requested.admin,
                                 m_options.httpLimits);
    if (!admin) {
        m_error = QStringLiteral("admin port %1 cannot be opened").arg(requested.admin);
        return std::nullopt;
    }
    m_ports.admin = admin->serverPort();
    // No port may take the handles the others need to answer.
    const int handles = handleLimit();
    // Splits the process's handle limit, less those already open, into connection caps for the
    // three ports, so that a flood on one cannot starve the others.
    const HandleShares shares = shareHandles(handles, openHandleCount());
    // Limits are applied only after every listener is open; loadData comes after them, so a data
    // error still leaves the ports listening.
    m_sessions->setConnectionsPerAddress(m_options.sessionConnectionsPerAddress);
    m_sessions->setLoginLimits(m_options.loginLimits);
    m_sessions->setConnectionLimit(shares.session);
    m_site->listener()->setConnectionLimit(shares.web);
    admin->setConnectionLimit(shares.admin);
    qCInfo(lcPortal).noquote() << "portal:" << handles << "file handles: connections up to" << shares.session
                               << "session," << shares.web << "web," << shares.admin << "admin";
    // Download addresses name the web port, so the data is read once it is known.
    if (!loadData(&m_error))
        return std::nullopt;
    qCInfo(lcPortal).noquote() << "portal: data" << (m_options.dataFile.isEmpty() ? QStringLiteral("(built-in demo)") : m_options.dataFile)
                               << "-" << m_data->accounts.size() << "accounts," << m_data->games.size()
                               << "games," << m_data->rooms.size() << "rooms; files" << m_site->filesDir();
    return m_ports;
}

// E.g. admin port 8081 gives "<config>/tavrin-portal/admin-8081.token" under the generic config
// location.
QString PortalServer::defaultAdminTokenFile(quint16 adminPort)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tavrin-portal/admin-%1.token").arg(adminPort);
}

QString PortalServer::webAddress() const
{
    return QStringLiteral("http://%1:%2").arg(m_options.publicHost).arg(m_ports.web);
}

// The path inside the files folder that the web site serves as /down/tavrinhub.exe.
QString PortalServer::updateFile() const
{
    return QDir(m_site->filesDir()).filePath(QStringLiteral("down/tavrinhub.exe"));
}

// Delegates to the session server, which counts only clients that stayed after a successful login
// and are still connected.
int PortalServer::push(const QByteArray &frames)
{
    return m_sessions->broadcast(frames);
}

// On a failed read m_data is untouched, so the sessions and site keep the old catalog and no
// frames are sent.
std::optional<int> PortalServer::reloadCatalog(QString *error)
{
    if (!loadData(error))
        return std::nullopt;
    return push(PortalFrames::catalog(*m_data));
}

// With no data file the built-in demo JSON is parsed; either way download addresses are built from
// webAddress(), which needs the web port set.
bool PortalServer::loadData(QString *error)
{
    auto data = m_options.dataFile.isEmpty()
                    ? PortalData::fromJson(PortalData::builtInJson(), webAddress(), error)
                    : PortalData::fromFile(m_options.dataFile, webAddress(), error);
    if (!data)
        return false;
    // The data is wrapped as shared and const so the session server and site can hold the same
    // copy while a reload swaps in a new one.
    setData(std::make_shared<const PortalData>(std::move(*data)));
    return true;
}

// Both consumers get the same pointer in one step, so they never serve different data sets; the
// session server rebuilds its catalog frames here.
void PortalServer::setData(std::shared_ptr<const PortalData> data)
{
    m_data = std::move(data);
    m_sessions->setData(m_data);
    m_site->setData(m_data);
}

std::optional<QHttpServerResponse> PortalServer::adminRefusal(const QHttpServerRequest &request) const
{
    // Exactly one Host header is required: none or two are refused, so a second Host cannot slip
    // past the loopback check.
    int hosts = 0;
    const QByteArray host = header(request, "host", &hosts);
    if (hosts != 1 || !isLoopbackHost(host))
        return refusal(QStringLiteral("the admin interface answers only to a loopback host, not \"%1\"")
                           .arg(QString::fromLatin1(host)),
                       Status::Forbidden);
    // Browsers name the page a request comes from; no page may use this port.
    const QByteArray origin = header(request, "origin");
    // Requests without an Origin, such as from curl, pass this check; with one, only the admin
    // port's own http loopback origin passes.
    if (!origin.isEmpty()) {
        const QUrl url(QString::fromLatin1(origin));
        if (url.scheme() != QLatin1String("http") || !isLoopbackHost(url.host().toLatin1())
            || url.port(80) != m_ports.admin)
            return refusal(QStringLiteral("requests from the web page %1 are refused").arg(QString::fromLatin1(origin)),
                           Status::Forbidden);
    }
    const QByteArray authorization = header(request, "authorization").trimmed();
    // The scheme word is compared case-insensitively and the token after it is trimmed, so "bearer
    // TOKEN " is accepted.
    const bool bearer = authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0;
    if (!bearer || !sameBytes(authorization.mid(7).trimmed(), m_adminToken)) {
        QHttpServerResponse response = refusal(
            QStringLiteral("the admin token is missing or wrong: send \"Authorization: Bearer TOKEN\" with the "
                           "token from the file the portal named at its start"),
            Status::Unauthorized);
        // A 401 carries WWW-Authenticate: Bearer to name the scheme expected.
        response.setHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
        return response;
    }
    // An empty body needs no Content-Type; a non-empty one must be a form or JSON, matching what
    // parameters() can read.
    const QByteArray contentType = header(request, "content-type").toLower();
    if (!request.body().isEmpty() && !contentType.startsWith("application/x-www-form-urlencoded")
        && !contentType.startsWith("application/json"))
        return refusal(QStringLiteral("a body must be a form or JSON"), Status::UnsupportedMediaType);
    return std::nullopt;
}

void PortalServer::installAdminRoutes()
{
    using Method = QHttpServerRequest::Method;
    // A notice needs text; the optional link and the text must each fit their frame field, else
    // PortalFrames's error is returned as a 400.
    adminRoute("/notice", Method::Post, [this](const QHttpServerRequest &request) {
        const auto params = parameters(request);
        const QString text = params.value(QStringLiteral("text"));
        if (text.isEmpty())
            return refusal(QStringLiteral("a notice needs its text"));
        QString error;
        const auto frame = PortalFrames::notice(text, params.value(QStringLiteral("link")), &error);
        if (!frame)
            return refusal(error);
        return sent("notice", push(*frame));
    });
    adminRoute("/message", Method::Post, [this](const QHttpServerRequest &request) {
        const auto params = parameters(request);
        // The stored message changes only when a text parameter is present, even an empty one; the
        // window frame is pushed every time, so a bare POST reopens the current message.
        if (params.contains(QStringLiteral("text")))
            m_site->setMessage(params.value(QStringLiteral("title")), params.value(QStringLiteral("text")));
        return sent("message window", push(PortalFrames::messageWindow()));
    });
    adminRoute("/address", Method::Post, [this](const QHttpServerRequest &request) {
        const QString address = parameters(request).value(QStringLiteral("address"));
        if (address.isEmpty())
            return refusal(QStringLiteral("an address is needed"));
        QString error;
        const auto frame = PortalFrames::openAddress(address, &error);
        if (!frame)
            return refusal(error);
        return sent("address", push(*frame));
    });
    adminRoute("/update", Method::Post, [this](const QHttpServerRequest &) {
        // The files folder's client, else the demo updater: what /down/tavrinhub.exe serves.
        QCryptographicHash hash(QCryptographicHash::Md5);
        // The digest is MD5 of the exact bytes the download serves, in upper-case hex, so clients
        // can check what they fetch against it.
        hash.addData(m_site->downloads().updateBody(updateFile()));
        QString error;
        const auto frame = PortalFrames::clientUpdate(hash.result().toHex().toUpper(), &error);
        if (!frame)
            return refusal(error, Status::InternalServerError);
        return sent("client update", push(*frame));
    });
    adminRoute("/reload", Method::Post, [this](const QHttpServerRequest &) {
        QString error;
        const auto clients = reloadCatalog(&error);
        if (!clients)
            return refusal(QStringLiteral("data not reloaded, the old catalog stays: ") + error,
                           Status::UnprocessableEntity);
        return sent("catalog", *clients);
    });
    adminRoute("/frame", Method::Post, [this](const QHttpServerRequest &request) {
        QString error;
        // The hex is taken as Latin-1 bytes; fromHex refuses text that is not hex or is longer
        // than one 129-byte frame.
        const auto frame = PortalFrames::fromHex(parameters(request).value(QStringLiteral("hex")).toLatin1(), &error);
        if (!frame)
            return refusal(error);
        return sent("raw frame", push(*frame));
    });
    adminRoute("/status", Method::Get, [this](const QHttpServerRequest &) {
        // Before start() has loaded data m_data is null, so the three counts read 0.
        return json({{QStringLiteral("clients"), m_sessions->clientCount()},
                     {QStringLiteral("connections"), m_sessions->connectionCount()},
                     {QStringLiteral("accounts"), m_data ? int(m_data->accounts.size()) : 0},
                     {QStringLiteral("games"), m_data ? int(m_data->games.size()) : 0},
                     {QStringLiteral("rooms"), m_data ? int(m_data->rooms.size()) : 0},
                     {QStringLiteral("web"), webAddress()}});
    });
    installDownloadRoutes();
    // Requests matching no route still go through adminRefusal first, so a caller without the
    // token learns nothing, not even the endpoint list.
    m_admin->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (auto refused = adminRefusal(request)) {
            refused->write(std::move(responder));
            return;
        }
        static const QStringList known = {QStringLiteral("/notice"), QStringLiteral("/message"),
                                          QStringLiteral("/address"), QStringLiteral("/update"),
                                          QStringLiteral("/reload"), QStringLiteral("/frame"),
                                          QStringLiteral("/version"), QStringLiteral("/throttle"),
                                          QStringLiteral("/status")};
        // A known path reached with another method answers 405; any other path answers 404; both
        // list the endpoints.
        const bool wrongMethod = known.contains(request.url().path());
        const QString message = (wrongMethod ? QStringLiteral("wrong method; ") : QStringLiteral("no such endpoint; "))
            + QLatin1String(Endpoints);
        json({{QStringLiteral("error"), message}},
             wrongMethod ? Status::MethodNotAllowed : Status::NotFound)
            .write(std::move(responder));
    });
}
