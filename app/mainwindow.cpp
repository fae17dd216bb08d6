// MainWindow: creation, layout and the fifteen buttons.
#include "app/mainwindow.h"

#include "app/optionsdialog.h"
#include "app/webpanels.h"
#include "catalog/catalogview.h"
#include "platform/gameprocess.h"
#include "platform/programfolder.h"
#include "session/tcpconnection.h"
#include "install/downloadwindow.h"
#include "ui/messagewindow.h"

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

MainWindow::Environment MainWindow::Environment::FromProgramFolder()
{
    Environment env;
    env.programFolder = ProgramFolder::path();
    env.config = PortalConfig::fromProgramFolder();
    env.registryPath = Registry::defaultPath();
    return env;
}

void InterimInstallFlow::InstallGame(int32_t, const QString &)
{
    m_dialogs.message(QStringLiteral("提示信息"), QStringLiteral("这个游戏还没有安装，本客户端暂时不能下载安装游戏。"),
                      BoxIcon::Information);
}

bool InterimInstallFlow::UpdateGame(int32_t, const QString &)
{
    m_dialogs.message(QStringLiteral("提示信息"),
                      QStringLiteral("这个游戏有新版本，本客户端暂时不能更新游戏，将启动已安装的版本。"),
                      BoxIcon::Information);
    return false;
}

MainWindow::MainWindow(const QStringList &arguments, Environment environment, QWidget *parent)
    : SkinnedWindow(parent)
    , registry(environment.registryPath)
    , m_env(std::move(environment))
{
    // The form and its controls.
    setWindowTitle(QStringLiteral("塔凛e站"));
    setFixedSize(800, 601);
    setFont(SkinFont());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (m_env.dialogs) {
        m_dialogs = m_env.dialogs;
    } else {
        m_ownDialogs = std::make_unique<QtDialogs>(this);
        m_dialogs = m_ownDialogs.get();
    }
    GameProcessStarter *starter = m_env.starter;
    if (!starter) {
        m_ownStarter = std::make_unique<DetachedGameProcess>();
        starter = m_ownStarter.get();
    }
    InstallFlow *install = m_env.install;
    if (!install) {
        m_interimInstall = std::make_unique<InterimInstallFlow>(*m_dialogs);
        install = m_interimInstall.get();
    }
    m_catalogView = std::make_unique<CatalogView>(this, catalog, registry, *m_dialogs, m_env.programFolder);
    m_web = new WebPanels(this, m_env.config, m_env.programFolder);
    CreateControls();
    m_connection = new TcpConnection(m_env.config, this);
    m_session = std::make_unique<PortalSession>(*this, *m_connection, *m_dialogs, accountStore, m_adapter,
                                                m_env.config, m_env.programFolder);
    m_launcher = std::make_unique<GameLauncher>(
        catalog, registry, *m_dialogs, *install, *starter,
        [this] {
            LaunchAccount account;
            account.loggedIn = m_session->loggedIn;
            account.userName = QByteArray(m_session->userName, sizeof m_session->userName);
            account.password = QByteArray(m_session->password, sizeof m_session->password);
            return account;
        },
        m_env.programFolder);

    connect(m_connection, &TcpConnection::connected, this, [this] { m_session->OnConnected(); });
    connect(m_connection, &TcpConnection::readyRead, this, [this] { m_session->OnReadyRead(*this); });
    connect(m_connection, &TcpConnection::error, this, [this] { m_session->OnConnectionFailed(); });
    connect(m_connection, &TcpConnection::disconnected, this, [this] { m_session->OnClosedByServer(); });

    // The session's state starts cleared (its members are zeroed); the
    // start-with-desktop option is on.
    accountStore.autorun = true;

    // The catalog of the last run, until the server sends the current one.
    catalog.LoadCatalogCache(m_env.programFolder + QStringLiteral("gamesvr.tvr"));
    RebuildCatalogView();

    m_web->bannerFlag = true;
    m_web->mainPageFlag = true;

    for (const ButtonPlace &place : MainButtons)
        Buttons().Add(m_env.programFolder + QString::fromLatin1(place.image).replace(u'\\', u'/'), QString());
    Buttons().Item(8)->SetVisible(false);
    for (int index = 0; index < 6; ++index)
        Buttons().Move(index, 226 + 65 * index, 18);
    for (int index : {6, 7, 8, 9, 10, 12, 11, 13, 14})
        Buttons().Move(index, MainButtons[index].left, MainButtons[index].top);

    LoadBackground(m_env.programFolder + QStringLiteral("img/background.bmp"));
    ColourCheckBoxes();
    ShapeFromCornerMask(m_env.programFolder);

    m_session->automaticLogin = true;
    m_showAtStart = arguments.value(1) != QLatin1String("/background");

    AddTrayIcon();

    accountStore.LoadAccounts(*this, m_session->userName, m_env.programFolder);

    m_session->passwordTyped = false;
    m_session->automaticLogin = true;
    m_session->DoLogin();

    exitRequested = false;
    shutdown = false;

    retryTimer = new QTimer(this);
    retryTimer->setInterval(60000);
    connect(retryTimer, &QTimer::timeout, this, &MainWindow::RetryLogin);
    retryTimer->start();
}

