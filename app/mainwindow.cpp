// MainWindow: creation, layout, the login box and the skin buttons.
#include "app/mainwindow.h"

#include "app/client.h"

#include "app/applog.h"
#include "app/optionsdialog.h"
#include "install/downloadwindow.h"
#include "ui/catalogview.h"
#include "ui/logincontroller.h"
#include "ui/messagewindow.h"
#include "ui/popupnoticewindow.h"
#include "ui/webpanels.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProxyStyle>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QSystemTrayIcon>
#include <QUrl>

#include <utility>

namespace {

// Passwords show "*" for every character, whatever the style's own choice.
class StarPasswordStyle : public QProxyStyle
{
public:
    // Answers the password-character hint with '*'; every other hint goes to the base style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// The catalog view and web panels are made before createControls, which places their widgets and
// raises the account panel. The background is loaded before colourCheckBoxes, which samples it.
// The login controller comes last because it takes the controls made above.
MainWindow::MainWindow(Client &client, const QStringList &arguments, QWidget *parent)
    : SkinnedWindow(parent)
    , m_client(client)
{
    const QString &folder = m_client.programFolder();
    setWindowTitle(QStringLiteral("塔凛e站"));
    setFixedSize(800, 601);
    setFont(skinFont());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_catalogView = std::make_unique<CatalogView>(this, m_client.catalog(), m_client.installedGames(), m_client.dialogs(),
                                                  folder);
    m_web = new WebPanels(this, m_client.config(), folder);
    createControls();

    createButtons();

    loadBackground(folder + QStringLiteral("img/background.bmp"));
    colourCheckBoxes();
    shapeFromCornerMask(folder);

    // value(1) is empty when there is no argument, so only an exact "/background" argument keeps
    // the window from showing at start.
    m_showAtStart = arguments.value(1) != QLatin1String("/background");
    addTrayIcon();
    followInstalls();

    LoginController::Widgets login;
    login.userNameBox = m_userNameBox;
    login.passwordEdit = m_passwordEdit;
    login.rememberUserBox = m_rememberUserBox;
    login.rememberPasswordBox = m_rememberPasswordBox;
    login.loginButton = m_loginButton;
    login.panels = m_web;
    m_login = new LoginController(login, m_client.session(), m_client.accounts(), m_client.settings(),
                                  m_client.dialogs(), this);
    connect(&m_client, &Client::accountsLoaded, m_login, &LoginController::showSavedAccounts);
    connect(&m_client, &Client::savedAccountsChanged, m_login, &LoginController::showSavedNames);
    connect(&m_client.settings(), &Settings::changed, this, &MainWindow::showSettings);
    // Applies the saved list mode once; later changes arrive through Settings::changed.
    showSettings();

    connect(&m_client, &Client::catalogChanged, this, [this] { m_catalogView->rebuildCatalogView(); });
    connect(&m_client, &Client::noticeReceived, this, &MainWindow::showNotice);
    connect(&m_client, &Client::messageWindowRequested, this, &MainWindow::showMessageWindow);
    connect(&m_client, &Client::installIconsChanged, this, [this] { m_catalogView->refreshInstallIcons(); });
    connect(&m_client, &Client::installedGamesChanged, this, [this] { m_catalogView->rebuildCatalogView(); });
    connect(&m_client, &Client::connectionStateChanged, this, &MainWindow::showConnectionState);
    // The updater has started; the client's files are already written.
    connect(&m_client, &Client::exitRequested, this, &MainWindow::requestExit);
}

MainWindow::~MainWindow()
{
    finish();
}

void MainWindow::showConnectionState(bool offline, const QDateTime &nextTry)
{
    QString text;
    if (offline) {
        // For example, with the next try at 12:00:30 and the time now 12:00:00, wait is 30 and the
        // line shows "12:00:30". Once that time has passed, it shows without a time.
        const qint64 wait = QDateTime::currentDateTime().secsTo(nextTry);
        text = wait > 0 ? QStringLiteral("连接已断开，正在重新连接…（%1 再试）").arg(nextTry.toString(QStringLiteral("HH:mm:ss")))
                        : QStringLiteral("连接已断开，正在重新连接…");
    }
    m_offlineLine->setText(text);
    m_offlineLine->setVisible(offline);
    // Raised so the line lies over the account panel it sits on.
    if (offline)
        m_offlineLine->raise();
    if (m_tray) {
        m_offlineTip = text;
        refreshTrayToolTip();
        // Greyed while away, as desktops show a program that cannot do its work.
        QIcon icon = m_programIcon;
        // Builds a greyed icon from the Disabled pixmap at each listed size. An icon that lists no
        // sizes gives an empty result, so a single 32x32 pixmap is used instead. When back online,
        // the original icon returns.
        if (offline && !m_programIcon.isNull()) {
            icon = QIcon();
            for (const QSize size : m_programIcon.availableSizes())
                icon.addPixmap(m_programIcon.pixmap(size, QIcon::Disabled));
            if (icon.isNull())
                icon = QIcon(m_programIcon.pixmap(QSize(32, 32), QIcon::Disabled));
        }
        m_tray->setIcon(icon);
    }
}

std::unique_ptr<QMenu> MainWindow::gameMenu(int gameSlot, int roomSlot)
{
    // Actions are told apart by object name in runGameMenuAction, not by the action pointer.
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("gameMenu"));
    menu->addAction(QStringLiteral("开始游戏"))->setObjectName(QStringLiteral("startGameAction"));
    // Uninstall and open-folder appear only for an installed game.
    if (m_client.isGameInstalled(gameSlot)) {
        menu->addAction(QStringLiteral("卸载"))->setObjectName(QStringLiteral("uninstallAction"));
        menu->addAction(QStringLiteral("打开游戏文件夹"))->setObjectName(QStringLiteral("openFolderAction"));
    }
    Q_UNUSED(roomSlot);
    return menu;
}

void MainWindow::runGameMenuAction(const QAction *chosen, int gameSlot, int roomSlot)
{
    if (!chosen)
        return;
    const QString name = chosen->objectName();
    if (name == QLatin1String("startGameAction")) {
        // A room slot of -1 means the menu came from a game row or the icon list, so the game is
        // launched from the list.
        if (roomSlot >= 0)
            m_client.launchRoom(roomSlot, gameSlot);
        else
            m_client.launchListGame(gameSlot);
    } else if (name == QLatin1String("uninstallAction")) {
        m_client.uninstallGame(gameSlot);
    } else if (name == QLatin1String("openFolderAction")) {
        const QString folder = m_client.gameFolder(gameSlot);
        // The folder may be empty if the game was removed while the menu was open.
        if (!folder.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

void MainWindow::showGameMenu(const QPoint &globalPosition, int gameSlot, int roomSlot)
{
    const std::unique_ptr<QMenu> menu = gameMenu(gameSlot, roomSlot);
    // Acted on once the menu is gone: the install and uninstall flows wait.
    const QPointer<QAction> chosen = menu->exec(globalPosition);
    runGameMenuAction(chosen, gameSlot, roomSlot);
}

void MainWindow::createControls()
{
    // The catalog view sets the two views up; the window places them.
    QTreeWidget *tree = m_catalogView->tree;
    // Both views end at y 545: the tree spans 134 to 545 and the list spans 160 to 545.
    tree->setGeometry(9, 134, 200, 411);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (const auto selected = m_catalogView->selectedRoom())
            m_client.launchRoom(selected->room, selected->game);
    });

    QListWidget *list = m_catalogView->iconList;
    list->setGeometry(9, 160, 200, 385);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] {
        if (const auto selected = m_catalogView->selectedGame())
            m_client.launchListGame(*selected);
    });
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint &at) {
        QTreeWidgetItem *node = tree->itemAt(at);
        if (!node)
            return;
        // Selects the clicked row, so the highlight matches the menu's target.
        tree->setCurrentItem(node);
        // A row with a parent is a room under its game; a top-level row is the game itself, and it
        // gets room slot -1.
        QTreeWidgetItem *gameNode = node->parent() ? node->parent() : node;
        const int roomSlot = node->parent() ? CatalogView::slotOf(node) : -1;
        showGameMenu(tree->viewport()->mapToGlobal(at), CatalogView::slotOf(gameNode), roomSlot);
    });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &at) {
        QListWidgetItem *item = list->itemAt(at);
        if (!item)
            return;
        list->setCurrentItem(item);
        showGameMenu(list->viewport()->mapToGlobal(at), CatalogView::slotOf(item), -1);
    });
    // Starts in tree mode; showSettings in the constructor then switches to the saved mode.
    tree->show();
    list->hide();

    // Over the foot of the account panel, where the player looks for the account.
    m_offlineLine = new QLabel(this);
    m_offlineLine->setObjectName(QStringLiteral("offlineLine"));
    m_offlineLine->setGeometry(226, 182, 556, 16);
    m_offlineLine->setStyleSheet(QStringLiteral("QLabel { color: #8a4b00; background: #fff4d6; padding-left: 4px; }"));
    m_offlineLine->hide();

    m_userNameBox = new QComboBox(this);
    m_userNameBox->setObjectName(QStringLiteral("userNameBox"));
    m_userNameBox->setGeometry(335, 115, 121, 20);
    m_userNameBox->setEditable(true);
    m_userNameBox->setFrame(false);
    // Names typed by the player are not added to the list.
    m_userNameBox->setInsertPolicy(QComboBox::NoInsert);

    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setGeometry(335, 140, 120, 20);
    auto *starStyle = new StarPasswordStyle;
    starStyle->setParent(this); // outlives m_passwordEdit, created before it
    m_passwordEdit->setStyle(starStyle);
    // The star style is set before the echo mode, so the mask uses '*'.
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setFrame(false);

    auto makeCheck = [this](const QString &caption, int x, int w) {
        auto *box = new QCheckBox(caption, this);
        box->setGeometry(x, 171, w, 17);
        box->setChecked(true);
        return box;
    };
    m_rememberUserBox = makeCheck(QStringLiteral("记住用户"), 307, 79);
    m_rememberUserBox->setObjectName(QStringLiteral("rememberUserBox"));
    m_rememberPasswordBox = makeCheck(QStringLiteral("记住密码"), 386, 71);
    m_rememberPasswordBox->setObjectName(QStringLiteral("rememberPasswordBox"));

    // The account panel lies over the login box when shown.
    m_web->panel(WebPanels::Account)->raise();
}

