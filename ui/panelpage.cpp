#include "ui/panelpage.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

// The module links none of the program's libraries: a category of its own,
// under the windows' name.
Q_LOGGING_CATEGORY(lcWeb, "tavrinhub.ui")

// net::ERR_ABORTED: a newer navigation or a stop replaced the load.
constexpr int LoadAborted = -3;

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

PanelPage::PanelPage(QObject *parent)
    : QWebEnginePage(parent)
    , m_commitToken(QStringLiteral("tavrin-commit-%1:").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                                 QLatin1Char('0')))
{
    QWebEngineSettings *s = settings();
    // Qt WebEngine would otherwise hand "mailto:", "ssh:" and the like to the desktop.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // The original control showed none once the page had set its body's "scroll".
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Nothing shows a page's icon.
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    // A new document exists only once its navigation has been committed; the
    // script runs in a world of its own, out of the page's reach, and the
    // token keeps the page's own messages from passing for it.
    QWebEngineScript committed;
    committed.setName(QStringLiteral("tavrin-commit"));
    committed.setInjectionPoint(QWebEngineScript::DocumentCreation);
    committed.setWorldId(QWebEngineScript::ApplicationWorld);
    committed.setRunsOnSubFrames(false);
    committed.setSourceCode(QStringLiteral("console.log('%1' + location.protocol);").arg(m_commitToken));
    scripts().insert(committed);

    // Every document is tidied once it is ready, whichever load it came
    // from: a load cut short by the next one (a placeholder's page replaced
    // by the error page) may report its end after the new document is there.
    QWebEngineScript tidying;
    tidying.setName(QStringLiteral("tavrin-tidy"));
    tidying.setInjectionPoint(QWebEngineScript::DocumentReady);
    tidying.setWorldId(QWebEngineScript::ApplicationWorld);
    tidying.setRunsOnSubFrames(false);
    tidying.setSourceCode(tidyScript());
    scripts().insert(tidying);

    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_opening = false;
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            if (info.errorCode() != LoadAborted) {
                qCDebug(lcWeb) << "page failed:" << info.url() << info.errorCode() << info.errorString();
                emit navigationFailed();
            }
            tidy();
            emit loadCompleted();
            // Once the page no longer counts itself as loading.
            QMetaObject::invokeMethod(this, &PanelPage::followVisibility, Qt::QueuedConnection);
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            qCDebug(lcWeb) << "page loaded:" << info.url();
            tidy();
            emit loadCompleted();
            QMetaObject::invokeMethod(this, &PanelPage::followVisibility, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    });
    connect(this, &QWebEnginePage::visibleChanged, this, &PanelPage::followVisibility);
    connect(this, &QWebEnginePage::newWindowRequested, this, &PanelPage::openNewWindow);
}

bool PanelPage::mayNavigate(const QUrl &url, NavigationType type, bool isMainFrame)
{
    const QString scheme = url.scheme();
    if (isWebScheme(scheme))
        return true;
    // Local pages only by the client's own loads, never by a link in a page.
    if (scheme == QLatin1String("file"))
        return isMainFrame && (type == NavigationTypeTyped || type == NavigationTypeReload);
    // Frames a page builds for itself.
    if (!isMainFrame)
        return scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
    return scheme == QLatin1String("about") && url.path() == QLatin1String("blank");
}

bool PanelPage::mayOpenOutside(const QUrl &url)
{
    return url.isValid() && isWebScheme(url.scheme()) && !url.host().isEmpty();
}

bool PanelPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (mayNavigate(url, type, isMainFrame))
        return true;
    qCInfo(lcWeb) << "navigation refused:" << url.scheme() << "link in a panel";
    return false;
}

void PanelPage::openNewWindow(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    // A page may not send the player to the browser on its own.
    if (!request.isUserInitiated() || !mayOpenOutside(url)) {
        qCInfo(lcWeb) << "new window refused:" << url.scheme() << (request.isUserInitiated() ? "" : "(not by the player)");
        return;
    }
    // Nothing is reported when no browser starts.
    QDesktopServices::openUrl(url);
}

void PanelPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                         const QString &sourceId)
{
    if (message.startsWith(m_commitToken)) {
        const QString protocol = message.mid(m_commitToken.size());
        // Error pages of the engine commit too; they are no page of the portal.
        if (protocol == QLatin1String("http:") || protocol == QLatin1String("https:")
            || protocol == QLatin1String("file:"))
            emit navigationCommitted();
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceId);
}

void PanelPage::open(const QUrl &url)
{
    m_opening = true;
    if (lifecycleState() != LifecycleState::Active)
        setLifecycleState(LifecycleState::Active);
    setUrl(url);
}

void PanelPage::followVisibility()
{
    // A hidden page keeps its timers and animations going, the engine's
    // threads with them, for nobody; one still loading (a remote page behind
    // its placeholder) finishes first.
    LifecycleState wanted = LifecycleState::Active;
    if (!isVisible() && !m_opening && !isLoading())
        wanted = LifecycleState::Frozen;
    if (lifecycleState() != wanted)
        setLifecycleState(wanted);
}

void PanelPage::tidy()
{
    runJavaScript(tidyScript(), QWebEngineScript::ApplicationWorld);
}

QString PanelPage::tidyScript()
{
    return QStringLiteral("(function () {"
                          "  var body = document.body;"
                          "  if (!body) return;"
                          "  body.setAttribute('scroll', 'no');"
                          "  body.style.border = 'none';"
                          "  body.style.overflow = 'hidden';"
                          "  if (document.documentElement) document.documentElement.style.overflow = 'hidden';"
                          "})();");
}
