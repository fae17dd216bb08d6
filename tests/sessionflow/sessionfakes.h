#pragma once

// Stand-ins for the main window, the network adapter and the frame actions,
// shared by the session's unit and integration tests.

#include "platform/adapteraddress.h"
#include "session/dispatch.h"
#include "session/portalsession.h"
#include "tests/common/testkit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstring>

class FakeSessionWindow : public SessionWindow
{
public:
    QString userNameText;
    QStringList userNames;
    QString passwordText;
    int selectAllCount = 0;
    bool rememberUser = true;
    bool rememberPassword = false;
    bool treeVisible = true;

    bool panelVisible = false;
    QList<QUrl> loaded;        // every address loaded into the account panel
    bool loginButtonEnabled = true;
    int loginButtonChanges = 0;
    int postedLoginFailed = 0;
    int panelChanges = 0;

    QString UserNameText() const override { return userNameText; }
    void SetUserNameText(const QString &text) override { userNameText = text; }
    void ClearUserNames() override { userNames.clear(); }
    void AddUserName(const QString &name) override { userNames.append(name); }
    void RemoveUserName(const QString &name) override { userNames.removeOne(name); }

    QString PasswordText() const override { return passwordText; }
    void SetPasswordText(const QString &text) override { passwordText = text; }
    void SelectAllPassword() override { ++selectAllCount; }

    bool RememberUser() const override { return rememberUser; }
    void SetRememberUser(bool checked) override { rememberUser = checked; }
    bool RememberPassword() const override { return rememberPassword; }
    void SetRememberPassword(bool checked) override { rememberPassword = checked; }

    bool TreeViewVisible() const override { return treeVisible; }
    void ShowTreeView() override { treeVisible = true; }
    void ShowListView() override { treeVisible = false; }

    void SetAccountPanelVisible(bool visible) override
    {
        panelVisible = visible;
        ++panelChanges;
    }
    void LoadAccountPanel(const QUrl &address) override { loaded.append(address); }
    void SetLoginButtonEnabled(bool enabled) override
    {
        loginButtonEnabled = enabled;
        ++loginButtonChanges;
    }
    void PostLoginFailed() override { ++postedLoginFailed; }
};

class FixedAdapter : public AdapterAddressSource
{
public:
    std::optional<Address> address = Address{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::optional<Address> FirstAdapterAddress() const override { return address; }
};

// Records what the frames made the client do.
class RecordingActions : public FrameActions
{
public:
    QList<QByteArray> games;        // the 112 record bytes
    QList<QByteArray> rooms;        // the 48 record bytes
    QList<QByteArray> updates;      // the 33 digest bytes
    QList<QPair<QString, QString>> notices;
    QList<QUrl> addresses;
    int messageWindows = 0;
    int resets = 0;
    int rebuilds = 0;
    int loginResults = 0;
    QList<int> loginSubCodes;      // with the user id of each result
    QList<qint32> loginUserIds;

    void StartClientUpdate(const char (&updateMd5)[33]) override { updates.append(QByteArray(updateMd5, 33)); }
    void ShowPopupNotice(const QString &text, const QString &link) override { notices.append({text, link}); }
    void ShowMessageWindow() override { ++messageWindows; }
    void AppendGame(const GameEntry &record) override
    {
        games.append(TestKit::bytesOf(&record, 112));
    }
    void AppendRoom(const RoomEntry &record) override
    {
        rooms.append(TestKit::bytesOf(&record, 48));
    }
    void ResetCatalog() override
    {
        ++resets;
        games.clear();
        rooms.clear();
    }
    void RebuildCatalogView() override { ++rebuilds; }
    void LoginResult(const ServerFrame &frame) override
    {
        ++loginResults;
        loginSubCodes.append(frame.subCode());
        qint32 id;
        std::memcpy(&id, frame.at(FrameLayout::AccountBlock), sizeof id);
        loginUserIds.append(id);
    }
    void OpenAddress(const QUrl &address) override { addresses.append(address); }
};