void MainWindow::colourCheckBoxes()
{
    // White captions belong to a dark skin; on a light login card they
    // would vanish, so they take the skin's dark text colour there.
    const QPoint under(m_rememberUserBox->x() + 30, m_rememberUserBox->y() + 8);
    // Samples one background pixel under the first box's caption. For a box at (307, 171), that is
    // (337, 179).
    const QImage skin = background().copy(QRect(under, QSize(1, 1))).toImage();
    // A point outside the background counts as light, so the dark text colour is used.
    const bool dark = background().rect().contains(under) && qGray(skin.pixel(0, 0)) < 128;
    const QColor text = dark ? QColor(Qt::white) : QColor(0x26, 0x36, 0x4a);
    for (QCheckBox *box : {m_rememberUserBox, m_rememberPasswordBox}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, text);
        box->setPalette(palette);
    }
}

void MainWindow::setOtherWindows(DownloadWindow *download, OptionsDialog *options, MessageWindow *message)
{
    m_downloadWindow = download;
    // The download window is centred on the main window when it arrives.
    if (download)
        download->centreOn(this);
    m_optionsDialog = options;
    m_messageWindow = message;
}

void MainWindow::showSettings()
{
    const bool tree = m_client.settings().gameList() == Settings::GameList::Tree;
    // Switches only when the visible view differs from the setting, so repeated changed signals do
    // nothing.
    if (tree != treeViewVisible()) {
        if (tree)
            showTreeView();
        else
            showListView();
    }
}

