/*
 * Shows one check box for starting with the desktop. A non-spontaneous show loads it from Settings
 * through onShown. The skin's accept button passes its state to the startWithDesktop callback and
 * then into Settings, and closes the dialog. showModal blocks in a local event loop until the
 * hidden signal comes.
 */
#include "app/optionsdialog.h"

#include "app/mainwindow.h"
#include "store/settings.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QHideEvent>
#include <QShowEvent>

OptionsDialog::OptionsDialog(Settings &settings, StartWithDesktop startWithDesktop, const QString &programFolder,
                         QWidget *parent)
    : SkinnedWindow(parent)
    , m_settings(settings)
    , m_startWithDesktop(std::move(startWithDesktop))
{
    setWindowTitle(QStringLiteral("设置"));
    setFixedSize(304, 154);
    setFont(skinFont());

    startWithDesktopBox = new QCheckBox(QStringLiteral("开机时自动启动"), this);
    startWithDesktopBox->setGeometry(72, 48, 169, 17);
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setGeometry(96, 96, 75, 25);
    okButton->hide();
    connect(okButton, &QPushButton::clicked, this, &OptionsDialog::accept);

    loadBackground(programFolder + QStringLiteral("img/setbackground.bmp"));
    m_acceptButton = addButton(programFolder + QStringLiteral("img/ok.bmp"), 80, 106, QStringLiteral("acceptButton"));
    m_cancelButton = addButton(programFolder + QStringLiteral("img/cancle.bmp"), 161, 106, QStringLiteral("cancelButton"));
    // Accept runs before close, so the choice is stored before the hide ends showModal's loop.
    connect(m_acceptButton, &QAbstractButton::clicked, this, [this] {
        accept();
        close();
    });
    // Cancel only closes: the box's state is dropped, and the next showing reloads it from
    // Settings.
    connect(m_cancelButton, &QAbstractButton::clicked, this, &QWidget::close);
}

void OptionsDialog::showModal(QWidget *owner)
{
    setWindowModality(Qt::ApplicationModal);
    if (owner && owner->isVisible()) {
        const QRect area = owner->frameGeometry();
        move(area.center() - rect().center());
    }
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    QMetaObject::Connection ended = connect(this, &OptionsDialog::hidden, &loop, &QEventLoop::quit);
    // If show left the dialog hidden, no hidden signal would come and exec would never return.
    if (isVisible())
        loop.exec();
    disconnect(ended);
}

void OptionsDialog::showEvent(QShowEvent *event)
{
    SkinnedWindow::showEvent(event);
    if (!event->spontaneous())
        onShown();
}

void OptionsDialog::hideEvent(QHideEvent *event)
{
    SkinnedWindow::hideEvent(event);
    // Only a hide made by the program ends showModal; minimising does not.
    if (!event->spontaneous())
        emit hidden();
}

void OptionsDialog::onShown()
{
    startWithDesktopBox->setChecked(m_settings.autorun());
}

void OptionsDialog::accept()
{
    const bool checked = startWithDesktopBox->isChecked();
    // The callback is optional; Settings is written either way.
    if (m_startWithDesktop)
        m_startWithDesktop(checked);
    m_settings.setAutorun(checked);
}