MainWindow::~MainWindow()
{
    FormDestroy();
    // No connection event may reach the session while the window goes away.
    if (m_connection) {
        m_connection->disconnect(this);
        delete m_connection;
        m_connection = nullptr;
    }
    m_session.reset();
}

void MainWindow::CreateControls()
{
    // The catalog view sets the two views up; the window places them.
    QTreeWidget *tree = m_catalogView->tree;
    tree->setGeometry(9, 134, 200, 411);
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            [this] { m_launcher->LaunchFromTree(*m_catalogView); });

    QListWidget *list = m_catalogView->iconList;
    list->setGeometry(9, 160, 200, 385);
    connect(list, &QListWidget::itemDoubleClicked, this,
            [this] { m_launcher->LaunchFromList(*m_catalogView); });
    tree->show();
    list->hide();

    userNameBox = new QComboBox(this);
    userNameBox->setGeometry(335, 115, 121, 20);
    userNameBox->setEditable(true);
    userNameBox->setFrame(false);
    userNameBox->setInsertPolicy(QComboBox::NoInsert);
    userNameBox->lineEdit()->installEventFilter(this);
    connect(userNameBox, &QComboBox::activated, this, [this](int index) {
        // Picking from the list sets the text before the session reads it.
        userNameBox->setEditText(userNameBox->itemText(index));
        m_session->OnUserNamePicked();
    });

    passwordEdit = new QLineEdit(this);
    passwordEdit->setGeometry(335, 140, 120, 20);
    auto *starStyle = new StarPasswordStyle;
    starStyle->setParent(this); // outlives passwordEdit, created before it
    passwordEdit->setStyle(starStyle);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setFrame(false);
    passwordEdit->installEventFilter(this);

    auto makeCheck = [this](const QString &caption, int x, int w) {
        auto *box = new QCheckBox(caption, this);
        box->setGeometry(x, 171, w, 17);
        box->setChecked(true);
        return box;
    };
    rememberUserBox = makeCheck(QStringLiteral("记住用户"), 307, 79);
    rememberPasswordBox = makeCheck(QStringLiteral("记住密码"), 386, 71);

    // The account panel lies over the login box when shown.
    m_web->accountPanel->raise();
}

void MainWindow::ColourCheckBoxes()
{
    // White captions belong to a dark skin; on a light login card they
    // would vanish, so they take the skin's dark text colour there.
    const QImage &skin = Background();
    const QPoint under(rememberUserBox->x() + 30, rememberUserBox->y() + 8);
    const bool dark = skin.valid(under) && qGray(skin.pixel(under)) < 128;
    const QColor text = dark ? QColor(Qt::white) : QColor(0x26, 0x36, 0x4a);
    for (QCheckBox *box : {rememberUserBox, rememberPasswordBox}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, text);
        box->setPalette(palette);
    }
}

void MainWindow::SetOtherWindows(DownloadWindow *down, OptionsDialog *option, MessageWindow *msg)
{
    m_downForm = down;
    m_optionForm = option;
    m_msgForm = msg;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == passwordEdit) {
        if (event->type() == QEvent::KeyPress) {
            m_session->OnPasswordKey(static_cast<QKeyEvent *>(event)->key());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // After the edit has placed its cursor, so the selection stays.
            QMetaObject::invokeMethod(this, [this] { m_session->OnPasswordClicked(); }, Qt::QueuedConnection);
        }
    } else if (userNameBox && watched == userNameBox->lineEdit() && event->type() == QEvent::KeyRelease) {
        m_session->OnUserNameEdited();
    }
    return SkinnedWindow::eventFilter(watched, event);
}

// LoginBox ---------------------------------------------------------------

QString MainWindow::UserNameText() const
{
    return userNameBox->currentText();
}

void MainWindow::SetUserNameText(const QString &text)
{
    userNameBox->setEditText(text);
}

void MainWindow::ClearUserNames()
{
    const QString text = userNameBox->currentText();
    userNameBox->clear();
    userNameBox->setEditText(text);
}

void MainWindow::AddUserName(const QString &name)
{
    const QString text = userNameBox->currentText();
    userNameBox->addItem(name);
    userNameBox->setEditText(text);
}

