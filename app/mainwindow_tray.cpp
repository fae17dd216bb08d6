// MainWindow as the controller of the run: tray icon, messages from other
// instances, hiding on close, and the orderly end.
#include "app/mainwindow.h"

#include "app/applog.h"
#include "app/client.h"
#include "desktop/notifications.h"
#include "install/setupinstaller.h"
#include "ui/dialogs.h"
#include "ui/logincontroller.h"
#include "ui/messagewindow.h"
#include "ui/webpanels.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QSystemTrayIcon>

namespace {

// The program's icon: the artwork's when it ships one, else drawn here.
QIcon programIcon(const QString &programFolder)
{
    const QString shipped = programFolder + QStringLiteral("img/tavrinhub.png");
    if (QFile::exists(shipped))
        return QIcon(shipped);
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1f, 0x6f, 0xc8));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
        QFont font = skinFont();
        font.setPixelSize(size * 3 / 4);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("塔"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void MainWindow::addTrayIcon()
{
    const QIcon icon = programIcon(m_client.programFolder());
    m_programIcon = icon;
    setWindowIcon(icon);

    m_trayMenu = new QMenu(this);
    // Captions as they are: no accelerator keys.
    m_showAction = m_trayMenu->addAction(QStringLiteral("显示主窗体"));
    m_trayMenu->addSeparator();
    m_exitAction = m_trayMenu->addAction(QStringLiteral("退出"));
    connect(m_showAction, &QAction::triggered, this, &MainWindow::showFromTray);
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::exitFromTray);

    // Without a system tray the icon is simply not shown; a second start of
    // the program still brings the window back.
    m_tray = new QSystemTrayIcon(icon, this);
    m_tray->setToolTip(QStringLiteral("塔凛e站"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showFromTray();
    });
    m_tray->show();
}

void MainWindow::refreshTrayToolTip()
{
    if (!m_tray)
        return;
    QString tip = QStringLiteral("塔凛e站");
    for (const QString &state : {m_offlineTip, m_downloadTip}) {
        if (!state.isEmpty())
            tip += QStringLiteral(" - ") + state;
    }
    m_tray->setToolTip(tip);
}

void MainWindow::followInstalls()
{
    SetupInstaller *installer = m_client.installer();
    if (!installer)
        return;
    if (!m_notify) {
        m_notify = [](const QString &summary, const QString &body) {
            return DesktopNotifications().notify(summary, body);
        };
    }
    const auto named = [](const QString &name) {
        return name.isEmpty() ? QStringLiteral("游戏") : QStringLiteral("“%1”").arg(name);
    };
    connect(installer, &SetupInstaller::downloadProgress, this,
            [this, named](const QString &name, qint64 received, qint64 total) {
                QString tip = QStringLiteral("正在下载%1").arg(named(name));
                if (total > 0)
                    tip += QStringLiteral(" %1%").arg(received * 100 / total);
                if (tip != m_downloadTip) {
                    m_downloadTip = tip;
                    refreshTrayToolTip();
                }
            });
    connect(installer, &SetupInstaller::installEnded, this,
            [this, named](const QString &name, SetupInstaller::Outcome outcome) {
                m_downloadTip.clear();
                refreshTrayToolTip();
                // The player who cancelled, or who sees the window, knows.
                if (outcome == SetupInstaller::Outcome::Cancelled || (isVisible() && !isMinimized()))
                    return;
                const QString body = outcome == SetupInstaller::Outcome::Installed
                                         ? QStringLiteral("%1已安装完成，可以进入游戏了。").arg(named(name))
                                         : QStringLiteral("%1没有安装成功，请打开塔凛e站查看。").arg(named(name));
                const QString title = QStringLiteral("塔凛e站");
                if (!m_notify(title, body) && m_tray && m_tray->isVisible())
                    m_tray->showMessage(title, body, m_programIcon);
            });
}

void MainWindow::removeTrayIcon()
{
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
}

void MainWindow::handleInstanceMessage(InstanceMessage message)
{
    switch (message) {
    case InstanceMessage::ShowWindow:
        showOnRequest();
        break;
    case InstanceMessage::Quit:
        quitOnRequest();
        break;
    }
}

void MainWindow::showFromTray()
{
    showMainWindow(true);
}

void MainWindow::showOnRequest()
{
    showMainWindow(false);
}

void MainWindow::showMainWindow(bool flash)
{
    show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (flash)
        flashAttention();
    // Showing reloaded the account panel with the loading page.
    if (m_client.isStarted())
        m_login->showAccountPageAgain();
}

void MainWindow::exitFromTray()
{
    // Installs do not outlive the run: the player hears so before choosing.
    if (const SetupInstaller *installer = m_client.installer()) {
        const int left = (installer->currentJob() ? 1 : 0) + installer->queued();
        if (left > 0
            && !m_client.dialogs().askYesNo(
                QStringLiteral("信息"),
                QStringLiteral("还有%1个游戏正在下载或等待下载，退出后不会继续，下次需要重新开始。确定要退出么？").arg(left)))
            return;
    }
    requestExit();
}

void MainWindow::quitOnRequest()
{
    requestExit();
}

void MainWindow::requestExit()
{
    m_exitRequested = true;
    close();
}

void MainWindow::endSession()
{
    qCInfo(lcApp) << "the desktop session ends";
    m_exitRequested = true;
    m_sessionEnding = true;
    // The session may end at any moment now: write everything at once.
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Only an exit or the end of the session closes; any other close sends
    // the window to the tray. Without a tray a hidden window could not be
    // found again: the close button minimises, and the desktop's own close
    // (taskbar, Alt+F4) ends the program as "退出" would.
    if (!(m_sessionEnding || m_exitRequested)) {
        if (trayShown()) {
            event->ignore();
            hide();
            return;
        }
        if (!event->spontaneous()) {
            event->ignore();
            showMinimized();
            return;
        }
        m_exitRequested = true;
    }
    event->accept();
    finish();
    emit closed();
}

bool MainWindow::trayShown() const
{
    return m_tray && m_trayProbe && m_trayProbe();
}

void MainWindow::showAtStartUp()
{
    if (m_showAtStart)
        show();
    else if (!trayShown())
        showMinimized();
}

void MainWindow::backgroundPressed(QMouseEvent *event)
{
    // Without a tray its menu opens on the window, so "退出" stays in reach.
    if (event->button() == Qt::RightButton) {
        if (!trayShown())
            m_trayMenu->popup(event->globalPosition().toPoint());
        return;
    }
    SkinnedWindow::backgroundPressed(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    SkinnedWindow::showEvent(event);
    // Restoring from the taskbar is not a new showing.
    if (!event->spontaneous())
        onShown();
}

void MainWindow::onShown()
{
    m_web->showStartPages();
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    SkinnedWindow::paintEvent(event);
    // The web engine takes most of a second to start: the window, the login
    // box and the catalog are on the screen first, the other windows after.
    if (!m_web->browsersStarted()) {
        qCDebug(lcApp) << "first paint of the main window";
        QTimer::singleShot(0, m_web, &WebPanels::startBrowsers);
        QTimer::singleShot(0, this, &MainWindow::makeOtherWindows);
    }
}

void MainWindow::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_client.shutdown();
    removeTrayIcon();
}

void MainWindow::flashAttention()
{
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && !isMinimized())
        return;
    // Until the application comes to the front.
    QApplication::alert(this, 0);
}
