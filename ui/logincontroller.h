#pragma once

#include "session/portalsession.h"

#include <QObject>
#include <QString>

class AccountStore;
class Dialogs;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QEvent;
class QLineEdit;
class Settings;
class WebPanels;

// The login area of the main window: the user name box, the password box,
// the two check boxes, the login button and the account panel over them.
// The only code that touches them: it hands the player's logins to the
// session, shows the session's state and its boxes, and fills the boxes
// from the saved accounts.
class LoginController : public QObject
{
    Q_OBJECT

public:
    // The window's widgets.
    struct Widgets
    {
        QComboBox *userNameBox = nullptr;
        QLineEdit *passwordEdit = nullptr;
        QCheckBox *rememberUserBox = nullptr;
        QCheckBox *rememberPasswordBox = nullptr;
        QAbstractButton *loginButton = nullptr;
        WebPanels *panels = nullptr;
    };

    LoginController(const Widgets &widgets, PortalSession &session, AccountStore &accounts, Settings &settings,
                    Dialogs &dialogs, QObject *parent = nullptr);

    // What the login box holds, with the check boxes.
    PortalSession::Credentials credentials() const;

    // The login button, or Enter in the password box.
    void login();
    // "换用户".
    void changeUser();
    // The saved account named in the user name box is forgotten and both
    // boxes emptied; false when there is none of that name.
    bool forgetAccount();
    // After the files have been read: the saved names, the last user and
    // its password.
    void showSavedAccounts();
    // The saved names again, the box's text kept.
    void showSavedNames();
    // The window is back from the tray: a logged-in account panel loads its
    // page again (showing it reloaded the loading page).
    void showAccountPageAgain();

    // The password box holds what the player typed (not a saved password).
    bool isPasswordTyped() const { return m_passwordTyped; }

    // What the boxes do with keys and clicks.
    void onPasswordKey(int key);
    void onPasswordClicked();
    void onUserNamePicked();
    void onUserNameEdited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showState(PortalSession::State state);
    void showSettings();
    void setLoginButtonEnabled(bool enabled);
    void loadAccountPanel(const QUrl &address);
    void fillSavedPassword();

    Widgets m_widgets;
    PortalSession &m_session;
    AccountStore &m_accounts;
    Settings &m_settings;
    Dialogs &m_dialogs;
    bool m_passwordTyped = false;
};
