/*
 * Start-up helpers: the values written at each launch, Qt's Chinese texts, and the path that turns
 * an exception escaping an event handler into an error box.
 */
#include "app/startup.h"

#include "app/applog.h"
#include "files/registry.h"
#include "ui/skin.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

void writeStartupValues(Registry &registry, const QString &programFile,
                        const std::function<void(const QString &)> &writeAutostart)
{
    // An empty writer skips the autostart entry; "ezpath" is still written.
    if (writeAutostart)
        writeAutostart(programFile);
    // "Software" is opened as it is, "Tavrn" created below it when missing.
    if (registry.keyExists(QStringLiteral("Software"))
        && !registry.writeString(QStringLiteral("Software\\Tavrn"), QStringLiteral("ezpath"), programFile, true))
        qCWarning(lcApp).noquote() << "\"ezpath\" not written:" << registry.errorString();
}

bool installChineseTranslations(QCoreApplication &app)
{
    // Parented to the application so it lives as long as the translations are in use; deleted when
    // the load fails.
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString exceptionMessage(std::exception_ptr error)
{
    try {
        // Rethrown to dispatch on its type: a SkinError gives its user message, other standard
        // exceptions their what() text, and anything else an empty string.
        std::rethrow_exception(error);
    } catch (const SkinError &e) {
        return e.userMessage();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

void showException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, AppTitle, message, QMessageBox::Ok);
    box.exec();
}

TavrinApplication::TavrinApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TavrinApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showException(exceptionMessage(std::current_exception()));
    }
    // Reached only after an exception, so the event counts as not handled.
    return false;
}
