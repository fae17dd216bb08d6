// tavrinhub: the entry. Records the start values, answers "/REGSERVER",
// hands a second start over to the running instance, then builds the main
// window (the three others once it is on the screen) and runs until the main
// window closes. Exit code 0 on every path.
#include "app/client.h"
#include "app/mainwindow.h"
#include "app/optionsdialog.h"
#include "app/signalbridge.h"
#include "app/startup.h"
#include "desktop/autostart.h"
#include "desktop/singleinstance.h"
#include "files/programfolder.h"
#include "files/registry.h"
#include "files/savefile.h"
#include "install/downloadwindow.h"
#include "store/settings.h"
#include "ui/logincontroller.h"
#include "ui/messagewindow.h"
#include "ui/qtdialogs.h"
#include "ui/webengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QSessionManager>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

constexpr int HandOverTimeoutMs = 10000;

// The start values of this start: the entry only when the player has not
// switched start-with-desktop off, or it would come back at every start.
void writeStartValues(const QString &programFolder)
{
    removeSaveLeftovers(Autostart::entryPath());
    Registry registry;
    const bool autostart = Settings::readAutorun(programFolder);
    std::function<void(const QString &)> writeEntry;
    if (autostart)
        writeEntry = [](const QString &programFile) { Autostart::write(programFile); };
    writeStartupValues(registry, QCoreApplication::applicationFilePath(), writeEntry);
}

int run(int &argc, char **argv)
{
    const QString firstParameter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    // Before any window: "/REGSERVER" and the hand-over need no display. A
    // start that hands over writes nothing.
    {
        QCoreApplication core(argc, argv);
        if (firstParameter == QLatin1String("/REGSERVER")) {
            writeStartValues(ProgramFolder::current().folder);
            SingleInstance::send(InstanceMessage::Quit, SingleInstance::socketName(AppTitle), HandOverTimeoutMs);
            return 0;
        }
        if (SingleInstance::send(InstanceMessage::ShowWindow, SingleInstance::socketName(AppTitle),
                                 HandOverTimeoutMs))
            return 0;
    }

    prepareWebEngine();
    TavrinApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrinhub"));
    installChineseTranslations(app);
    // The window lives on in the tray; only the main window's close ends the run.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::socketName(AppTitle));
    // Another copy started at the same moment won the name: it is the one.
    if (!instance.listen()
        && SingleInstance::send(InstanceMessage::ShowWindow, instance.serverName(), HandOverTimeoutMs))
        return 0;
    // The button sounds are named relative to the working folder, as the
    // client always did; a start from the menu or the autostart entry has
    // some other folder.
    const ProgramFolder::Layout &layout = ProgramFolder::current();
    QDir::setCurrent(layout.folder);
    writeStartValues(layout.folder);

    QtDialogs dialogs;
    Client client(Client::Environment::fromLayout(layout), dialogs);
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<DownloadWindow> downloadWindow;
    std::unique_ptr<OptionsDialog> optionsDialog;
    std::unique_ptr<MessageWindow> messageWindow;
    try {
        mainWindow = std::make_unique<MainWindow>(client, QCoreApplication::arguments());
        dialogs.setOwner(mainWindow.get());
        LoginController *login = mainWindow->loginController();
        client.start([login] { return login->credentials(); });
    } catch (...) {
        showException(exceptionMessage(std::current_exception()));
        return 0;
    }
    MainWindow *window = mainWindow.get();
    // After the main window's first paint. A window that cannot be made (its
    // artwork missing) ends the run as it would have at the start.
    window->setOtherWindowsMaker([&client, &downloadWindow, &optionsDialog, &messageWindow, window] {
        try {
            downloadWindow = std::make_unique<DownloadWindow>(client.programFolder());
            client.attachDownloadView(downloadWindow.get());
            optionsDialog = std::make_unique<OptionsDialog>(client.settings(), [](bool enable) {
                if (enable)
                    Autostart::write(QCoreApplication::applicationFilePath());
                else
                    Autostart::remove();
            }, client.programFolder());
            messageWindow = std::make_unique<MessageWindow>(client.config(), client.programFolder());
        } catch (...) {
            client.attachDownloadView(nullptr);
            showException(exceptionMessage(std::current_exception()));
            window->requestExit();
            return;
        }
        window->setOtherWindows(downloadWindow.get(), optionsDialog.get(), messageWindow.get());
    });

    QObject::connect(&instance, &SingleInstance::messageReceived, window, &MainWindow::handleInstanceMessage);
    QObject::connect(window, &MainWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    // Ending the desktop session, or being told to end, ends the run as
    // "退出" does: every file is written.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, window, [window](QSessionManager &) {
        window->endSession();
    });
    UnixSignalBridge unixSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&unixSignals, &UnixSignalBridge::received, window, [window](int) { window->requestExit(); });

    window->showAtStartUp();

    QApplication::exec();

    // Whatever ended the loop, the client's files are written once.
    client.shutdown();
    client.attachDownloadView(nullptr);
    messageWindow.reset();
    optionsDialog.reset();
    downloadWindow.reset();
    mainWindow.reset();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Under a file size limit a write past it fails (EFBIG), which every save
    // and download reports and cleans up after, instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        run(argc, argv);
    } catch (...) {
        // Outside the application object there is no window to show a box on.
        std::fputs("tavrinhub: unexpected error at start-up\n", stderr);
    }
    return 0;
}