bool MainWindow::treeViewVisible() const
{
    // Not isVisible(): the window may be hidden in the tray.
    return !m_catalogView->tree->isHidden();
}

void MainWindow::showTreeView()
{
    m_catalogView->tree->show();
    m_catalogView->iconList->hide();
    // In tree mode, the list section button moves down to y 570, below the tree.
    m_treeSectionButton->move(10, 111);
    m_listSectionButton->move(10, 570);
}

void MainWindow::showListView()
{
    m_catalogView->tree->hide();
    m_catalogView->iconList->show();
    // In list mode, the list button sits at y 132 under the tree button, just above the list at y
    // 160.
    m_listSectionButton->move(10, 132);
    m_treeSectionButton->move(10, 111);
}

// What the server pushes ---------------------------------------------------

void MainWindow::showNotice(const QString &text, const QString &link)
{
    QString error;
    // The notice frees itself when the player closes it.
    PopupNoticeWindow *notice = createSkinnedWindow<PopupNoticeWindow>(&error, text, link, m_client.programFolder());
    // createSkinnedWindow returns null and fills error when the window cannot be made; the notice
    // is then only logged.
    if (!notice) {
        qCWarning(lcApp).noquote() << "a notice could not be shown:" << error;
        return;
    }
    notice->show();
}

void MainWindow::makeOtherWindows()
{
    // std::exchange empties the maker before calling it, so it runs at most once, even if it fails
    // or is reached again while running.
    if (const auto make = std::exchange(m_makeOtherWindows, {}))
        make();
}