void MainWindow::RemoveUserName(const QString &name)
{
    const QString text = userNameBox->currentText();
    const int index = userNameBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        userNameBox->removeItem(index);
    userNameBox->setEditText(text);
}

QString MainWindow::PasswordText() const
{
    return passwordEdit->text();
}

void MainWindow::SetPasswordText(const QString &text)
{
    passwordEdit->setText(text);
}

void MainWindow::SelectAllPassword()
{
    passwordEdit->selectAll();
}

bool MainWindow::RememberUser() const
{
    return rememberUserBox->isChecked();
}

void MainWindow::SetRememberUser(bool checked)
{
    rememberUserBox->setChecked(checked);
}

bool MainWindow::RememberPassword() const
{
    return rememberPasswordBox->isChecked();
}

void MainWindow::SetRememberPassword(bool checked)
{
    rememberPasswordBox->setChecked(checked);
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
    Buttons().Move(6, 10, 111);
    Buttons().Move(7, 10, 570);
    repaint();
}

void MainWindow::ShowListView()
{
    m_catalogView->tree->hide();
    m_catalogView->iconList->show();
    Buttons().Move(7, 10, 132);
    Buttons().Move(6, 10, 111);
    repaint();
}

// SessionWindow ------------------------------------------------------------

void MainWindow::SetAccountPanelVisible(bool visible)
{
    m_web->accountPanel->setVisible(visible);
}

void MainWindow::LoadAccountPanel(const QUrl &address)
{
    m_web->accountBrowser->setUrl(address);
}

void MainWindow::SetLoginButtonEnabled(bool enabled)
{
    if (BitmapButton *button = Buttons().Item(9)) {
        button->SetEnabled(enabled);
        update();
    }
}

void MainWindow::PostLoginFailed()
{
    // Shown once the read event that brought the result has finished.
    QMetaObject::invokeMethod(this, &MainWindow::ShowLoginFailed, Qt::QueuedConnection);
}

// FrameActions ---------------------------------------------------------------

void MainWindow::StartClientUpdate(const char (&updateMd5)[33])
{
    pendingUpdateMd5 = QByteArray(updateMd5, int(qstrnlen(updateMd5, sizeof updateMd5)));
}

void MainWindow::ShowPopupNotice(const QString &text, const QString &)
{
    if (m_tray)
        m_tray->showMessage(QStringLiteral("塔凛e站"), text, QSystemTrayIcon::Information);
}

void MainWindow::ShowMessageWindow()
{
    if (m_msgForm) {
        m_msgForm->show();
        m_msgForm->raise();
    }
}

void MainWindow::AppendGame(const void *record)
{
    catalog.AppendGame(record);
}

void MainWindow::AppendRoom(const void *record)
{
    catalog.AppendRoom(record);
}

void MainWindow::ResetCatalog()
{
    catalog.ResetCatalog();
}

void MainWindow::RebuildCatalogView()
{
    m_catalogView->RebuildCatalogView();
}

void MainWindow::LoginResult(const ServerFrame &frame)
{
    m_session->LoginResult(frame);
}

void MainWindow::OpenAddress(const QUrl &address)
{
    QDesktopServices::openUrl(address);
}

// Buttons ------------------------------------------------------------------

void MainWindow::ButtonClicked(int index)
{
    ButtonAction(index);
}

QString MainWindow::ButtonAddress(int index) const
{
    const PortalConfig &c = m_env.config;
    switch (index) {
    case 0:
        return PortalConfig::address(c.web, QStringLiteral("/"));
    case 1:
        return PortalConfig::address(c.pay, QStringLiteral("/"));
    case 2:
        return PortalConfig::address(c.vip, QStringLiteral("/"));
    case 3:
        return PortalConfig::address(c.bbs, QStringLiteral("/"));
    case 4:
        return PortalConfig::address(c.partner, QStringLiteral("/?ez"));
    case 13:
        return PortalConfig::address(c.reg, QStringLiteral("/"));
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
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 13:
        ShellOpen(ButtonAddress(index));
        break;
    case 5:
        if (m_optionForm)
            m_optionForm->ShowModal(this);
        break;
    case 6:
        if (!TreeViewVisible())
            ShowTreeView();
        break;
    case 7:
        if (TreeViewVisible())
            ShowListView();
        break;
    case 9:
        m_session->automaticLogin = false;
        m_session->DoLogin();
        break;
    case 10:
        m_web->accountPanel->hide();
        break;
    case 11:
        exitRequested = false;
        close();
        break;
    case 12:
        showMinimized();
        break;
    case 14:
        accountStore.ForgetAccount(*this);
        break;
    default:
        break;
    }
}

void MainWindow::RetryLogin()
{
    m_session->RetryLogin();
}
