#pragma once

#include <QString>

// The login box of the main window as the account store and the session see
// it: the user name box (userNameBox), the password box (passwordEdit), "记住用户"
// (rememberUserBox), "记住密码" (rememberPasswordBox), and the switch of the left column
// between the game tree and the icon list.
class LoginBox
{
public:
    virtual ~LoginBox() = default;

    virtual QString UserNameText() const = 0;
    virtual void SetUserNameText(const QString &text) = 0;
    virtual void ClearUserNames() = 0;
    virtual void AddUserName(const QString &name) = 0;
    // Removes the item with this text, when the list holds it.
    virtual void RemoveUserName(const QString &name) = 0;

    virtual QString PasswordText() const = 0;
    virtual void SetPasswordText(const QString &text) = 0;
    virtual void SelectAllPassword() = 0;

    virtual bool RememberUser() const = 0;
    virtual void SetRememberUser(bool checked) = 0;
    virtual bool RememberPassword() const = 0;
    virtual void SetRememberPassword(bool checked) = 0;

    // Tree shown: header 6 at (10, 111), header 7 at (10, 570). List shown:
    // header 7 moves up to (10, 132). Both repaint the window.
    virtual bool TreeViewVisible() const = 0;
    virtual void ShowTreeView() = 0;
    virtual void ShowListView() = 0;
};
