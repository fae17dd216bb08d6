// The web engine module: the browsers of the panels and the message window
// as Qt WebEngine views with a PanelPage. Built as "tavrinhub-web.so", which
// the program loads after its first paint, and linked into the tests.
#include "ui/panelpage.h"
#include "ui/webengine.h"

#include <QWebEngineView>

namespace {

class PanelView : public QWebEngineView, public Browser
{
public:
    explicit PanelView(QWidget *parent)
        : QWebEngineView(parent)
    {
    }

    QWidget *widget() override { return this; }
    // A page that stands still out of sight is woken for it.
    void load(const QUrl &address) override { static_cast<PanelPage *>(page())->open(address); }
    QUrl url() const override { return QWebEngineView::url(); }
};

} // namespace

class WebEngineModule : public QObject, public WebEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TavrinWebEngine_iid)
    Q_INTERFACES(WebEngine)

public:
    Browser *createBrowser(QWidget *parent, const BrowserEvents &events) override
    {
        auto *view = new PanelView(parent);
        auto *page = new PanelPage(view);
        view->setPage(page);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        page->setBackgroundColor(Qt::white);
        if (events.receiver) {
            if (events.navigationCommitted)
                connect(page, &PanelPage::navigationCommitted, events.receiver, events.navigationCommitted);
            if (events.navigationFailed)
                connect(page, &PanelPage::navigationFailed, events.receiver, events.navigationFailed);
            if (events.loadCompleted)
                connect(page, &PanelPage::loadCompleted, events.receiver, events.loadCompleted);
        }
        return view;
    }
};

#include "webenginemodule.moc"
