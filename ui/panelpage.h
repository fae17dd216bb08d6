#pragma once

#include <QWebEnginePage>

class QWebEngineNewWindowRequest;

// The page of every embedded browser (part of the web engine module). A link that opens a new window goes to
// the player's browser (http and https only); a link of any other scheme is
// dropped rather than handed to the desktop; every finished page is tidied
// into the skin. It tells when a navigation has been committed (the remote
// page has begun to arrive) and when one has failed. Out of sight and done
// loading, it stands still (frozen: no timers, scripts or animations) until
// it is shown or given a new address.
class PanelPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit PanelPage(QObject *parent = nullptr);

    // Whether a navigation may go ahead in a panel: the panels' own loads of
    // local pages, and web pages wherever they come from.
    static bool mayNavigate(const QUrl &url, NavigationType type, bool isMainFrame);
    // Whether a link may open in the player's browser.
    static bool mayOpenOutside(const QUrl &url);

    // Loads the address, waking the page first if it stands still.
    void open(const QUrl &url);

    // No scroll bars and no border: the page sits in the skin.
    void tidy();
    // What Tidy runs in the page.
    static QString tidyScript();

signals:
    // The main frame has committed a page of the portal or a local page.
    void navigationCommitted();
    // The main frame could not load its page (not when a newer load
    // replaced it).
    void navigationFailed();
    // The main frame has finished loading, whether or not it succeeded.
    void loadCompleted();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceId) override;

private:
    void openNewWindow(QWebEngineNewWindowRequest &request);
    void followVisibility();

    QString m_commitToken;
    bool m_opening = false; // asked to load, the load not yet begun
};
