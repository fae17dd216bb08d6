// MainWindow: creation, layout, the login box and the skin buttons.
#include "app/mainwindow.h"

#include "app/client.h"

#include "app/optionsdialog.h"
#include "ui/webpanels.h"
#include "ui/catalogview.h"
#include "platform/programfolder.h"
#include "install/downloadwindow.h"
#include "ui/messagewindow.h"
#include "ui/popupnoticewindow.h"
#include "app/applog.h"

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
    setFont(SkinFont());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_catalogView = std::make_unique<CatalogView>(this, m_client.catalog(), m_client.installedGames(), m_client.dialogs(),
                                                  folder);
    m_web = new WebPanels(this, m_client.config(), folder);
    CreateControls();
    m_web->bannerFlag = true;
    m_web->mainPageFlag = true;

    for (const ButtonPlace &place : MainButtons)
        Buttons().Add(folder + QString::fromLatin1(place.image).replace(u'\\', u'/'), QString());
    Buttons().Item(NetGameSectionButton)->SetVisible(false);
    for (int index = HomePageButton; index <= OptionsButton; ++index)
        Buttons().Move(index, 226 + 65 * index, 18);
    for (int index : {TreeSectionButton, ListSectionButton, NetGameSectionButton, LoginButton, ChangeUserButton,
                      MinimiseButton, CloseButton, RegisterButton, ForgetAccountButton})
        Buttons().Move(index, MainButtons[index].left, MainButtons[index].top);

    LoadBackground(folder + QStringLiteral("img/background.bmp"));
    ColourCheckBoxes();
    ShapeFromCornerMask(folder);

    m_showAtStart = arguments.value(1) != QLatin1String("/background");
    AddTrayIcon();

    connect(&m_client, &Client::catalogChanged, this, [this] { m_catalogView->RebuildCatalogView(); });
    connect(&m_client, &Client::noticeReceived, this, &MainWindow::ShowNotice);
    connect(&m_client, &Client::messageWindowRequested, this, &MainWindow::ShowMessageWindow);
    connect(&m_client, &Client::installIconsChanged, this, [this] { m_catalogView->RefreshInstallIcons(); });
    connect(&m_client, &Client::installedGamesChanged, this, [this] { m_catalogView->RebuildCatalogView(); });
    // The updater has started; the client's files are already written.
    connect(&m_client, &Client::exitRequested, this, &MainWindow::RequestExit);
}

MainWindow::~MainWindow()
{
    Finish();
}

std::unique_ptr<QMenu> MainWindow::GameMenu(int gameSlot, int roomSlot)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("gameMenu"));
    menu->addAction(QStringLiteral("开始游戏"))->setObjectName(QStringLiteral("startGameAction"));
    if (m_client.IsGameInstalled(gameSlot)) {
        menu->addAction(QStringLiteral("卸载"))->setObjectName(QStringLiteral("uninstallAction"));
        menu->addAction(QStringLiteral("打开游戏文件夹"))->setObjectName(QStringLiteral("openFolderAction"));
    }
    Q_UNUSED(roomSlot);
    return menu;
}

