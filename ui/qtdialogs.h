#pragma once

#include "ui/dialogs.h"

#include <QPointer>
#include <QWidget>

class QMessageBox;

// Message boxes of the client: QMessageBox with the caption, text, icon and
// buttons the caller gives, over the owner window when there is one.
class QtDialogs : public Dialogs
{
public:
    explicit QtDialogs(QWidget *owner = nullptr) : m_owner(owner) {}

    void setOwner(QWidget *owner) { m_owner = owner; }

    void message(const QString &caption, const QString &text, BoxIcon icon) override;
    bool askYesNo(const QString &caption, const QString &text) override;

private:
    QPointer<QWidget> m_owner;
};

// The owner of a box may be hidden in the tray; a box over a hidden window
// would sit off screen, so such a box goes without an owner.
QWidget *visibleOwner(QWidget *owner);
