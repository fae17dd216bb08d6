#pragma once

#include "catalog/catalog.h"
#include "catalog/launch.h"
#include "platform/adapteraddress.h"
#include "platform/portalconfig.h"
#include "platform/registry.h"
#include "platform/singleinstance.h"
#include "session/dispatch.h"
#include "session/portalsession.h"
#include "store/accounts.h"
#include "ui/qtdialogs.h"
#include "ui/skinnedwindow.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class CatalogView;
class GameProcessStarter;
class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TcpConnection;
class DownloadWindow;
class OptionsDialog;
class MessageWindow;
class WebPanels;

// Until setup programs can be downloaded and run: say plainly that the game
// cannot be installed or updated from here yet.
class InterimInstallFlow : public InstallFlow
{
public:
    explicit InterimInstallFlow(Dialogs &dialogs) : m_dialogs(dialogs) {}
    void InstallGame(int32_t id, const QString &downloadAddress) override;
    bool UpdateGame(int32_t id, const QString &downloadAddress) override;

private:
    Dialogs &m_dialogs;
};

// The main window: login box, catalog tree and icon list, web panels and the
// fifteen skin buttons. It owns the run's long-lived state (catalog, saved
// accounts, session, connection) and stays alive until the program ends;
// closing it only hides it to the tray.
class MainWindow : public SkinnedWindow, public SessionWindow, public FrameActions
{
    Q_OBJECT

public:
    // Parts the window is built from; tests put in their own.
    struct Environment
    {
        QString programFolder;         // ends with "/"
        PortalConfig config;
        QString registryPath;          // the per-user registry file
        Dialogs *dialogs = nullptr;    // null: message boxes
        GameProcessStarter *starter = nullptr; // null: detached processes
        InstallFlow *install = nullptr;        // null: the interim flow
        static Environment FromProgramFolder();
    };

    // arguments: the command line, program name first. Throws SkinError when
    // a skin image is missing.
    explicit MainWindow(const QStringList &arguments, Environment environment = Environment::FromProgramFolder(),
                       QWidget *parent = nullptr);
    ~MainWindow() override;

    // The windows created after this one.
    void SetOtherWindows(DownloadWindow *down, OptionsDialog *option, MessageWindow *msg);

    // False when started with "/background": the window then stays in the tray.
    bool ShowAtStart() const { return m_showAtStart; }

    // LoginBox
    QString UserNameText() const override;
    void SetUserNameText(const QString &text) override;
    void ClearUserNames() override;
    void AddUserName(const QString &name) override;
    void RemoveUserName(const QString &name) override;
    QString PasswordText() const override;
    void SetPasswordText(const QString &text) override;
    void SelectAllPassword() override;
    bool RememberUser() const override;
    void SetRememberUser(bool checked) override;
    bool RememberPassword() const override;
    void SetRememberPassword(bool checked) override;
    bool TreeViewVisible() const override;
    void ShowTreeView() override;
    void ShowListView() override;

    // SessionWindow
    void SetAccountPanelVisible(bool visible) override;
    void LoadAccountPanel(const QUrl &address) override;
    void SetLoginButtonEnabled(bool enabled) override;
    void PostLoginFailed() override;

    // FrameActions
    void StartClientUpdate(const char (&updateMd5)[33]) override;
    void ShowPopupNotice(const QString &text, const QString &link) override;
    void ShowMessageWindow() override;
    void AppendGame(const void *record) override;
    void AppendRoom(const void *record) override;
    void ResetCatalog() override;
    void RebuildCatalogView() override;
    void LoginResult(const ServerFrame &frame) override;
    void OpenAddress(const QUrl &address) override;

    // Controller
    void HandleInstanceMessage(InstanceMessage message);
    void ShowFromTray();          // tray "显示主窗体", or a left click on the tray icon
    void ExitFromTray();          // tray "退出"
    void ShowOnRequest();
    void QuitOnRequest();
    void ShowLoginFailed();
    // The desktop session ends: the program may end without asking.
    void EndSession();
    void OnShown();
    // Writes the catalog cache, the saved accounts and the settings; runs
    // once, however the program ends.
    void FormDestroy();
    void FlashAttention();
    // "退出", with a signal or the end of the session: close for good.
    void RequestExit();

    bool exitRequested = false;
    bool shutdown = false;
    bool autoLogin() const { return m_session->automaticLogin; }

    // The fifteen buttons' actions.
    void ButtonAction(int index);
    // The web addresses the buttons open.
    QString ButtonAddress(int index) const;

    Catalog catalog;
    AccountStore accountStore;
    Registry registry;

    CatalogView *catalogView() const { return m_catalogView.get(); }
    PortalSession &session() const { return *m_session; }
    WebPanels *webPanels() const { return m_web; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QMenu *trayMenu() const { return trayMenu; }

    QComboBox *userNameBox = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QCheckBox *rememberUserBox = nullptr;
    QCheckBox *rememberPasswordBox = nullptr;
    QTimer *retryTimer = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *showAction = nullptr;
    QAction *exitAction = nullptr;

    // The last client update the server announced (digest text), kept for
    // the self-update.
    QByteArray pendingUpdateMd5;

signals:
    // The window has let its close through: the run is over.
    void Closed();

protected:
    void ButtonClicked(int index) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void ColourCheckBoxes();
    void AddTrayIcon();
    void RemoveTrayIcon();
    // Out of the tray or from under other windows, flashing for the user's
    // eye when asked; a logged-in account panel loads its page again.
    void ShowMainWindow(bool flash);
    void ShellOpen(const QString &address);
    void RetryLogin();

    Environment m_env;
    bool m_showAtStart = true;
    bool m_destroyed = false;

    std::unique_ptr<QtDialogs> m_ownDialogs;
    Dialogs *m_dialogs = nullptr;
    SystemAdapterAddress m_adapter;
    std::unique_ptr<GameProcessStarter> m_ownStarter;
    std::unique_ptr<InterimInstallFlow> m_interimInstall;
    std::unique_ptr<CatalogView> m_catalogView;
    std::unique_ptr<GameLauncher> m_launcher;
    TcpConnection *m_connection = nullptr;
    std::unique_ptr<PortalSession> m_session;
    WebPanels *m_web = nullptr;
    QSystemTrayIcon *m_tray = nullptr;

    QPointer<DownloadWindow> m_downForm;
    QPointer<OptionsDialog> m_optionForm;
    QPointer<MessageWindow> m_msgForm;
};

