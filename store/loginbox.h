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

    virtual QString userNameText() const = 0;
    virtual void setUserNameText(const QString &text) = 0;
    virtual void clearUserNames() = 0;
    virtual void addUserName(const QString &name) = 0;
    // Removes the item with this text, when the list holds it.
    virtual void removeUserName(const QString &name) = 0;

    virtual QString passwordText() const = 0;
    virtual void setPasswordText(const QString &text) = 0;
    virtual void selectAllPassword() = 0;

    virtual bool rememberUser() const = 0;
    virtual void setRememberUser(bool checked) = 0;
    virtual bool rememberPassword() const = 0;
    virtual void setRememberPassword(bool checked) = 0;

    // Tree shown: header 6 at (10, 111), header 7 at (10, 570). List shown:
    // header 7 moves up to (10, 132). Both repaint the window.
    virtual bool treeViewVisible() const = 0;
    virtual void showTreeView() = 0;
    virtual void showListView() = 0;
};
