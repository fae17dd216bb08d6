#pragma once

#include <QObject>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

// The embedded browsers come from a module of their own that is loaded on
// the first browser's creation, once the main window has been painted: Qt
// WebEngine and its libraries take longer to load than the whole window
// takes to appear. The program does not link it.

// An embedded browser. It lives as long as its widget, which belongs to the
// parent it was made in.
class Browser
{
public:
    virtual ~Browser() = default;
    virtual QWidget *widget() = 0;
    virtual void load(const QUrl &address) = 0;
    // The address of the page shown or being loaded.
    virtual QUrl url() const = 0;
};

// What a browser tells, on the user-interface thread, until the receiver is
// destroyed.
struct BrowserEvents
{
    QObject *receiver = nullptr;
    // The main frame has committed a page of the portal or a local page.
    std::function<void()> navigationCommitted;
    // The main frame could not load its page (not when a newer load replaced it).
    std::function<void()> navigationFailed;
    // The main frame has finished loading, whether or not it succeeded.
    std::function<void()> loadCompleted;
};

// The module's one object.
class WebEngine
{
public:
    virtual ~WebEngine() = default;
    // A browser of the panels' kind (see PanelPage) filling nothing yet: the
    // caller places its widget. Its background is white until a page paints.
    virtual Browser *createBrowser(QWidget *parent, const BrowserEvents &events) = 0;
};

#define TavrinWebEngine_iid "net.tavrin.tavrinhub.WebEngine/1.0"
Q_DECLARE_INTERFACE(WebEngine, TavrinWebEngine_iid)

// The web engine module: one linked into the program, or the file
// "tavrinhub-web.so" beside the program or in ../lib/tavrinhub/modules,
// loaded at the first call. Null, and said once in the log, when there is
// none; the panels then stay on their placeholders' white.
WebEngine *webEngine();

// Before the application object exists. The portal's pages are small: they
// are drawn without the graphics card (no OpenGL stack in the client, which
// halves its memory) and all pages of one site share one renderer process.
// The player's own QT_QUICK_BACKEND, QT_XCB_GL_INTEGRATION and engine flags
// are kept.
void prepareWebEngine();
