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
#include <QWebEngineView>

namespace {

// Passwords show "*" for every character, whatever the style's own choice.
class StarPasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

struct ButtonPlace
{
    const char *image;
    int left, top;
};

// Index order is the identity of each button.
constexpr ButtonPlace MainButtons[15] = {
    {"img\\homepage.bmp", 226, 18}, {"img\\pay.bmp", 291, 18},   {"img\\vip.bmp", 356, 18},
    {"img\\bbs.bmp", 421, 18},      {"img\\star.bmp", 486, 18},  {"img\\set.bmp", 551, 18},
    {"img\\tavrinco.bmp", 10, 111}, {"img\\pcgame.bmp", 10, 570}, {"img\\netgame.bmp", 10, 570},
    {"img\\login.bmp", 463, 167},   {"img\\change.bmp", 718, 79}, {"img\\close.bmp", 780, 5},
    {"img\\mini.bmp", 762, 5},      {"img\\reg.bmp", 463, 140},  {"img\\clear.bmp", 463, 114},
};

} // namespace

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
    m_web->bannerFlag = true;
    m_web->mainPageFlag = true;

    for (const ButtonPlace &place : MainButtons)
        buttons().add(folder + QString::fromLatin1(place.image).replace(u'\\', u'/'), QString());
    buttons().item(NetGameSectionButton)->setVisible(false);
    for (int index = HomePageButton; index <= OptionsButton; ++index)
        buttons().move(index, 226 + 65 * index, 18);
    for (int index : {TreeSectionButton, ListSectionButton, NetGameSectionButton, LoginButton, ChangeUserButton,
                      MinimiseButton, CloseButton, RegisterButton, ForgetAccountButton})
        buttons().move(index, MainButtons[index].left, MainButtons[index].top);

    loadBackground(folder + QStringLiteral("img/background.bmp"));
    colourCheckBoxes();
    shapeFromCornerMask(folder);

    m_showAtStart = arguments.value(1) != QLatin1String("/background");
    addTrayIcon();

    LoginController::Widgets login;
    login.userNameBox = m_userNameBox;
    login.passwordEdit = m_passwordEdit;
    login.rememberUserBox = m_rememberUserBox;
    login.rememberPasswordBox = m_rememberPasswordBox;
    login.loginButton = buttons().item(LoginButton);
    login.loginButtonOwner = this;
    login.panels = m_web;
    m_login = new LoginController(login, m_client.session(), m_client.accounts(), m_client.settings(),
                                  m_client.dialogs(), this);
    connect(&m_client, &Client::accountsLoaded, m_login, &LoginController::showSavedAccounts);
    connect(&m_client, &Client::savedAccountsChanged, m_login, &LoginController::showSavedNames);
    connect(&m_client.settings(), &Settings::changed, this, &MainWindow::showSettings);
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
        const qint64 wait = QDateTime::currentDateTime().secsTo(nextTry);
        text = wait > 0 ? QStringLiteral("连接已断开，正在重新连接…（%1 再试）").arg(nextTry.toString(QStringLiteral("HH:mm:ss")))
                        : QStringLiteral("连接已断开，正在重新连接…");
    }
    m_offlineLine->setText(text);
    m_offlineLine->setVisible(offline);
    if (offline)
        m_offlineLine->raise();
    if (m_tray) {
        m_tray->setToolTip(offline ? QStringLiteral("塔凛e站 - ") + text : QStringLiteral("塔凛e站"));
        // Greyed while away, as desktops show a program that cannot do its work.
        QIcon icon = m_programIcon;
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
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("gameMenu"));
    menu->addAction(QStringLiteral("开始游戏"))->setObjectName(QStringLiteral("startGameAction"));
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
        if (roomSlot >= 0)
            m_client.launchRoom(roomSlot, gameSlot);
        else
            m_client.launchListGame(gameSlot);
    } else if (name == QLatin1String("uninstallAction")) {
        m_client.uninstallGame(gameSlot);
    } else if (name == QLatin1String("openFolderAction")) {
        const QString folder = m_client.gameFolder(gameSlot);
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
        tree->setCurrentItem(node);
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
    m_userNameBox->setInsertPolicy(QComboBox::NoInsert);

    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setGeometry(335, 140, 120, 20);
    auto *starStyle = new StarPasswordStyle;
    starStyle->setParent(this); // outlives m_passwordEdit, created before it
    m_passwordEdit->setStyle(starStyle);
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
    const QImage &skin = background();
    const QPoint under(m_rememberUserBox->x() + 30, m_rememberUserBox->y() + 8);
    const bool dark = skin.valid(under) && qGray(skin.pixel(under)) < 128;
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
    if (download)
        download->centreOn(this);
    m_optionsDialog = options;
    m_messageWindow = message;
}

void MainWindow::showSettings()
{
    const bool tree = m_client.settings().gameList() == Settings::GameList::Tree;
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
    buttons().move(TreeSectionButton, 10, 111);
    buttons().move(ListSectionButton, 10, 570);
    repaint();
}

void MainWindow::showListView()
{
    m_catalogView->tree->hide();
    m_catalogView->iconList->show();
    buttons().move(ListSectionButton, 10, 132);
    buttons().move(TreeSectionButton, 10, 111);
    repaint();
}

// What the server pushes ---------------------------------------------------

void MainWindow::showNotice(const QString &text, const QString &link)
{
    QString error;
    // The notice frees itself when the player closes it.
    PopupNoticeWindow *notice = createSkinnedWindow<PopupNoticeWindow>(&error, text, link, m_client.programFolder());
    if (!notice) {
        qCWarning(lcApp).noquote() << "a notice could not be shown:" << error;
        return;
    }
    notice->show();
}

void MainWindow::showMessageWindow()
{
    if (m_messageWindow)
        m_messageWindow->showMessage();
}

// Buttons ------------------------------------------------------------------

void MainWindow::buttonClicked(int index)
{
    buttonAction(index);
}

QString MainWindow::buttonAddress(int index) const
{
    const PortalConfig &c = m_client.config();
    switch (index) {
    case HomePageButton:
        return PortalConfig::pageAddress(c.web);
    case PayButton:
        return PortalConfig::pageAddress(c.pay);
    case VipButton:
        return PortalConfig::pageAddress(c.vip);
    case ForumButton:
        return PortalConfig::pageAddress(c.bbs);
    case PartnerButton:
        return PortalConfig::pageAddress(c.partner, QStringLiteral("?ez"));
    case RegisterButton:
        return PortalConfig::pageAddress(c.reg);
    default:
        return QString();
    }
}

void MainWindow::shellOpen(const QString &address)
{
    // Nothing is reported when no browser starts.
    QDesktopServices::openUrl(QUrl(address));
}

void MainWindow::buttonAction(int index)
{
    switch (index) {
    case HomePageButton:
    case PayButton:
    case VipButton:
    case ForumButton:
    case PartnerButton:
    case RegisterButton:
        shellOpen(buttonAddress(index));
        break;
    case OptionsButton:
        if (m_optionsDialog)
            m_optionsDialog->showModal(this);
        break;
    case TreeSectionButton:
        m_client.settings().setGameList(Settings::GameList::Tree);
        break;
    case ListSectionButton:
        m_client.settings().setGameList(Settings::GameList::Icons);
        break;
    case LoginButton:
        m_login->login();
        break;
    case ChangeUserButton:
        m_login->changeUser();
        break;
    case CloseButton:
        m_exitRequested = false;
        close();
        break;
    case MinimiseButton:
        showMinimized();
        break;
    case ForgetAccountButton:
        m_login->forgetAccount();
        break;
    default:
        break;
    }
}
