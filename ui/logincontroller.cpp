/*
 * Connects the login widgets to a PortalSession, the saved accounts and the settings. The
 * constructor routes session signals to the account panel, the login button and message boxes. It
 * ties the two remember boxes to Settings in both directions and puts event filters on the
 * user-name box and the password edit. What is typed goes to the session as Credentials through
 * login(), and input the session rejects at once is reported here. m_passwordTyped, shared by the
 * password handlers, tells whether the edit holds a typed password or one filled from a saved
 * account. It is cleared wherever a saved password may have been filled and set by the first key.
 */
#include "ui/logincontroller.h"

#include "store/accounts.h"
#include "store/settings.h"
#include "ui/dialogs.h"
#include "ui/webpanels.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace {

const char16_t *const TipCaption = u"塔凛提示";
const char16_t *const BadUserName = u"请输入正确的用户名。";
const char16_t *const BadPassword = u"请输入正确的密码。";
const char16_t *const LoginFailedCaption = u"塔凛E站";
const char16_t *const LoginFailed = u"登陆失败，请检查用户名和密码是否正确。";
const char16_t *const ConnectCaption = u"信息";
const char16_t *const ConnectFailed = u"连接到服务器失败，可能是网络故障或者是服务器正在维护。";

} // namespace

LoginController::LoginController(const Widgets &widgets, PortalSession &session, AccountStore &accounts,
                                 Settings &settings, Dialogs &dialogs, QObject *parent)
    : QObject(parent)
    , m_widgets(widgets)
    , m_session(session)
    , m_accounts(accounts)
    , m_settings(settings)
    , m_dialogs(dialogs)
{
    // Each state change updates the button and the panel through showState.
    connect(&session, &PortalSession::stateChanged, this, &LoginController::showState);
    connect(&session, &PortalSession::loginSucceeded, this,
            [this] { loadAccountPanel(m_session.accountPageAddress()); });
    connect(&session, &PortalSession::loginRefused, this, [this](bool tellPlayer) {
        if (!tellPlayer)
            return;
        // Shown once the read event that brought the result has finished.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Not once the run has ended meanwhile.
                if (!m_session.isStopped())
                    m_dialogs.message(QString::fromUtf16(LoginFailedCaption), QString::fromUtf16(LoginFailed),
                                      BoxIcon::Information);
            },
            Qt::QueuedConnection);
    });
    // Unlike a refusal, this box is shown at once, inside the signal.
    connect(&session, &PortalSession::connectionFailed, this, [this](bool tellPlayer) {
        if (tellPlayer)
            m_dialogs.message(QString::fromUtf16(ConnectCaption), QString::fromUtf16(ConnectFailed), BoxIcon::Warning);
    });

    QComboBox *names = m_widgets.userNameBox;
    // The box has the keyboard focus and hands keys to its edit by a direct
    // call, which an event filter on the edit never sees.
    names->installEventFilter(this);
    connect(names, &QComboBox::activated, this, [this](int index) {
        // Picking from the list sets the text before it is read.
        m_widgets.userNameBox->setEditText(m_widgets.userNameBox->itemText(index));
        onUserNamePicked();
    });
    // Its keys and clicks reach onPasswordKey and onPasswordClicked through eventFilter.
    m_widgets.passwordEdit->installEventFilter(this);

    // The two directions do not loop: setChecked emits toggled only when the state really changes,
    // so a value echoed back by changed stops there.
    connect(&settings, &Settings::changed, this, &LoginController::showSettings);
    connect(m_widgets.rememberUserBox, &QCheckBox::toggled, &settings, &Settings::setRememberUser);
    connect(m_widgets.rememberPasswordBox, &QCheckBox::toggled, &settings, &Settings::setRememberPassword);
    // The boxes start from the stored values.
    showSettings();
}

PortalSession::Credentials LoginController::credentials() const
{
    PortalSession::Credentials typed;
    typed.userName = m_widgets.userNameBox->currentText();
    typed.password = m_widgets.passwordEdit->text();
    typed.rememberUser = m_widgets.rememberUserBox->isChecked();
    typed.rememberPassword = m_widgets.rememberPasswordBox->isChecked();
    return typed;
}

void LoginController::login()
{
    // Started means the outcome arrives later through the session's signals.
    switch (m_session.login(credentials(), LoginTrigger::User)) {
    case PortalSession::LoginStart::BadUserName:
        m_dialogs.message(QString::fromUtf16(TipCaption), QString::fromUtf16(BadUserName), BoxIcon::Warning);
        break;
    case PortalSession::LoginStart::BadPassword:
        m_dialogs.message(QString::fromUtf16(TipCaption), QString::fromUtf16(BadPassword), BoxIcon::Warning);
        break;
    case PortalSession::LoginStart::Started:
        break;
    }
}

