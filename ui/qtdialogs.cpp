#include "ui/qtdialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QMessageBox::Icon toQtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Warning:
        return QMessageBox::Warning;
    case BoxIcon::Error:
        return QMessageBox::Critical;
    case BoxIcon::Question:
        return QMessageBox::Question;
    case BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

// A box must never open under a window that stays on top of the others
// (the download window): it stays on top as well while one is shown.
void keepAboveStayingWindows(QMessageBox &box)
{
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (window != &box && window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            return;
        }
    }
}

QWidget *visibleOwner(QWidget *owner)
{
    return owner && owner->isVisible() ? owner : nullptr;
}

void QtDialogs::message(const QString &caption, const QString &text, BoxIcon icon)
{
    QMessageBox box(toQtIcon(icon), caption, text, QMessageBox::Ok, visibleOwner(m_owner));
    keepAboveStayingWindows(box);
    box.exec();
}

bool QtDialogs::askYesNo(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    visibleOwner(m_owner));
    box.setDefaultButton(QMessageBox::Yes);
    keepAboveStayingWindows(box);
    return box.exec() == QMessageBox::Yes;
}