void MainWindow::RunGameMenuAction(const QAction *chosen, int gameSlot, int roomSlot)
{
    if (!chosen)
        return;
    const QString name = chosen->objectName();
    if (name == QLatin1String("startGameAction")) {
        if (roomSlot >= 0)
            m_client.LaunchRoom(roomSlot, gameSlot);
        else
            m_client.LaunchListGame(gameSlot);
    } else if (name == QLatin1String("uninstallAction")) {
        m_client.UninstallGame(gameSlot);
    } else if (name == QLatin1String("openFolderAction")) {
        const QString folder = m_client.GameFolder(gameSlot);
        if (!folder.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

void MainWindow::ShowGameMenu(const QPoint &globalPosition, int gameSlot, int roomSlot)
{
    const std::unique_ptr<QMenu> menu = GameMenu(gameSlot, roomSlot);
    // Acted on once the menu is gone: the install and uninstall flows wait.
    const QPointer<QAction> chosen = menu->exec(globalPosition);
    RunGameMenuAction(chosen, gameSlot, roomSlot);
}

void MainWindow::CreateControls()
{
    // The catalog view sets the two views up; the window places them.
    QTreeWidget *tree = m_catalogView->tree;
    tree->setGeometry(9, 134, 200, 411);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (const auto selected = m_catalogView->SelectedRoom())
            m_client.LaunchRoom(selected->room, selected->game);
    });

    QListWidget *list = m_catalogView->iconList;
    list->setGeometry(9, 160, 200, 385);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] {
        if (const auto selected = m_catalogView->SelectedGame())
            m_client.LaunchListGame(*selected);
    });
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint &at) {
        QTreeWidgetItem *node = tree->itemAt(at);
        if (!node)
            return;
        tree->setCurrentItem(node);
        QTreeWidgetItem *gameNode = node->parent() ? node->parent() : node;
        const int roomSlot = node->parent() ? CatalogView::slotOf(node) : -1;
        ShowGameMenu(tree->viewport()->mapToGlobal(at), CatalogView::slotOf(gameNode), roomSlot);
    });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &at) {
        QListWidgetItem *item = list->itemAt(at);
        if (!item)
            return;
        list->setCurrentItem(item);
        ShowGameMenu(list->viewport()->mapToGlobal(at), CatalogView::slotOf(item), -1);
    });
    tree->show();
    list->hide();

    m_userNameBox = new QComboBox(this);
    m_userNameBox->setObjectName(QStringLiteral("userNameBox"));
    m_userNameBox->setGeometry(335, 115, 121, 20);
    m_userNameBox->setEditable(true);
    m_userNameBox->setFrame(false);
    m_userNameBox->setInsertPolicy(QComboBox::NoInsert);
    m_userNameBox->lineEdit()->installEventFilter(this);
    connect(m_userNameBox, &QComboBox::activated, this, [this](int index) {
        // Picking from the list sets the text before the session reads it.
        m_userNameBox->setEditText(m_userNameBox->itemText(index));
        m_client.session().OnUserNamePicked();
    });

    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setGeometry(335, 140, 120, 20);
    auto *starStyle = new StarPasswordStyle;
    starStyle->setParent(this); // outlives m_passwordEdit, created before it
    m_passwordEdit->setStyle(starStyle);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setFrame(false);
    m_passwordEdit->installEventFilter(this);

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

void MainWindow::ColourCheckBoxes()
{
    // White captions belong to a dark skin; on a light login card they
    // would vanish, so they take the skin's dark text colour there.
    const QImage &skin = Background();
    const QPoint under(m_rememberUserBox->x() + 30, m_rememberUserBox->y() + 8);
    const bool dark = skin.valid(under) && qGray(skin.pixel(under)) < 128;
    const QColor text = dark ? QColor(Qt::white) : QColor(0x26, 0x36, 0x4a);
    for (QCheckBox *box : {m_rememberUserBox, m_rememberPasswordBox}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, text);
        box->setPalette(palette);
    }
}

void MainWindow::SetOtherWindows(DownloadWindow *download, OptionsDialog *options, MessageWindow *message)
{
    m_downloadWindow = download;
    if (download)
        download->CentreOn(this);
    m_optionsDialog = options;
    m_messageWindow = message;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_passwordEdit) {
        if (event->type() == QEvent::KeyPress) {
            m_client.session().OnPasswordKey(static_cast<QKeyEvent *>(event)->key());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // After the edit has placed its cursor, so the selection stays.
            QMetaObject::invokeMethod(this, [this] { m_client.session().OnPasswordClicked(); }, Qt::QueuedConnection);
        }
    } else if (m_userNameBox && watched == m_userNameBox->lineEdit() && event->type() == QEvent::KeyRelease) {
        m_client.session().OnUserNameEdited();
    }
    return SkinnedWindow::eventFilter(watched, event);
}

// LoginBox ---------------------------------------------------------------

QString MainWindow::UserNameText() const
{
    return m_userNameBox->currentText();
}

void MainWindow::SetUserNameText(const QString &text)
{
    m_userNameBox->setEditText(text);
}

void MainWindow::ClearUserNames()
{
    const QString text = m_userNameBox->currentText();
    m_userNameBox->clear();
    m_userNameBox->setEditText(text);
}

void MainWindow::AddUserName(const QString &name)
{
    const QString text = m_userNameBox->currentText();
    m_userNameBox->addItem(name);
    m_userNameBox->setEditText(text);
}

