#pragma once

#include "desktop/singleinstance.h"
#include "session/portalsession.h"
#include "ui/skinnedwindow.h"

#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QStringList>

#include <functional>
#include <memory>

class CatalogView;
class Client;
class DownloadWindow;
class LoginController;
class MessageWindow;
class OptionsDialog;
class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class WebPanels;

// The main window: login box, catalog tree and icon list, web panels and the
// skin's buttons. It shows the client's state and hands it the player's
// actions; closing it only hides it to the tray.
class MainWindow : public SkinnedWindow
{
    Q_OBJECT

public:
    // arguments: the command line, program name first. Throws SkinError when
    // a skin image is missing. The client must outlive the window.
    MainWindow(Client &client, const QStringList &arguments, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The login box and the account panel over it.
    LoginController *loginController() const { return m_login; }

    // The windows created after this one.
    void setOtherWindows(DownloadWindow *download, OptionsDialog *options, MessageWindow *message);
    // What makes them (and hands them to setOtherWindows): called once this
    // window has been painted, or sooner when one of them is wanted. They
    // are no part of the first paint.
    void setOtherWindowsMaker(std::function<void()> make) { m_makeOtherWindows = std::move(make); }

    // False when started with "/background": the window then stays in the tray.
    bool showAtStart() const { return m_showAtStart; }
    // Shows the window as the start asks: shown, or left in the tray, or
    // minimised when there is no tray to leave it in.
    void showAtStartUp();
    // The tray icon is there for the player: a system tray is running.
    bool trayShown() const;
    // Asks whether a system tray runs; tests put in their own answer.
    void setTrayProbe(std::function<bool()> probe) { m_trayProbe = std::move(probe); }
    // What tells the player about an install while the window is hidden
    // (the desktop's notifications); false when nothing could show it.
    using Notifier = std::function<bool(const QString &summary, const QString &body)>;
    void setNotifier(Notifier notifier) { m_notify = std::move(notifier); }

    void handleInstanceMessage(InstanceMessage message);
    // Tray "显示主窗体", or a left click on the tray icon.
    void showFromTray();
    // Tray "退出".
    void exitFromTray();
    void showOnRequest();
    void quitOnRequest();
    // The desktop session ends: the program may end without asking.
    void endSession();
    // "退出", with a signal or the end of the session: close for good.
    void requestExit();

    // The skin's buttons, left to right along the top, then down the side and the login box.
    SkinButton *homePageButton() const { return m_homePageButton; }
    SkinButton *payButton() const { return m_payButton; }
    SkinButton *vipButton() const { return m_vipButton; }
    SkinButton *forumButton() const { return m_forumButton; }
    SkinButton *partnerButton() const { return m_partnerButton; }
    SkinButton *optionsButton() const { return m_optionsButton; }
    // "塔凛游戏": shows the catalog tree.
    SkinButton *treeSectionButton() const { return m_treeSectionButton; }
    // "休闲游戏": shows the icon list.
    SkinButton *listSectionButton() const { return m_listSectionButton; }
    // Never shown.
    SkinButton *netGameSectionButton() const { return m_netGameSectionButton; }
    SkinButton *loginButton() const { return m_loginButton; }
    SkinButton *changeUserButton() const { return m_changeUserButton; }
    SkinButton *closeButton() const { return m_closeButton; }
    SkinButton *minimiseButton() const { return m_minimiseButton; }
    SkinButton *registerButton() const { return m_registerButton; }
    SkinButton *forgetAccountButton() const { return m_forgetAccountButton; }

    // The portal's home page, which the home page button opens.
    QString homePageAddress() const;

    CatalogView *catalogView() const { return m_catalogView.get(); }
    // The context menu of a game (roomSlot -1) or of a room in the views:
    // 开始游戏, and for an installed game 卸载 and 打开游戏文件夹. The caller
    // shows it and hands the chosen action to RunGameMenuAction.
    std::unique_ptr<QMenu> gameMenu(int gameSlot, int roomSlot);
    void runGameMenuAction(const QAction *chosen, int gameSlot, int roomSlot);
    WebPanels *webPanels() const { return m_web; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // The quiet line that says the session is being restored; hidden while online.
    QLabel *offlineLine() const { return m_offlineLine; }
    QMenu *trayMenu() const { return m_trayMenu; }

signals:
    // The window has let its close through: the run is over.
    void closed();

protected:
    void backgroundPressed(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void createControls();
    void createButtons();
    // The close button: hidden to the tray, or minimised without one.
    void closeToTray();
    // The game list follows the player's settings.
    void showSettings();
    // Tree shown: the tree section's header at (10, 111), the list's at
    // (10, 570). List shown: the list's header moves up to (10, 132).
    bool treeViewVisible() const;
    void showTreeView();
    void showListView();
    void showGameMenu(const QPoint &globalPosition, int gameSlot, int roomSlot);
    // The line, the tray's tooltip and its image follow the session's state.
    void showConnectionState(bool offline, const QDateTime &nextTry);
    void colourCheckBoxes();
    void addTrayIcon();
    void removeTrayIcon();
    // The tray's tooltip: the program, then the connection's and the
    // download's state when there is one.
    void refreshTrayToolTip();
    // The tooltip follows a setup's download; its end is told when hidden.
    void followInstalls();
    // Out of the tray or from under other windows, flashing for the user's
    // eye when asked; a logged-in account panel loads its page again.
    void showMainWindow(bool flash);
    void showNotice(const QString &text, const QString &link);
    void showMessageWindow();
    void makeOtherWindows();
    void onShown();
    // The files are written and the tray icon goes; once, however the run ends.
    void finish();
    void flashAttention();
    void shellOpen(const QString &address);

    Client &m_client;
    bool m_showAtStart = true;
    bool m_exitRequested = false;
    bool m_sessionEnding = false;
    bool m_finished = false;

    std::unique_ptr<CatalogView> m_catalogView;
    WebPanels *m_web = nullptr;
    QComboBox *m_userNameBox = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QCheckBox *m_rememberUserBox = nullptr;
    QCheckBox *m_rememberPasswordBox = nullptr;
    LoginController *m_login = nullptr;
    SkinButton *m_homePageButton = nullptr;
    SkinButton *m_payButton = nullptr;
    SkinButton *m_vipButton = nullptr;
    SkinButton *m_forumButton = nullptr;
    SkinButton *m_partnerButton = nullptr;
    SkinButton *m_optionsButton = nullptr;
    SkinButton *m_treeSectionButton = nullptr;
    SkinButton *m_listSectionButton = nullptr;
    SkinButton *m_netGameSectionButton = nullptr;
    SkinButton *m_loginButton = nullptr;
    SkinButton *m_changeUserButton = nullptr;
    SkinButton *m_closeButton = nullptr;
    SkinButton *m_minimiseButton = nullptr;
    SkinButton *m_registerButton = nullptr;
    SkinButton *m_forgetAccountButton = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QIcon m_programIcon;
    QLabel *m_offlineLine = nullptr;
    QMenu *m_trayMenu = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_exitAction = nullptr;
    std::function<bool()> m_trayProbe = &QSystemTrayIcon::isSystemTrayAvailable;
    Notifier m_notify;
    QString m_offlineTip;
    QString m_downloadTip;

    std::function<void()> m_makeOtherWindows;
    QPointer<DownloadWindow> m_downloadWindow;
    QPointer<OptionsDialog> m_optionsDialog;
    QPointer<MessageWindow> m_messageWindow;
};
