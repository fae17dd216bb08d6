// The reference of the client's web panels: one QWebEngineView, alone in a
// program, in a window of the main window's size where the client shows its
// main page, loading the given address or an empty page. It says on its
// error output when the window was first painted, when its page was
// committed (the first document of the address exists, as the client's
// panels see it) and when the page finished loading. The web engine is set up
// as the client sets it up: drawn without OpenGL, one renderer per site.
// Runs until it is ended (SIGTERM).
//   bench_bareview [address]
#include <QApplication>
#include <QPainter>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>

namespace {

class ViewWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        if (!m_painted) {
            m_painted = true;
            std::fputs("first paint of the web view's window\n", stderr);
        }
    }

private:
    bool m_painted = false;
};

class CommitPage : public QWebEnginePage
{
public:
    explicit CommitPage(QObject *parent)
        : QWebEnginePage(parent)
    {
        QWebEngineScript committed;
        committed.setInjectionPoint(QWebEngineScript::DocumentCreation);
        committed.setWorldId(QWebEngineScript::ApplicationWorld);
        committed.setRunsOnSubFrames(false);
        committed.setSourceCode(QStringLiteral("console.log('bench-commit:' + location.href);"));
        scripts().insert(committed);
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                  const QString &) override
    {
        if (message.startsWith(QLatin1String("bench-commit:")))
            std::fprintf(stderr, "page committed: %s\n", qPrintable(message.mid(13)));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // The client's engine settings (prepareWebEngine), written out here:
    // linking the client's interface library would load what a bare view does not.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
            qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());

    QApplication app(argc, argv);
    const QUrl address(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("about:blank"));
    ViewWindow window;
    window.setWindowTitle(QStringLiteral("web view"));
    window.setFixedSize(800, 601);
    auto *view = new QWebEngineView(&window);
    view->setGeometry(217, 208, 576, 385);
    auto *page = new CommitPage(view);
    view->setPage(page);
    QObject::connect(page, &QWebEnginePage::loadFinished, [](bool ok) {
        std::fprintf(stderr, "page loaded: %s\n", ok ? "ok" : "failed");
    });
    view->setUrl(address);
    window.show();
    return QApplication::exec();
}