void MainWindow::showMessageWindow()
{
    makeOtherWindows();
    // Null when the maker failed or has not been set.
    if (m_messageWindow)
        m_messageWindow->showMessage();
}

// Buttons ------------------------------------------------------------------

void MainWindow::createButtons()
{
    const QString &folder = m_client.programFolder();
    // For example, "pay" becomes folder + "img/pay.bmp".
    const auto strip = [&folder](const char *name) { return folder + QStringLiteral("img/%1.bmp").arg(QLatin1String(name)); };
    // Added in this order, so that later ones lie over earlier ones.
    m_homePageButton = addButton(strip("homepage"), 226, 18, QStringLiteral("homePageButton"));
    m_payButton = addButton(strip("pay"), 291, 18, QStringLiteral("payButton"));
    m_vipButton = addButton(strip("vip"), 356, 18, QStringLiteral("vipButton"));
    m_forumButton = addButton(strip("bbs"), 421, 18, QStringLiteral("forumButton"));
    m_partnerButton = addButton(strip("star"), 486, 18, QStringLiteral("partnerButton"));
    m_optionsButton = addButton(strip("set"), 551, 18, QStringLiteral("optionsButton"));
    m_treeSectionButton = addButton(strip("tavrinco"), 10, 111, QStringLiteral("treeSectionButton"));
    m_listSectionButton = addButton(strip("pcgame"), 10, 570, QStringLiteral("listSectionButton"));
    m_netGameSectionButton = addButton(strip("netgame"), 10, 570, QStringLiteral("netGameSectionButton"));
    m_netGameSectionButton->hide();
    m_loginButton = addButton(strip("login"), 463, 167, QStringLiteral("loginButton"));
    m_changeUserButton = addButton(strip("change"), 718, 79, QStringLiteral("changeUserButton"));
    m_closeButton = addButton(strip("close"), 780, 5, QStringLiteral("closeButton"));
    m_minimiseButton = addButton(strip("mini"), 762, 5, QStringLiteral("minimiseButton"));
    m_registerButton = addButton(strip("reg"), 463, 140, QStringLiteral("registerButton"));
    m_forgetAccountButton = addButton(strip("clear"), 463, 114, QStringLiteral("forgetAccountButton"));

    // page is a pointer to a PortalConfig member. It is read at click time, and suffix is
    // appended, for example "?ez" for the partner page.
    const auto opens = [this](QAbstractButton *button, QString PortalConfig::*page, const QString &suffix = {}) {
        connect(button, &QAbstractButton::clicked, this,
                [this, page, suffix] { shellOpen(PortalConfig::pageAddress(m_client.config().*page, suffix)); });
    };
    opens(m_homePageButton, &PortalConfig::web);
    opens(m_payButton, &PortalConfig::pay);
    opens(m_vipButton, &PortalConfig::vip);
    opens(m_forumButton, &PortalConfig::bbs);
    opens(m_partnerButton, &PortalConfig::partner, QStringLiteral("?ez"));
    opens(m_registerButton, &PortalConfig::reg);
    connect(m_optionsButton, &QAbstractButton::clicked, this, [this] {
        // The options dialog may not exist yet, so it is made on first use.
        makeOtherWindows();
        if (m_optionsDialog)
            m_optionsDialog->showModal(this);
    });
    // These buttons only change the setting; the view switches through Settings::changed and
    // showSettings.
    connect(m_treeSectionButton, &QAbstractButton::clicked, this,
            [this] { m_client.settings().setGameList(Settings::GameList::Tree); });
    connect(m_listSectionButton, &QAbstractButton::clicked, this,
            [this] { m_client.settings().setGameList(Settings::GameList::Icons); });
    connect(m_loginButton, &QAbstractButton::clicked, this, [this] { m_login->login(); });
    connect(m_changeUserButton, &QAbstractButton::clicked, this, [this] { m_login->changeUser(); });
    connect(m_closeButton, &QAbstractButton::clicked, this, &MainWindow::closeToTray);
    connect(m_minimiseButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_forgetAccountButton, &QAbstractButton::clicked, this, [this] { m_login->forgetAccount(); });
}

QString MainWindow::homePageAddress() const
{
    // The same address the home page button opens, without a suffix.
    return PortalConfig::pageAddress(m_client.config().web);
}

void MainWindow::shellOpen(const QString &address)
{
    // Nothing is reported when no browser starts.
    QDesktopServices::openUrl(QUrl(address));
}

void MainWindow::closeToTray()
{
    m_exitRequested = false;
    close();
}