void LoginController::changeUser()
{
    m_session.changeUser();
}

bool LoginController::forgetAccount()
{
    const QString name = m_widgets.userNameBox->currentText();
    // When the store does not forget the name, the box and the password stay as they are.
    if (!m_accounts.forget(name))
        return false;
    QComboBox *box = m_widgets.userNameBox;
    // The match is exact and case-sensitive, so forgetting "Ann" leaves an entry "ann" in the
    // list.
    const int index = box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->removeItem(index);
    box->setEditText(QString());
    m_widgets.passwordEdit->setText(QString());
    return true;
}

void LoginController::showSavedNames()
{
    QComboBox *box = m_widgets.userNameBox;
    const QString text = box->currentText();
    // The typed text is read before clear() and put back after the new items.
    box->clear();
    box->addItems(m_accounts.names());
    box->setEditText(text);
}

void LoginController::showSavedAccounts()
{
    showSavedNames();
    // Shows the last user with its saved password, counted as filled rather than typed.
    m_widgets.userNameBox->setEditText(m_accounts.lastUser());
    fillSavedPassword();
    m_passwordTyped = false;
}

void LoginController::showAccountPageAgain()
{
    // Does nothing unless the session counts the account as active.
    if (m_session.isAccountActive())
        loadAccountPanel(m_session.accountPageAddress());
}

void LoginController::showState(PortalSession::State state)
{
    switch (state) {
    case PortalSession::State::LoggedOut:
        m_widgets.panels->setAccountPanelVisible(false);
        setLoginButtonEnabled(true);
        break;
    case PortalSession::State::LoggingIn:
        setLoginButtonEnabled(false);
        // The panel shows the loading page while the login runs; LoggedIn later brings the account
        // page through loginSucceeded.
        loadAccountPanel(m_session.loadingPageAddress());
        m_widgets.panels->setAccountPanelVisible(true);
        break;
    case PortalSession::State::Unanswered:
        // The panel is left as it is; only the button comes back so the player can try again.
        setLoginButtonEnabled(true);
        break;
    case PortalSession::State::LoggedIn:
        m_widgets.panels->setAccountPanelVisible(true);
        setLoginButtonEnabled(true);
        break;
    }
}

void LoginController::showSettings()
{
    m_widgets.rememberUserBox->setChecked(m_settings.rememberUser());
    m_widgets.rememberPasswordBox->setChecked(m_settings.rememberPassword());
}

void LoginController::setLoginButtonEnabled(bool enabled)
{
    // A missing login button is skipped.
    if (QAbstractButton *button = m_widgets.loginButton)
        button->setEnabled(enabled);
}

void LoginController::loadAccountPanel(const QUrl &address)
{
    m_widgets.panels->loadAccountPanel(address);
    // Only a login that succeeded loads the portal's account page: the web
    // site may be back after an error.
    if (!address.isLocalFile())
        m_widgets.panels->retryFailedPages();
}

void LoginController::fillSavedPassword()
{
    // With no saved password for the name, the edit keeps whatever it holds.
    if (const auto saved = m_accounts.passwordFor(m_widgets.userNameBox->currentText()))
        m_widgets.passwordEdit->setText(*saved);
}

void LoginController::onPasswordKey(int key)
{
    // This runs before the reset below. So Enter on a remembered password logs in with it, and
    // only then is the edit emptied.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        login();
    // The first key replaces a remembered password rather than extending it.
    if (!m_passwordTyped) {
        m_passwordTyped = true;
        m_widgets.passwordEdit->setText(QString());
    }
}

void LoginController::onPasswordClicked()
{
    if (!m_passwordTyped)
        m_widgets.passwordEdit->selectAll();
}

void LoginController::onUserNamePicked()
{
    fillSavedPassword();
    m_passwordTyped = false;
}

void LoginController::onUserNameEdited()
{
    // Emptied first, so a password from the previous name never stays beside a name that has none
    // saved.
    m_widgets.passwordEdit->setText(QString());
    fillSavedPassword();
    m_passwordTyped = false;
}

bool LoginController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widgets.passwordEdit) {
        if (event->type() == QEvent::KeyPress) {
            onPasswordKey(static_cast<QKeyEvent *>(event)->key());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // After the edit has placed its cursor, so the selection stays.
            QMetaObject::invokeMethod(this, [this] { onPasswordClicked(); }, Qt::QueuedConnection);
        }
    } else if (watched == m_widgets.userNameBox && event->type() == QEvent::KeyRelease) {
        // Every key release counts as an edit, arrow keys included.
        onUserNameEdited();
    }
    // Events are never consumed, so the edit still gets the key after onPasswordKey has emptied
    // it.
    return QObject::eventFilter(watched, event);
}
