/*
 * A skinned settings dialog with one check box for starting with the desktop, tied by reference to
 * a bool the caller owns. ShowModal shows it application-modal and runs a local event loop until
 * hideEvent emits Hidden. Each show made by the program reloads the box from that bool. Skin
 * button 0 applies the box through the optional callback, stores it in the bool and closes; button
 * 1 only closes.
 */
#include "app/Set.h"

#include "app/main.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QHideEvent>
#include <QShowEvent>

// m_autorun refers to the caller's bool, which must outlive the form.
TOptionForm::TOptionForm(bool &autorun, StartWithDesktop startWithDesktop, const QString &programFolder,
                         QWidget *parent)
    : SkinnedWindow(parent)
    , m_autorun(autorun)
    , m_startWithDesktop(std::move(startWithDesktop))
{
    setWindowTitle(QStringLiteral("设置"));
    setFixedSize(304, 154);
    setFont(SkinFont());

    CheckBox1 = new QCheckBox(QStringLiteral("启动Windows时启动"), this);
    CheckBox1->setGeometry(72, 48, 169, 17);
    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setGeometry(96, 96, 75, 25);
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, &TOptionForm::Button1Click);

    LoadBackground(programFolder + QStringLiteral("img/setbackground.bmp"));
    Buttons().Add(programFolder + QStringLiteral("img/ok.bmp"), QString());
    Buttons().Add(programFolder + QStringLiteral("img/cancle.bmp"), QString());
    Buttons().Move(0, 80, 106);
    Buttons().Move(1, 161, 106);
}

void TOptionForm::ShowModal(QWidget *owner)
{
    setWindowModality(Qt::ApplicationModal);
    if (owner && owner->isVisible()) {
        const QRect area = owner->frameGeometry();
        move(area.center() - rect().center());
    }
    show();
    raise();
    activateWindow();
    // Hidden quits the loop. Checking isVisible first keeps the loop from starting when the show
    // did not take, since nothing would then end it.
    QEventLoop loop;
    QMetaObject::Connection ended = connect(this, &TOptionForm::Hidden, &loop, &QEventLoop::quit);
    if (isVisible())
        loop.exec();
    disconnect(ended);
}

void TOptionForm::showEvent(QShowEvent *event)
{
    SkinnedWindow::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring from minimised; only a show
    // made by the program reloads the box.
    if (!event->spontaneous())
        FormShow();
}

void TOptionForm::hideEvent(QHideEvent *event)
{
    SkinnedWindow::hideEvent(event);
    // A spontaneous hide, such as minimising, does not end ShowModal's loop.
    if (!event->spontaneous())
        emit Hidden();
}

void TOptionForm::FormShow()
{
    CheckBox1->setChecked(m_autorun);
}

void TOptionForm::Button1Click()
{
    const bool checked = CheckBox1->isChecked();
    // The callback may be empty; the bool is still updated.
    if (m_startWithDesktop)
        m_startWithDesktop(checked);
    m_autorun = checked;
}

void TOptionForm::ButtonClicked(int index)
{
    switch (index) {
    case 0:
        Button1Click();
        // close() hides the form, so Hidden ends ShowModal's loop.
        close();
        break;
    case 1:
        close();
        break;
    default:
        break;
    }
}
