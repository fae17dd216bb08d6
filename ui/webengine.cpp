#include "ui/webengine.h"

#include "ui/uilog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>

namespace {

WebEngine *loadWebEngine()
{
    for (QObject *instance : QPluginLoader::staticInstances())
        if (auto *engine = qobject_cast<WebEngine *>(instance))
            return engine;
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList tried;
    for (const QString &candidate : {programDir + QStringLiteral("/tavrinhub-web.so"),
                                     programDir + QStringLiteral("/../lib/tavrinhub/modules/tavrinhub-web.so")}) {
        if (!QFileInfo(candidate).isFile())
            continue;
        // Kept loaded for the rest of the run: the browsers' code is in it.
        QPluginLoader loader(QFileInfo(candidate).canonicalFilePath());
        if (auto *engine = qobject_cast<WebEngine *>(loader.instance()))
            return engine;
        tried << loader.errorString();
    }
    qCWarning(lcUi).noquote() << "no web engine module, the web panels stay empty:"
                              << (tried.isEmpty() ? QStringLiteral("tavrinhub-web.so not found") : tried.join("; "));
    return nullptr;
}

} // namespace

WebEngine *webEngine()
{
    static WebEngine *const engine = loadWebEngine();
    return engine;
}

void prepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
        // Nothing else of the client draws with OpenGL; on X11 the probe
        // alone would load the whole driver (with Mesa, LLVM).
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
            qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
}
