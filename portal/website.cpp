/*
 * Serves the portal's HTTP side through QHttpServer: fixed routes build HTML pages with page() and
 * the shared Style and send them through html(). Requests that no route takes go first to
 * DemoDownloads, along with their Range and If-Range headers. If it declines, fileOrMissing serves
 * a file from under the files folder or a 404 page. The account and main pages read the PortalData
 * given to setData; until it is set, the main page lists no games and every account request is
 * refused. setMessage changes what the message window route shows from the next request on.
 */
#include "portal/website.h"

#include "files/gbk.h"
#include "portal/portallog.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

using Status = QHttpServerResponse::StatusCode;

// Stylesheet shared by every page built with page(). It is plain ASCII, which is why page() can
// wrap it in QLatin1String.
const char *const Style = R"(
body { margin: 0; font: 12px "Microsoft YaHei", "WenQuanYi Micro Hei", "SimSun", sans-serif;
       color: #3b2a14; background: #fff8ec; }
a { color: #c0471b; text-decoration: none; } a:hover { text-decoration: underline; }
.bar { background: linear-gradient(#ff9a2e, #e0620d); color: #fff; padding: 6px 10px;
       font-size: 14px; font-weight: bold; text-shadow: 0 1px 0 #a8430a; }
.bar a { color: #fff; }
.box { margin: 8px 10px; padding: 6px 8px; background: #fff; border: 1px solid #f0c68a;
       border-radius: 4px; }
.box h3 { margin: 0 0 4px; font-size: 13px; color: #b4500f; }
.games { display: flex; flex-wrap: wrap; gap: 6px; }
.game { width: 126px; padding: 5px; border: 1px solid #f3d2a4; border-radius: 4px;
        background: linear-gradient(#fffdf8, #ffefd6); }
.game b { display: block; font-size: 13px; }
.kind { color: #8a6a45; }
.news li { margin: 2px 0; }
.foot { position: absolute; bottom: 4px; right: 10px; color: #a48a66; }
.error { color: #b00020; font-weight: bold; }
.nav a { margin-right: 12px; }
)";

// Wraps a body into a full UTF-8 HTML document. Only the title is escaped here; body and
// extraStyle go in as they are, so callers must escape any data they put into them, as sectionPage
// and the account page do.
QString page(const QString &title, const QString &body, const QString &extraStyle = {})
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                          "<title>%1</title><style>%2%3</style></head>\n<body>%4</body></html>\n")
        .arg(title.toHtmlEscaped(), QLatin1String(Style), extraStyle, body);
}

// Every page response goes through here: the content type names UTF-8 to match toUtf8(), and
// no-store stops caching of pages that depend on the account, the catalog or setMessage.
QHttpServerResponse html(const QString &text, Status status = Status::Ok)
{
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), text.toUtf8(), status);
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

// Label for a game kind on the main page. Tree and List have their own labels; any other value
// gets the combined label.
QString kindText(GameKind kind)
{
    switch (kind) {
    case GameKind::Tree: return QStringLiteral("游戏大厅");
    case GameKind::List: return QStringLiteral("休闲小游戏");
    default: return QStringLiteral("大厅 · 小游戏");
    }
}

// Plain page for the root site's buttons: a title bar, one escaped paragraph and a link back to
// the home page.
QString sectionPage(const QString &title, const QString &text)
{
    return page(title, QStringLiteral("<div class=\"bar\">塔凛e站 · %1</div>"
                                      "<div class=\"box\"><p>%2</p><p><a href=\"/\">返回首页</a></p></div>")
                           .arg(title.toHtmlEscaped(), text.toHtmlEscaped()));
}

} // namespace

// m_downloads is built from m_filesDir, so it relies on m_filesDir being declared before it in the
// class. The folder is made absolute once here, so later lookups do not depend on the working
// directory.
WebSite::WebSite(QString filesDir, QObject *parent)
    : QObject(parent)
    , m_http(new QHttpServer(this))
    , m_filesDir(QDir(filesDir).absolutePath())
    , m_downloads(m_filesDir)
    , m_messageTitle(QStringLiteral("塔凛e站消息"))
    , m_messageText(QStringLiteral("欢迎来到塔凛e站！祝您游戏愉快。"))
{
    // Handlers read members through this, so each request sees the data and message that are
    // current when it arrives.
    m_http->route("/mini/main/", [this] { return html(mainPage()); });
    m_http->route("/mini/ad/top.htm", [] {
        return html(page(QStringLiteral("塔凛e站"),
                         QStringLiteral("<a class=\"ad\" href=\"/\" target=\"_blank\">"
                                        "<b>塔凛e站</b><span>新春斗地主大赛火热进行中</span></a>"),
                         QStringLiteral(".ad { display: block; width: 176px; height: 42px; overflow: hidden;"
                                        " border: 1px solid #e0620d; color: #fff; text-align: center;"
                                        " background: linear-gradient(#ffb347, #e0620d); }"
                                        ".ad b { display: block; font-size: 15px; margin-top: 3px; }"
                                        ".ad span { font-size: 11px; }")));
    });
    // The text is escaped first and its line breaks turned into <br> afterwards; in the other
    // order the inserted tags would be escaped into visible text.
    m_http->route("/mini/main/pop.htm", [this] {
        return html(page(m_messageTitle,
                         QStringLiteral("<div class=\"bar\">%1</div><div class=\"box\"><p>%2</p></div>"
                                        "<div class=\"foot\">塔凛e站</div>")
                             .arg(m_messageTitle.toHtmlEscaped(),
                                  m_messageText.toHtmlEscaped().replace(u'\n', QLatin1String("<br>")))));
    });
    m_http->route("/mini/main/login.aspx",
                  [this](const QHttpServerRequest &request) { return accountPage(request); });
    // The greeting appears only when the whole query string is "ez": "/?ez" matches, "/?ez=1" does
    // not.
    m_http->route("/", [this](const QHttpServerRequest &request) {
        return html(homePage(request.url().query() == QLatin1String("ez")));
    });
    m_http->route("/pay/", [] {
        return html(sectionPage(QStringLiteral("充值中心"), QStringLiteral("充值服务正在建设中，敬请期待。")));
    });
    m_http->route("/vip/", [] {
        return html(sectionPage(QStringLiteral("会员专区"), QStringLiteral("会员特权：专属房间、双倍积分、尊贵标识。")));
    });
    m_http->route("/bbs/", [] {
        return html(sectionPage(QStringLiteral("玩家论坛"), QStringLiteral("论坛维护中，请稍后再来。")));
    });
    m_http->route("/reg/", [] {
        return html(sectionPage(QStringLiteral("注册新用户"), QStringLiteral("本站暂不开放注册，请联系管理员开通账号。")));
    });
    // DemoDownloads gets the path, its local file (empty when there is none) and the range
    // headers, and answers through the responder when it returns true; only otherwise does the
    // responder reach fileOrMissing.
    m_http->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QString path = request.url().path();
        if (m_downloads.serve(path, localFile(path), responder,
                              {request.value(QByteArrayLiteral("Range")), request.value(QByteArrayLiteral("If-Range"))}))
            return;
        fileOrMissing(request).write(std::move(responder));
    });
}

WebSite::~WebSite() = default;

// Returns the listener's port, or 0 when listenHttp gives no listener, in which case m_listener
// stays null.
quint16 WebSite::listen(const QHostAddress &address, quint16 port, const HttpLimits &limits)
{
    m_listener = listenHttp(*m_http, QStringLiteral("web"), address, port, limits);
    return m_listener ? m_listener->serverPort() : 0;
}

void WebSite::setMessage(const QString &title, const QString &text)
{
    // An empty title keeps the previous one, while the text is always replaced, so an empty text
    // clears it.
    if (!title.isEmpty())
        m_messageTitle = title;
    m_messageText = text;
}

QString WebSite::localFile(const QString &sitePath) const
{
    // cleanPath folds "." and ".." first, e.g. "/a/../b.exe" becomes "/b.exe". A result without a
    // leading slash, or one still starting with "/..", would not stay under the root and is
    // refused.
    const QString clean = QDir::cleanPath(sitePath);
    if (!clean.startsWith(u'/') || clean.startsWith(QLatin1String("/..")))
        return {};
    // canonicalFilePath is empty when the folder does not exist, so a missing files folder makes
    // every path map to nothing.
    const QString root = QFileInfo(m_filesDir).canonicalFilePath();
    if (root.isEmpty())
        return {};
    QFileInfo info(root + clean);
    // A folder stands for its index.html: "/setup" naming a folder maps to root/setup/index.html.
    if (info.isDir())
        info.setFile(info.filePath() + QLatin1String("/index.html"));
    // The canonical path resolves symbolic links and is empty for a missing file. Comparing it
    // against the root plus a slash also rejects a sibling folder whose name merely begins with
    // the root's, such as "/srv/files2" for "/srv/files".
    const QString file = info.canonicalFilePath();
    // Links may not lead out of the folder.
    if (file.isEmpty() || !info.isFile() || !file.startsWith(root + u'/'))
        return {};
    return file;
}

QHttpServerResponse WebSite::accountPage(const QHttpServerRequest &request) const
{
    // The uid must parse as an integer and data must be set before any account is looked up. A bad
    // id, a missing account and a wrong digest all give the same 403 page.
    const QUrlQuery query = request.query();
    bool ok = false;
    const qint32 uid = query.queryItemValue(QStringLiteral("uid")).toInt(&ok);
    const QByteArray pwd = query.queryItemValue(QStringLiteral("pwd")).toLatin1();
    const PortalAccount *account = ok && m_data ? m_data->accountById(uid) : nullptr;
    // The digest is compared ignoring case, so lower-case hex digits in the query match the stored
    // upper-case ones.
    if (!account || pwd.compare(account->digest, Qt::CaseInsensitive) != 0) {
        // The uid is logged as it was sent, unparsed, so refused requests with non-numeric ids are
        // still identifiable.
        qCInfo(lcPortal).noquote() << "web: account page refused for uid" << query.queryItemValue(QStringLiteral("uid"));
        return html(page(QStringLiteral("账号验证失败"),
                         QStringLiteral("<div class=\"box\"><p class=\"error\">账号验证失败，请重新登录。</p></div>")),
                    Status::Forbidden);
    }
    return html(page(QStringLiteral("我的账号"),
                     QStringLiteral("<div class=\"box\"><h3>欢迎回来，<span id=\"user\">%1</span></h3>"
                                    "<p>用户ID：<span id=\"uid\">%2</span>　"
                                    "<span class=\"nav\"><a href=\"/pay/\" target=\"_blank\">充值</a>"
                                    "<a href=\"/vip/\" target=\"_blank\">会员</a>"
                                    "<a href=\"/bbs/\" target=\"_blank\">论坛</a></span></p></div>")
                         .arg(account->name.toHtmlEscaped())
                         .arg(account->id)));
}

// The path goes through localFile, so anything outside the files folder gets the 404 page. Served
// files are logged only at debug level; misses are logged at info level.
QHttpServerResponse WebSite::fileOrMissing(const QHttpServerRequest &request) const
{
    const QString path = request.url().path();
    const QString file = localFile(path);
    if (!file.isEmpty()) {
        qCDebug(lcPortal).noquote() << "web: file" << path;
        return QHttpServerResponse::fromFile(file);
    }
    qCInfo(lcPortal).noquote() << "web: not found" << path;
    return html(page(QStringLiteral("页面不存在"),
                     QStringLiteral("<div class=\"box\"><p class=\"error\">您访问的页面不存在。</p>"
                                    "<p><a href=\"/\">返回首页</a></p></div>")),
                Status::NotFound);
}

QString WebSite::mainPage() const
{
    // Each game's rooms are counted by scanning the whole room list; with no data the games box
    // stays empty.
    QString games;
    if (m_data) {
        for (const GameEntry &game : m_data->games) {
            int rooms = 0;
            for (const RoomEntry &room : m_data->rooms)
                rooms += room.gameId == game.id ? 1 : 0;
            // The name is a fixed-size field decoded by Gbk::fieldText and escaped before
            // insertion. The first arg() fills %1 and %2, and the second fills %3 with the room
            // count.
            games += QStringLiteral("<div class=\"game\"><b>%1</b><span class=\"kind\">%2 · %3个房间</span></div>")
                         .arg(Gbk::fieldText(game.name, sizeof game.name).toHtmlEscaped(),
                              kindText(game.kind))
                         .arg(rooms);
        }
    }
    return page(QStringLiteral("塔凛e站"),
                QStringLiteral("<div class=\"bar\">塔凛e站 · 游戏大厅</div>"
                               "<div class=\"box\"><h3>最新公告</h3><ul class=\"news\">"
                               "<li>新春斗地主大赛火热报名中，冠军可得会员一年！</li>"
                               "<li>中国象棋新增“高手房”，欢迎挑战。</li>"
                               "<li>请妥善保管您的账号密码，切勿告诉他人。</li></ul></div>"
                               "<div class=\"box\"><h3>热门游戏</h3><div class=\"games\">%1</div></div>"
                               "<div class=\"foot\">双击左侧游戏即可进入</div>")
                    .arg(games));
}

// partner only adds the greeting paragraph; the rest of the page is the same for every visitor.
QString WebSite::homePage(bool partner) const
{
    const QString greeting = partner ? QStringLiteral("<p>欢迎来自塔凛e站的朋友！</p>") : QString();
    return page(QStringLiteral("塔凛e站"),
                QStringLiteral("<div class=\"bar\">塔凛e站</div><div class=\"box\">%1"
                               "<p>中国人自己的游戏社区：斗地主、象棋、麻将、围棋，尽在塔凛e站。</p>"
                               "<p class=\"nav\"><a href=\"/pay/\">充值中心</a><a href=\"/vip/\">会员专区</a>"
                               "<a href=\"/bbs/\">玩家论坛</a><a href=\"/reg/\">注册新用户</a></p></div>")
                    .arg(greeting));
}