void MainWindow::RemoveUserName(const QString &name)
{
    const QString text = m_userNameBox->currentText();
    const int index = m_userNameBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_userNameBox->removeItem(index);
    m_userNameBox->setEditText(text);
}

QString MainWindow::PasswordText() const
{
    return m_passwordEdit->text();
}

void MainWindow::SetPasswordText(const QString &text)
{
    m_passwordEdit->setText(text);
}

void MainWindow::SelectAllPassword()
{
    m_passwordEdit->selectAll();
}

bool MainWindow::RememberUser() const
{
    return m_rememberUserBox->isChecked();
}

void MainWindow::SetRememberUser(bool checked)
{
    m_rememberUserBox->setChecked(checked);
}

bool MainWindow::RememberPassword() const
{
    return m_rememberPasswordBox->isChecked();
}

void MainWindow::SetRememberPassword(bool checked)
{
    m_rememberPasswordBox->setChecked(checked);
}

bool MainWindow::TreeViewVisible() const
{
    // Not isVisible(): the window may be hidden in the tray.
    return !m_catalogView->tree->isHidden();
}

void MainWindow::ShowTreeView()
{
    m_catalogView->tree->show();
    m_catalogView->iconList->hide();
    Buttons().Move(TreeSectionButton, 10, 111);
    Buttons().Move(ListSectionButton, 10, 570);
    repaint();
}

void MainWindow::ShowListView()
{
    m_catalogView->tree->hide();
    m_catalogView->iconList->show();
    Buttons().Move(ListSectionButton, 10, 132);
    Buttons().Move(TreeSectionButton, 10, 111);
    repaint();
}

// SessionWindow ------------------------------------------------------------

void MainWindow::SetAccountPanelVisible(bool visible)
{
    m_web->SetAccountPanelVisible(visible);
}

void MainWindow::LoadAccountPanel(const QUrl &address)
{
    m_web->LoadAccountPanel(address);
    // Only a login that succeeded loads the portal's account page: the web
    // site may be back after an error.
    if (!address.isLocalFile())
        m_web->RetryFailedPages();
}

void MainWindow::SetLoginButtonEnabled(bool enabled)
{
    if (BitmapButton *button = Buttons().Item(LoginButton)) {
        button->SetEnabled(enabled);
        update();
    }
}

void MainWindow::PostLoginFailed()
{
    // Shown once the read event that brought the result has finished.
    QMetaObject::invokeMethod(this, [this] { ShowLoginFailed(); }, Qt::QueuedConnection);
}

// What the server pushes ---------------------------------------------------

void MainWindow::ShowNotice(const QString &text, const QString &link)
{
    QString error;
    // The notice frees itself when the player closes it.
    PopupNoticeWindow *notice = CreateSkinnedWindow<PopupNoticeWindow>(&error, text, link, m_client.programFolder());
    if (!notice) {
        qCWarning(lcApp).noquote() << "a notice could not be shown:" << error;
        return;
    }
    notice->show();
}

void MainWindow::ShowMessageWindow()
{
    if (m_messageWindow)
        m_messageWindow->ShowMessage();
}

// Buttons ------------------------------------------------------------------

void MainWindow::ButtonClicked(int index)
{
    ButtonAction(index);
}

QString MainWindow::ButtonAddress(int index) const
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

void MainWindow::ShellOpen(const QString &address)
{
    // Nothing is reported when no browser starts.
    QDesktopServices::openUrl(QUrl(address));
}

void MainWindow::ButtonAction(int index)
{
    switch (index) {
    case HomePageButton:
    case PayButton:
    case VipButton:
    case ForumButton:
    case PartnerButton:
    case RegisterButton:
        ShellOpen(ButtonAddress(index));
        break;
    case OptionsButton:
        if (m_optionsDialog)
            m_optionsDialog->ShowModal(this);
        break;
    case TreeSectionButton:
        if (!TreeViewVisible())
            ShowTreeView();
        break;
    case ListSectionButton:
        if (TreeViewVisible())
            ShowListView();
        break;
    case LoginButton:
        m_client.Login(LoginTrigger::User);
        break;
    case ChangeUserButton:
        m_client.ChangeUser();
        break;
    case CloseButton:
        m_exitRequested = false;
        close();
        break;
    case MinimiseButton:
        showMinimized();
        break;
    case ForgetAccountButton:
        m_client.ForgetAccount();
        break;
    default:
        break;
    }
}
